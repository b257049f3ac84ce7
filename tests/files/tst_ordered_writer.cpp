/*
 * Checks that a writer runs posted jobs in posting order on one thread other than the poster's,
 * and that both waiting and destruction let the queue run empty. The jobs append to plain vectors
 * without a lock, so the test thread reads them only after waitForDone(), a join or the writer's
 * destruction. Where a test needs work still pending, a semaphore inside the first job holds up
 * the queue.
 */
#include <QSemaphore>
#include <QTest>
#include <QThread>

#include <memory>
#include <thread>
#include <vector>

#include "files/ordered_writer.h"

class TestOrderedWriter : public QObject {
    Q_OBJECT
private slots:
    void runsManyJobsInTheirOrderOnOneThreadOfItsOwn();
    void waitForDoneWaitsForEveryJobPosted();
    void destructorRunsWhatIsStillQueued();
};

void TestOrderedWriter::runsManyJobsInTheirOrderOnOneThreadOfItsOwn() {
    OrderedWriter writer;
    const int count = 20000;
    std::vector<int> order;
    std::vector<QThread*> threads;
    order.reserve(count);
    threads.reserve(count);
    for (int i = 0; i < count; ++i) {
        writer.post([&order, &threads, i] {
            order.push_back(i);
            threads.push_back(QThread::currentThread());
        });
    }
    writer.waitForDone();
    QCOMPARE(writer.pending(), 0);
    QCOMPARE(int(order.size()), count);
    for (int i = 0; i < count; ++i) {
        if (order[i] != i)
            QFAIL(qPrintable(QString("job %1 ran at place %2").arg(order[i]).arg(i)));
    }
    QVERIFY(threads.front() != QThread::currentThread());
    for (QThread* thread : threads)
        QCOMPARE(thread, threads.front());
}

void TestOrderedWriter::waitForDoneWaitsForEveryJobPosted() {
    OrderedWriter writer;
    writer.waitForDone();  // nothing posted: returns at once

    QSemaphore gate;
    std::vector<char> ran;  // written on the writer's thread only
    writer.post([&] {
        gate.acquire();
        ran.push_back('a');
    });
    writer.post([&] { ran.push_back('b'); });
    // Job a is either blocked on the gate or not yet started, and counts in both cases: a job
    // leaves the count only when it has finished.
    QCOMPARE(writer.pending(), 2);

    // The waiter waits on a thread of its own, so that this one can let the held job go.
    std::vector<char> seenByWaiter;
    int pendingSeenByWaiter = -1;
    std::thread waiter([&] {
        writer.waitForDone();
        seenByWaiter = ran;
        pendingSeenByWaiter = writer.pending();
    });
    gate.release();
    waiter.join();
    QCOMPARE(seenByWaiter, (std::vector<char>{'a', 'b'}));
    QCOMPARE(pendingSeenByWaiter, 0);
}

void TestOrderedWriter::destructorRunsWhatIsStillQueued() {
    QSemaphore gate;
    std::vector<int> ran;
    auto writer = std::make_unique<OrderedWriter>();
    writer->post([&] {
        gate.acquire();
        ran.push_back(0);
    });
    for (int i = 1; i <= 100; ++i)
        writer->post([&ran, i] { ran.push_back(i); });
    QCOMPARE(writer->pending(), 101);
    // The gate must open before reset(): the destructor waits for the queue, and job 0 would hold
    // it for good.
    gate.release();
    writer.reset();
    QCOMPARE(int(ran.size()), 101);
    for (int i = 0; i <= 100; ++i)
        QCOMPARE(ran[i], i);
}

QTEST_GUILESS_MAIN(TestOrderedWriter)
#include "tst_ordered_writer.moc"
