#pragma once

#include "capture/compressed_frame.h"

#include <QMutex>
#include <QSize>
#include <QWaitCondition>

#include <deque>
#include <optional>

// A short queue of compressed frames between the camera and a slower consumer (the encoder's
// thread), bounded by the bytes it holds rather than by a count: a few megabytes hold a couple
// of seconds of Motion-JPEG, or one raw YUYV frame. When a frame does not fit, the newest
// frame still waiting gives way to it, so the frame at the back is always the camera's latest
// and a consumer that fell behind loses the frames in between, never the present one. A frame
// larger than the whole bound may still wait on its own.
//
// Safe to use from two threads: one pushes, the other pops.
class FrameQueue {
public:
    static constexpr qsizetype defaultByteLimit = 6 * 1024 * 1024;
    // The bound for frames of `size`: the default holds a couple of seconds of 1080p Motion-JPEG,
    // and larger frames get room for as many seconds, since their JPEGs grow with their area.
    static qsizetype byteLimitFor(QSize size);

    explicit FrameQueue(qsizetype byteLimit = defaultByteLimit);

    // Queues the frame; false when it took the place of one or more waiting frames (which are
    // counted in replaced()). Null frames are ignored (and return true).
    bool push(const CompressedFrame& frame);
    // The oldest frame, or nothing when the queue is empty.
    std::optional<CompressedFrame> pop();
    // As pop(), but waits up to timeoutMs for a frame; returns nothing at once after close().
    std::optional<CompressedFrame> waitPop(int timeoutMs);

    // Wakes every waiting consumer for good, until reopen(); frames still queued stay.
    void close();
    void reopen();
    void clear();

    qsizetype byteLimit() const { return limit; }
    qsizetype bytes() const;
    int count() const;
    // Frames that gave way to newer ones since construction or clear().
    quint64 replaced() const;

private:
    const qsizetype limit;
    mutable QMutex mutex;
    QWaitCondition arrived;
    std::deque<CompressedFrame> frames;
    qsizetype held = 0;
    quint64 gaveWay = 0;
    bool closed = false;
};
