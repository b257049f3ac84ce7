#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

#include "stacking/focus_merge.h"

// Runs the merge of a focus series on a thread of its own, so the window keeps painting, with
// progress in percent and a cancel. Results arrive on the thread that owns the worker.
class StackWorker : public QObject {
    Q_OBJECT
public:
    // The merge itself; replaceable so that a test can hold it where it likes.
    using Merge =
        std::function<FocusMergeResult(const QList<QImage>&, const FocusMerge::Progress&)>;

    explicit StackWorker(QObject* parent = nullptr);
    // Cancels a running merge and waits for its thread.
    ~StackWorker() override;

    // Starts merging; false while a merge is still running.
    bool start(const QList<QImage>& frames);
    // Asks the running merge to stop; `finished` follows with a cancelled result.
    void cancel();
    bool isRunning() const { return thread != nullptr; }

    void setMerge(Merge merge);

signals:
    void progress(int percent);
    void finished(const FocusMergeResult& result);

private:
    Merge merge;
    std::unique_ptr<QThread> thread;  // while a merge runs, and until its result is handed over
    std::shared_ptr<std::atomic<bool>> stop;
};
