#include "files/ordered_writer.h"

#include <QThread>

OrderedWriter::OrderedWriter(QObject* parent) : QObject(parent) {
    thread.reset(QThread::create([this] { run(); }));
    // The name shows in a debugger and in top's thread view.
    thread->setObjectName(QStringLiteral("OrderedWriter"));
    thread->start();
}

OrderedWriter::~OrderedWriter() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    jobArrived.notify_one();
    thread->wait();
}

void OrderedWriter::post(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        jobs.push_back(std::move(job));
        ++posted;
    }
    jobArrived.notify_one();
}

void OrderedWriter::waitForDone() {
    Q_ASSERT(QThread::currentThread() != thread.get());
    std::unique_lock<std::mutex> lock(mutex);
    const std::uint64_t target = posted;
    jobFinished.wait(lock, [&] { return finished >= target; });
}

int OrderedWriter::pending() const {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(posted - finished);
}

void OrderedWriter::run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        jobArrived.wait(lock, [&] { return stopping || !jobs.empty(); });
        // Stopping drains the queue first: a queued photo is still the user's photo.
        if (jobs.empty())
            return;
        std::function<void()> job = std::move(jobs.front());
        jobs.pop_front();
        lock.unlock();
        job();
        // The job's captures (a frame, a file name) are released before anyone is told it ran.
        job = nullptr;
        lock.lock();
        ++finished;
        jobFinished.notify_all();
    }
}
