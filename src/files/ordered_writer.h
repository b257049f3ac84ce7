#pragma once

#include <QObject>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QThread;

// Runs the jobs posted to it one at a time, in the order they were posted, on a thread of its own,
// so that encoding and writing what the user made never stalls the event loop, and two saves
// never overtake each other (the second photo of a burst is never on the disk before the first).
//
// A job runs on the writer's thread: it must not touch widgets, and what it tells the rest of the
// program goes back by the caller's own means, for example
//     QMetaObject::invokeMethod(context, [=] { ... }, Qt::QueuedConnection);
// with a context object that lives on the GUI thread, so the report is dropped rather than run
// when that object is gone by then. The writer itself reports nothing.
//
// The destructor runs every job still queued before it returns: nothing the user made is lost at
// shutdown. An owner whose jobs use its other members declares the writer after them, so that the
// writer is destroyed (and drained) first.
class OrderedWriter : public QObject {
    Q_OBJECT
public:
    explicit OrderedWriter(QObject* parent = nullptr);
    ~OrderedWriter() override;

    OrderedWriter(const OrderedWriter&) = delete;
    OrderedWriter& operator=(const OrderedWriter&) = delete;

    // Safe from any thread, the writer's own jobs included.
    void post(std::function<void()> job);

    // Blocks until every job posted before the call has run; jobs posted meanwhile are not waited
    // for. The shutdown step and the tests' way to wait. Never call it from a job: the job would
    // wait for itself.
    void waitForDone();

    // Jobs posted and not yet finished, the one running included.
    int pending() const;

private:
    void run();

    mutable std::mutex mutex;
    std::condition_variable jobArrived;
    std::condition_variable jobFinished;
    std::deque<std::function<void()>> jobs;
    std::uint64_t posted = 0;
    std::uint64_t finished = 0;
    bool stopping = false;
    std::unique_ptr<QThread> thread;
};
