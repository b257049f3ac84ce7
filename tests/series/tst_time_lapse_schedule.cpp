// The time-lapse schedule over a test clock: slots, limits, skipped shots, and timing that does
// not drift when the timer or the saves are late.
#include <QTest>

#include "series/time_lapse_schedule.h"

using Plan = TimeLapseSchedule::Plan;
using Limit = TimeLapseSchedule::Limit;

namespace {

Plan plan(qint64 intervalMs, Limit limit, int count = 0, qint64 durationMs = 0) {
    Plan p;
    p.intervalMs = intervalMs;
    p.limit = limit;
    p.count = count;
    p.durationMs = durationMs;
    return p;
}

}  // namespace

class TestTimeLapseSchedule : public QObject {
    Q_OBJECT

private slots:
    void limits_data() {
        QTest::addColumn<qint64>("interval");
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("count");
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<qint64>("boundedInterval");
        QTest::addColumn<int>("planned");  // -1: until stopped
        QTest::addColumn<qint64>("lastSlot");

        QTest::newRow("five shots a second apart")
            << qint64(1000) << int(Limit::Count) << 5 << qint64(0) << qint64(1000) << 5
            << qint64(4000);
        QTest::newRow("an hour at one a minute")
            << qint64(60000) << int(Limit::Duration) << 0 << qint64(3600000) << qint64(60000) << 60
            << qint64(59 * 60000);
        QTest::newRow("a duration not a whole number of intervals")
            << qint64(10000) << int(Limit::Duration) << 0 << qint64(25000) << qint64(10000) << 3
            << qint64(20000);
        QTest::newRow("below a second is a second")
            << qint64(200) << int(Limit::Count) << 3 << qint64(0) << qint64(1000) << 3
            << qint64(2000);
        QTest::newRow("above an hour is an hour")
            << qint64(7200000) << int(Limit::Count) << 2 << qint64(0) << qint64(3600000) << 2
            << qint64(3600000);
        QTest::newRow("no shots at all is one") << qint64(1000) << int(Limit::Count) << 0
                                                << qint64(0) << qint64(1000) << 1 << qint64(0);
        QTest::newRow("a duration shorter than the interval is one shot")
            << qint64(60000) << int(Limit::Duration) << 0 << qint64(1000) << qint64(60000) << 1
            << qint64(0);
        QTest::newRow("until stopped") << qint64(5000) << int(Limit::UntilStopped) << 0 << qint64(0)
                                       << qint64(5000) << -1 << qint64(-1);
    }
    void limits() {
        QFETCH(qint64, interval);
        QFETCH(int, limit);
        QFETCH(int, count);
        QFETCH(qint64, duration);
        QFETCH(qint64, boundedInterval);
        QFETCH(int, planned);
        QFETCH(qint64, lastSlot);
        const qint64 start = 500000;
        TimeLapseSchedule s(plan(interval, Limit(limit), count, duration), start);
        QCOMPARE(s.plan().intervalMs, boundedInterval);
        QCOMPARE(s.planned().value_or(-1), planned);
        QCOMPARE(s.endMs().value_or(start - 1) - start, lastSlot);
    }

    // Every slot shot on time: the shots come exactly at start + n × interval and the series
    // ends with the last one.
    void shotsOnTimeThenFinished() {
        const qint64 start = 1000;
        TimeLapseSchedule s(plan(1000, Limit::Count, 5), start);
        QVERIFY(s.wantsShot(start));
        QCOMPARE(s.nextShotMs(), start);
        for (int n = 0; n < 5; ++n) {
            const qint64 due = start + n * 1000;
            QVERIFY2(!s.wantsShot(due - 1) || n == 0, qPrintable(QString::number(n)));
            QVERIFY(s.wantsShot(due));
            QVERIFY(!s.finished(due));
            s.shotTaken();
            QVERIFY(!s.wantsShot(due + 1));  // once per slot
            if (n < 4)
                QCOMPARE(s.nextCheckMs(due + 1), due + 1000);
        }
        QVERIFY(s.finished(start + 4000));
        QCOMPARE(s.taken(), 5);
        QCOMPARE(s.skipped(), 0);
    }

