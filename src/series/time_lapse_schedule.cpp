/*
 * Keeps the slot arithmetic of a series and counts its shots, with no timer or clock of its own:
 * every time comes in as an argument. wantsShot() and finished() first run advance(), which moves
 * to the slot the clock is in and counts those missed; shotTaken() then closes the open slot.
 * nextCheckMs() and nextShotMs() don't advance, so they are right only after one of those two
 * calls.
 */
#include "series/time_lapse_schedule.h"

#include <algorithm>

// A duration is divided rounding up, so a begun interval counts: 90 s at one a minute gives 2
// slots, at 0 and 60 s.
TimeLapseSchedule::TimeLapseSchedule(const Plan& plan, qint64 startMs)
    : current(bounded(plan)), start(startMs) {
    switch (current.limit) {
        case Limit::Count:
            slotCount = current.count;
            break;
        case Limit::Duration:
            // Slots that begin within the duration: 1 h at one a minute is 60 shots.
            slotCount = (current.durationMs + current.intervalMs - 1) / current.intervalMs;
            break;
        case Limit::UntilStopped:
            break;
    }
}

// The interval is clamped first because the duration is raised to it; together with the minimum
// count this gives a limited series at least one slot.
TimeLapseSchedule::Plan TimeLapseSchedule::bounded(Plan plan) {
    plan.intervalMs = std::clamp(plan.intervalMs, minIntervalMs, maxIntervalMs);
    plan.count = std::max(plan.count, 1);
    plan.durationMs = std::max(plan.durationMs, plan.intervalMs);
    return plan;
}

qint64 TimeLapseSchedule::windowMs() const {
    return std::min(current.intervalMs, maxWindowMs);
}

bool TimeLapseSchedule::slotExists(qint64 index) const {
    return !slotCount || index < *slotCount;
}

void TimeLapseSchedule::advance(qint64 nowMs) {
    if (nowMs < start)
        return;
    // The slot the clock is in now; every slot before it has had its window (the window never
    // outlasts the interval).
    const qint64 reached = (nowMs - start) / current.intervalMs;
    // May reach slotCount itself, one past the last slot, which is how a series whose final slot
    // was missed ends.
    const qint64 last = slotCount ? std::min(reached, *slotCount) : reached;
    while (slot < last) {
        if (!slotDone)
            ++skippedShots;
        ++slot;
        slotDone = false;
    }
    // With a 10 s interval, a first call at 25 s skips slots 0 and 1 in the loop and slot 2 here,
    // its window of 20 to 25 s being over.
    if (slotExists(slot) && !slotDone && nowMs >= slotStart(slot) + windowMs()) {
        ++skippedShots;
        slotDone = true;
    }
}

bool TimeLapseSchedule::wantsShot(qint64 nowMs) {
    advance(nowMs);
    return slotExists(slot) && !slotDone && nowMs >= slotStart(slot);
}

void TimeLapseSchedule::shotTaken() {
    if (!slotExists(slot) || slotDone)
        return;
    slotDone = true;
    ++takenShots;
}

bool TimeLapseSchedule::finished(qint64 nowMs) {
    advance(nowMs);
    // A shot in the last slot ends the series at once, without waiting for the interval to run
    // out.
    return slotCount && (slot >= *slotCount || (slot == *slotCount - 1 && slotDone));
}

qint64 TimeLapseSchedule::nextCheckMs(qint64 nowMs) const {
    if (slotExists(slot) && !slotDone)
        return nowMs < slotStart(slot) ? slotStart(slot) : slotStart(slot) + windowMs();
    return slotStart(slot + 1);
}

qint64 TimeLapseSchedule::nextShotMs() const {
    return slotDone ? slotStart(slot + 1) : slotStart(slot);
}

std::optional<qint64> TimeLapseSchedule::endMs() const {
    if (!slotCount)
        return std::nullopt;
    return slotStart(*slotCount - 1);
}

std::optional<int> TimeLapseSchedule::planned() const {
    if (!slotCount)
        return std::nullopt;
    return int(*slotCount);
}
