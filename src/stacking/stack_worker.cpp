/*
 * Runs one merge at a time on a separate thread and posts progress and the result back to the
 * worker's own thread as queued calls. A shared atomic flag carries the cancel request, and the
 * thread pointer marks the worker as busy until the result is delivered.
 */
#include "stacking/stack_worker.h"

#include <QElapsedTimer>
#include <QThread>
#include <cmath>

#include "stacking/stacking_log.h"

StackWorker::StackWorker(QObject* parent)
    : QObject(parent), merge([](const QList<QImage>& frames, const FocusMerge::Progress& p) {
          return FocusMerge::merge(frames, FocusMerge::Options(), p);
      }) {}

StackWorker::~StackWorker() {
    // The wait is needed because the running merge uses this object; queued calls still pending
    // are dropped with it.
    if (thread) {
        stop->store(true);
        thread->wait();
    }
}

void StackWorker::setMerge(Merge m) {
    merge = std::move(m);
}

bool StackWorker::start(const QList<QImage>& frames) {
    if (thread)
        return false;
    stop = std::make_shared<std::atomic<bool>>(false);
    const auto flag = stop;
    const Merge run = merge;
    thread.reset(QThread::create([this, frames, flag, run] {
        QElapsedTimer clock;
        clock.start();
        int shown = -1;
        FocusMergeResult result = run(frames, [this, flag, &shown](double done) {
            const int percent = int(std::floor(done * 100.0));
            // Posts only when the whole percent changes: 0.121 and 0.129 both count as 12.
            if (percent != shown) {
                shown = percent;
                QMetaObject::invokeMethod(
                    this, [this, percent] { emit progress(percent); }, Qt::QueuedConnection);
            }
            return !flag->load();
        });
        // Catches a cancel that came after the last progress call.
        if (flag->load())
            result.cancelled = true;
        qCInfo(lcStacking, "merge of %lld frames %s after %lld ms", qint64(frames.size()),
               result.cancelled ? "cancelled" : "finished", qint64(clock.elapsed()));
        // Handed over through the worker's own thread, where the merge thread is also reaped.
        QMetaObject::invokeMethod(
            this,
            [this, result] {
                // The thread is cleared before the signal, so a receiver can call start() right
                // away.
                thread->wait();
                thread.reset();
                emit finished(result);
            },
            Qt::QueuedConnection);
    }));
    thread->start();
    return true;
}

void StackWorker::cancel() {
    if (stop)
        stop->store(true);
}