    // A timer that fires late and saves that take long do not shift the later slots: a shot
    // taken 700 ms late still leaves the next one at its own time.
    void lateShotsDoNotDrift() {
        const qint64 start = 0;
        TimeLapseSchedule s(plan(1000, Limit::UntilStopped), start);
        qint64 now = 0;
        for (int n = 0; n < 100; ++n) {
            now = n * 1000 + (n * 37) % 700;  // late by 0 … 699 ms
            QVERIFY(s.wantsShot(now));
            s.shotTaken();
            QCOMPARE(s.nextCheckMs(now), (n + 1) * 1000);
        }
        QCOMPARE(s.taken(), 100);
        QCOMPARE(s.skipped(), 0);
        QCOMPARE(s.currentSlot(), 99);
    }

    // The camera stalls for a while: the slots it covers are skipped and counted once each,
    // the series picks up at the next slot that opens with frames, and a count still ends at
    // its planned time (skipped shots are not made up).
    void stallSkipsAndResumes() {
        TimeLapseSchedule s(plan(1000, Limit::Count, 10), 0);
        for (int n = 0; n < 3; ++n) {
            QVERIFY(s.wantsShot(n * 1000 + 10));
            s.shotTaken();
        }
        // Frames stop after the third shot; the schedule is looked at when each slot opens and
        // closes, without a shot.
        for (qint64 t = 3000; t < 7000; t += 500)
            s.wantsShot(t);
        QCOMPARE(s.skipped(), 3);  // slots 3, 4, 5; slot 6 is still open
        QVERIFY(s.wantsShot(7000));
        QCOMPARE(s.skipped(), 4);
        s.shotTaken();
        QCOMPARE(s.currentSlot(), 7);
        // Or not looked at all for a long gap: the same count comes out at once.
        QVERIFY(!s.finished(9500));
        QCOMPARE(s.skipped(), 5);  // slot 8 as well
        QVERIFY(s.wantsShot(9500));
        s.shotTaken();
        QVERIFY(s.finished(9500));
        QCOMPARE(s.taken(), 5);
        QCOMPARE(s.skipped(), 5);
    }

    // A slot's window: an hour's interval waits at most five seconds for a frame, a second's
    // interval a whole second; past that the slot is skipped, and its next check is the next slot.
    void windowOfASlot() {
        TimeLapseSchedule hourly(plan(3600000, Limit::UntilStopped), 0);
        QVERIFY(hourly.wantsShot(4999));
        QCOMPARE(hourly.nextCheckMs(10), 5000);
        QVERIFY(!hourly.wantsShot(5000));
        QCOMPARE(hourly.skipped(), 1);
        QCOMPARE(hourly.nextCheckMs(5000), 3600000);
        QCOMPARE(hourly.nextShotMs(), 3600000);

        TimeLapseSchedule fast(plan(1000, Limit::UntilStopped), 0);
        QVERIFY(fast.wantsShot(999));
        QVERIFY(fast.wantsShot(1000));  // slot 0 skipped, slot 1 open
        QCOMPARE(fast.skipped(), 1);
        QCOMPARE(fast.currentSlot(), 1);
    }

    // The last slot of a limited series, missed, still ends the series when its window closes.
    void missedLastSlotEnds() {
        TimeLapseSchedule s(plan(2000, Limit::Count, 2), 0);
        QVERIFY(s.wantsShot(0));
        s.shotTaken();
        QVERIFY(s.wantsShot(2000));
        QVERIFY(!s.finished(3999));
        QVERIFY(s.finished(4000));
        QCOMPARE(s.taken(), 1);
        QCOMPARE(s.skipped(), 1);
        QVERIFY(!s.wantsShot(10000));
        QCOMPARE(s.skipped(), 1);  // nothing beyond the plan is counted
    }
};

QTEST_GUILESS_MAIN(TestTimeLapseSchedule)
#include "tst_time_lapse_schedule.moc"
