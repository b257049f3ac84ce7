/*
 * Checks how a bounded queue of compressed frames passes them from a producer to a consumer.
 * Frames are built with a chosen byte size and a time that serves as their identity, so a test can
 * push a few, drain the queue and compare the times that survived. Each test builds its own queue,
 * and the last two put the consumer on a second thread to exercise blocking and closing.
 */
#include <QtTest>

#include <thread>

#include "capture/frame_queue.h"

namespace {

// A frame of that many bytes, told apart by its time.
CompressedFrame frameOf(qsizetype bytes, qint64 time) {
    // A YUYV picture two pixels wide: four bytes a row.
    const QByteArray data(bytes, 'x');
    // The height is derived from the byte count, so sizes should be multiples of four: 100 bytes
    // make a 2 × 25 picture.
    return CompressedFrame::fromYuyv(reinterpret_cast<const uchar*>(data.constData()), bytes,
                                     QSize(2, int(bytes / 4)), 4, time);
}

// Empties the queue as a side effect; the loop ends when pop() returns no frame.
QList<qint64> drain(FrameQueue& queue) {
    QList<qint64> times;
    while (std::optional<CompressedFrame> frame = queue.pop())
        times << frame->timeUs();
    return times;
}

}  // namespace

class TestFrameQueue : public QObject {
    Q_OBJECT
private slots:
    void boundGrowsWithTheFrame_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<qsizetype>("limit");
        QTest::newRow("VGA") << QSize(640, 480) << FrameQueue::defaultByteLimit;
        QTest::newRow("1080p") << QSize(1920, 1080) << FrameQueue::defaultByteLimit;
        // The limit scales with the pixel count above 1080p: 5038848 / 2073600 gives 2.43 times
        // the default. Smaller or missing sizes keep the default.
        QTest::newRow("5 MP") << QSize(2592, 1944)
                              << qsizetype(FrameQueue::defaultByteLimit * 2592.0 * 1944 /
                                           (1920 * 1080));
        QTest::newRow("no size") << QSize() << FrameQueue::defaultByteLimit;
    }
    void boundGrowsWithTheFrame() {
        QFETCH(QSize, size);
        QFETCH(qsizetype, limit);
        QCOMPARE(FrameQueue::byteLimitFor(size), limit);
    }

    void firstInFirstOutWithinTheBound() {
        FrameQueue queue(1000);
        QVERIFY(queue.push(frameOf(100, 1)));
        QVERIFY(queue.push(frameOf(200, 2)));
        QVERIFY(queue.push(frameOf(300, 3)));
        QCOMPARE(queue.count(), 3);
        QCOMPARE(queue.bytes(), qsizetype(600));
        QCOMPARE(drain(queue), QList<qint64>({1, 2, 3}));
        QCOMPARE(queue.bytes(), qsizetype(0));
        QVERIFY(!queue.pop());
    }

    void whenFullTheNewestWaitingFrameGivesWay() {
        FrameQueue queue(400);
        for (int i = 1; i <= 4; ++i)
            QVERIFY(queue.push(frameOf(100, i)));
        // No room: the newest waiting frame (4) makes way for the camera's latest.
        QVERIFY(!queue.push(frameOf(100, 5)));
        QCOMPARE(queue.replaced(), quint64(1));
        QCOMPARE(queue.bytes(), qsizetype(400));
        // A larger frame pushes out as many of the newest as it needs.
        QVERIFY(!queue.push(frameOf(240, 6)));
        // Only 160 bytes may stay beside the new 240, so 5, 3 and 2 go, making four replaced in
        // total; frame 1 remains.
        QCOMPARE(queue.replaced(), quint64(4));
        QCOMPARE(drain(queue), QList<qint64>({1, 6}));
    }

    void aFrameLargerThanTheBoundStillWaitsAlone() {
        FrameQueue queue(100);
        QVERIFY(queue.push(frameOf(400, 1)));
        QCOMPARE(queue.count(), 1);
        // False means that something was displaced, not that the new frame was refused: frame 2 is
        // queued.
        QVERIFY(!queue.push(frameOf(400, 2)));
        QCOMPARE(drain(queue), QList<qint64>({2}));
    }

    void nullFramesAndClear() {
        FrameQueue queue(1000);
        // A null frame counts as success but adds nothing to the queue.
        QVERIFY(queue.push(CompressedFrame()));
        QCOMPARE(queue.count(), 0);
        queue.push(frameOf(800, 1));
        queue.push(frameOf(800, 2));
        QCOMPARE(queue.replaced(), quint64(1));
        queue.clear();
        QCOMPARE(queue.count(), 0);
        QCOMPARE(queue.bytes(), qsizetype(0));
        QCOMPARE(queue.replaced(), quint64(0));
    }

    // Whether the consumer is already waiting or not yet when the frame comes, it gets it.
    void aWaitingConsumerGetsTheNextFrame() {
        FrameQueue queue(1000);
        std::optional<CompressedFrame> got;
        std::thread consumer([&] { got = queue.waitPop(60000); });
        queue.push(frameOf(100, 7));
        // The join must come before got is read, since the consumer thread writes it.
        consumer.join();
        QVERIFY(got);
        QCOMPARE(got->timeUs(), qint64(7));
        QVERIFY(!queue.waitPop(0));
    }

    void closeReleasesTheConsumer() {
        FrameQueue queue(1000);
        // Starts filled, so that an empty result proves waitPop() returned without a frame.
        std::optional<CompressedFrame> got = frameOf(100, 1);
        std::thread consumer([&] { got = queue.waitPop(60000); });
        queue.close();
        consumer.join();
        QVERIFY(!got);
        // Closed, it hands out nothing, even what is queued, until reopened.
        queue.push(frameOf(100, 2));
        QVERIFY(!queue.waitPop(60000));
        queue.reopen();
        got = queue.waitPop(0);
        QVERIFY(got);
        QCOMPARE(got->timeUs(), qint64(2));
    }
};

QTEST_GUILESS_MAIN(TestFrameQueue)
#include "tst_frame_queue.moc"
