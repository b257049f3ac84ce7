#pragma once

#include <QtGlobal>

#include <optional>

// When the shots of a time-lapse series fall due, over a monotonic clock in milliseconds.
//
// Shot n belongs to the slot starting at start + n × interval, computed from the start and never
// from the previous shot, so that a late timer or a slow save does not push the rest of the
// series later. A slot stays open for a short window (the interval, at most five seconds): a shot
// taken then counts for it; a slot that closes without a shot (no fresh frame: the camera stalled
// or was unplugged) is skipped and counted, never made up later.
class TimeLapseSchedule {
public:
    static constexpr qint64 minIntervalMs = 1000;
    static constexpr qint64 maxIntervalMs = 3600 * 1000;
    static constexpr qint64 maxWindowMs = 5000;

    enum class Limit { Count, Duration, UntilStopped };

    struct Plan {
        qint64 intervalMs = 10000;
        Limit limit = Limit::Count;
        int count = 10;         // Limit::Count
        qint64 durationMs = 0;  // Limit::Duration: slotCount that begin within it
    };

    TimeLapseSchedule() = default;
    TimeLapseSchedule(const Plan& plan, qint64 startMs);

    // The interval brought into 1 s … 1 h, a count of at least 1, a duration of at least one
    // interval.
    static Plan bounded(Plan plan);

    // Brings the schedule up to `now`: slotCount whose window has closed without a shot become
    // skipped. True while the current slot is open and still wants its shot.
    bool wantsShot(qint64 nowMs);
    // The open slot got its shot (only after wantsShot() said so).
    void shotTaken();

    // Every slot is past: taken or skipped. Brings the schedule up to `now` first.
    bool finished(qint64 nowMs);

    // When the schedule must be looked at next (after `now`): the start of the next slot, or
    // the close of the open one while it still waits for its shot.
    qint64 nextCheckMs(qint64 nowMs) const;
    // The start of the next slot that has not had its chance yet (for the countdown).
    qint64 nextShotMs() const;
    // The time of the last slot; none for a series that runs until stopped.
    std::optional<qint64> endMs() const;

    // The slot now open or next to open, from 0.
    qint64 currentSlot() const { return slot; }
    int taken() const { return takenShots; }
    int skipped() const { return skippedShots; }
    // Planned shots; none for a series that runs until stopped.
    std::optional<int> planned() const;
    const Plan& plan() const { return current; }

private:
    void advance(qint64 nowMs);
    qint64 slotStart(qint64 slot) const { return start + slot * current.intervalMs; }
    qint64 windowMs() const;
    bool slotExists(qint64 slot) const;

    Plan current;
    qint64 start = 0;
    qint64 slot = 0;        // the slot now open or next to open
    bool slotDone = false;  // slot got its shot
    int takenShots = 0;
    int skippedShots = 0;
    std::optional<qint64> slotCount;  // total, for a limited series
};
