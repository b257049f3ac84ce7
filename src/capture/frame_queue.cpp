/*
 * Frames enter a mutex-guarded deque at the back and leave at the front, while a running byte
 * total, changed in step with it, lets push() test the bound without walking the queue.
 */
#include "capture/frame_queue.h"

#include <algorithm>

#include <QDeadlineTimer>
#include <QMutexLocker>

qsizetype FrameQueue::byteLimitFor(QSize size) {
    constexpr double fullHd = 1920.0 * 1080.0;
    const double area = double(std::max(0, size.width())) * std::max(0, size.height());
    // Sizes up to the 1080p area keep the default; 3840x2160 has four times that area and gets 24
    // MiB.
    return std::max(defaultByteLimit, qsizetype(double(defaultByteLimit) * area / fullHd));
}

FrameQueue::FrameQueue(qsizetype byteLimit) : limit(byteLimit) {}

bool FrameQueue::push(const CompressedFrame& frame) {
    if (frame.isNull())
        return true;
    QMutexLocker lock(&mutex);
    bool kept = true;
    // With a limit of 6, waiting frames of 3 and 2 both give way to a new 4; the empty test admits
    // an oversized frame.
    while (!frames.empty() && held + frame.byteCount() > limit) {
        held -= frames.back().byteCount();
        frames.pop_back();
        ++gaveWay;
        kept = false;
    }
    frames.push_back(frame);
    held += frame.byteCount();
    arrived.wakeOne();
    return kept;
}

std::optional<CompressedFrame> FrameQueue::pop() {
    QMutexLocker lock(&mutex);
    if (frames.empty())
        return std::nullopt;
    CompressedFrame frame = frames.front();
    frames.pop_front();
    held -= frame.byteCount();
    return frame;
}

std::optional<CompressedFrame> FrameQueue::waitPop(int timeoutMs) {
    QMutexLocker lock(&mutex);
    // Fixed before the loop, so a wake-up that finds the queue empty does not restart the timeout.
    QDeadlineTimer deadline(timeoutMs);
    while (frames.empty() && !closed) {
        if (!arrived.wait(&mutex, deadline))
            break;
    }
    // Closing wins over queued frames here, while pop() ignores the flag and can still drain them.
    if (frames.empty() || closed)
        return std::nullopt;
    CompressedFrame frame = frames.front();
    frames.pop_front();
    held -= frame.byteCount();
    return frame;
}

void FrameQueue::close() {
    QMutexLocker lock(&mutex);
    closed = true;
    arrived.wakeAll();
}

void FrameQueue::reopen() {
    QMutexLocker lock(&mutex);
    closed = false;
}

void FrameQueue::clear() {
    QMutexLocker lock(&mutex);
    frames.clear();
    // Must reset with the frames, or push() would evict for bytes no longer queued.
    held = 0;
    gaveWay = 0;
}

qsizetype FrameQueue::bytes() const {
    QMutexLocker lock(&mutex);
    return held;
}

int FrameQueue::count() const {
    QMutexLocker lock(&mutex);
    return int(frames.size());
}

quint64 FrameQueue::replaced() const {
    QMutexLocker lock(&mutex);
    return gaveWay;
}
