#include <QtTest>

#include <atomic>

#include "stacking/stack_worker.h"
#include "synthetic_stack.h"

class StackWorkerTest : public QObject {
    Q_OBJECT

private slots:
    void mergesOffTheCallersThread();
    void cancelStopsAHeldMerge();
    void destructionWaitsForTheMerge();
    void destructionDropsAResultOnItsWay();

private:
    // A merge that reports half done and then spins until it is told to stop.
    static StackWorker::Merge heldMerge(std::atomic<bool>* entered = nullptr) {
        return [entered](const QList<QImage>&, const FocusMerge::Progress& progress) {
            if (entered)
                entered->store(true);
            while (progress(0.5))
                QThread::yieldCurrentThread();
            FocusMergeResult r;
            r.cancelled = true;
            return r;
        };
    }
};

void StackWorkerTest::mergesOffTheCallersThread() {
    StackWorker worker;
    QSignalSpy progress(&worker, &StackWorker::progress);
    QSignalSpy finished(&worker, &StackWorker::finished);
    const QList<QImage> frames = SyntheticStack::series(SyntheticStack::texture(160, 120, 2), 3);
    QVERIFY(worker.start(frames));
    QVERIFY(worker.isRunning());
    QVERIFY(finished.wait(30000));
    QVERIFY(!worker.isRunning());
    const auto result = finished.first().first().value<FocusMergeResult>();
    QVERIFY(!result.cancelled);
    QCOMPARE(result.image.size(), QSize(160, 120));
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last().first().toInt(), 100);
    // Free again for the next series.
    QVERIFY(worker.start(frames));
    QVERIFY(finished.wait(30000));
}

void StackWorkerTest::cancelStopsAHeldMerge() {
    StackWorker worker;
    worker.setMerge(heldMerge());
    QSignalSpy progress(&worker, &StackWorker::progress);
    QSignalSpy finished(&worker, &StackWorker::finished);
    QVERIFY(worker.start({QImage(8, 8, QImage::Format_RGB32)}));
    QVERIFY(progress.wait(30000));
    QCOMPARE(progress.first().first().toInt(), 50);
    QVERIFY(!worker.start({}));  // one merge at a time
    QVERIFY(finished.isEmpty());
    worker.cancel();
    QVERIFY(finished.wait(30000));
    QVERIFY(finished.first().first().value<FocusMergeResult>().cancelled);
}

void StackWorkerTest::destructionWaitsForTheMerge() {
    std::atomic<bool> entered{false};
    auto worker = std::make_unique<StackWorker>();
    worker->setMerge(heldMerge(&entered));
    QVERIFY(worker->start({}));
    QTRY_VERIFY_WITH_TIMEOUT(entered.load(), 30000);
    worker.reset();  // must return: the destructor stops the merge and joins its thread
}

void StackWorkerTest::destructionDropsAResultOnItsWay() {
    std::atomic<QThread*> mergeThread{nullptr};
    auto worker = std::make_unique<StackWorker>();
    worker->setMerge([&](const QList<QImage>&, const FocusMerge::Progress&) {
        mergeThread.store(QThread::currentThread());
        return FocusMergeResult();
    });
    int finished = 0;
    connect(worker.get(), &StackWorker::finished, this, [&] { ++finished; });
    QVERIFY(worker->start({}));
    // The thread object lives until its result is handed over, which takes this thread's event
    // loop, so the waits here run none: once the thread has finished, the result is posted and
    // waits.
    while (!mergeThread.load())
        QThread::yieldCurrentThread();
    while (!mergeThread.load()->isFinished())
        QThread::yieldCurrentThread();
    QVERIFY(worker->isRunning());
    worker.reset();
    QCoreApplication::sendPostedEvents();
    QCOMPARE(finished, 0);
}

QTEST_GUILESS_MAIN(StackWorkerTest)
#include "tst_stack_worker.moc"
