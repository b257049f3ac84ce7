/*
 * Feeds HomeTips small JSON files from a temporary folder, so loading, random order and the
 * rotation timer can be checked without the shipped tips. Tests read the current tip, call next()
 * and collect the changed signal, whose first argument is the tip now shown. Because the order is
 * random, the checks state rules that hold for whatever order comes up instead of a fixed
 * sequence.
 */
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "help/home_tips.h"
#include "support/log_capture.h"

namespace {

// A tip list written into a temporary file; the tips read it like the embedded resource.
class TipFile {
public:
    explicit TipFile(const QByteArray& content) {
        path = dir.filePath(QStringLiteral("tips.json"));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(content);
    }
    // The folder and its file are removed with this object, so a test keeps the TipFile alive
    // until HomeTips has read the path.
    QTemporaryDir dir;
    QString path;
};

// Builds an array of distinct tips numbered from 0; a count of 2 gives ["Совет 0","Совет 1"].
QByteArray tipsJson(int count) {
    QByteArray json = "[";
    for (int i = 0; i < count; ++i)
        json += (i ? ",\"Совет " : "\"Совет ") + QByteArray::number(i) + '"';
    return json + "]";
}

}  // namespace

class TestHomeTips : public QObject {
    Q_OBJECT
private slots:
    // Nine entries leave three: the padded copy is trimmed into a duplicate, blanks and
    // non-strings are dropped, and "Лук" and "лук" both stay because case counts.
    void keepsEachDistinctTipOnceInResourceOrder() {
        TipFile file(
            R"(["Капля воды", "  Капля воды ", "", "   ", 7, null, "Лук", "Капля воды", "лук"])");
        HomeTips tips(file.path, HomeTips::defaultInterval);
        QCOMPARE(tips.tipList(), QStringList({"Капля воды", "Лук", "лук"}));
        QVERIFY(tips.tipList().contains(tips.currentTip()));
    }

    void brokenResourceGivesOnlyTheFallback_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QString>("logged");  // what the developer log says, beside the fallback
        QTest::newRow("missing") << QByteArray() << false
                                 << QStringLiteral("cannot be read: No such file or directory");
        QTest::newRow("not json") << QByteArray("[\"обрыв") << true
                                  << QStringLiteral("do not parse: unterminated string at offset");
        QTest::newRow("object") << QByteArray(R"({"tips": ["Совет"]})") << true
                                << QStringLiteral("hold no array");
        QTest::newRow("no strings") << QByteArray(R"([1, true, {}, [], "  "])") << true
                                    << QStringLiteral("showing the fallback tip");
    }
    void brokenResourceGivesOnlyTheFallback() {
        QFETCH(QByteArray, content);
        QFETCH(bool, exists);
        QFETCH(QString, logged);
        TipFile file(content);
        // For the missing case TipFile still writes its file, so the path must name a different
        // one in the same folder.
        const QString path = exists ? file.path : file.dir.filePath(QStringLiteral("none.json"));
        // The capture has to start before HomeTips is built, because loading and its warnings
        // happen in the constructor.
        LogCapture log("tessa.help");
        HomeTips tips(path, HomeTips::defaultInterval);
        QVERIFY2(log.has(QtWarningMsg, logged), qPrintable(log.all()));
        QVERIFY(log.has(QtWarningMsg, QStringLiteral("no usable tip in ") + path));
        QCOMPARE(tips.tipList(), QStringList{HomeTips::fallbackTip()});
        QCOMPARE(tips.currentTip(), HomeTips::fallbackTip());
        QSignalSpy spy(&tips, &HomeTips::changed);
        for (int i = 0; i < 5; ++i)
            tips.next();
        // next() signals even when the tip stays the same, so a single fallback tip still gives
        // five signals for five calls.
        QCOMPARE(spy.count(), 5);
        for (const QList<QVariant>& emitted : spy)
            QCOMPARE(emitted.at(0).toString(), HomeTips::fallbackTip());
    }

    void twoTipsAlternateStrictly() {
        TipFile file(R"(["Первый", "Второй"])");
        HomeTips tips(file.path, HomeTips::defaultInterval);
        QString previous = tips.currentTip();
        // With two tips the only possible repeat is at a cycle's edge, as in A B, B A; 100 steps
        // cross 50 such edges.
        for (int i = 0; i < 100; ++i) {
            tips.next();
            QVERIFY2(tips.currentTip() != previous, qPrintable(QString::number(i)));
            previous = tips.currentTip();
        }
    }

    void everyCycleShowsEachTipOnceAndNeverRepeatsAcrossTheBoundary() {
        const int n = 5;
        TipFile file(tipsJson(n));
        HomeTips tips(file.path, HomeTips::defaultInterval);
        // The first tip is chosen in the constructor, before a spy can be attached, so it is added
        // by hand. The loop makes 1499 calls, which completes 1500 tips, or 300 cycles of 5.
        QStringList shown{tips.currentTip()};
        QSignalSpy spy(&tips, &HomeTips::changed);
        for (int i = 1; i < n * 300; ++i)
            tips.next();
        for (const QList<QVariant>& emitted : spy)
            shown.append(emitted.at(0).toString());
        QCOMPARE(shown.size(), n * 300);
        QSet<QString> firsts;
        for (int cycle = 0; cycle < 300; ++cycle) {
            // Cycles are cut from the very first tip on: cycle 2 covers positions 10 to 14, and
            // its first tip is compared with the one at position 9.
            const QStringList one = shown.mid(cycle * n, n);
            QCOMPARE(QSet<QString>(one.begin(), one.end()).size(), n);
            if (cycle > 0)
                QVERIFY(one.first() != shown.at(cycle * n - 1));
            firsts.insert(one.first());
        }
        // Shuffled, not a fixed order: every tip opens some cycle.
        QCOMPARE(firsts.size(), n);
    }

    void timerRunsAtTwoMinutesAndRestartsOnNext() {
        TipFile file(tipsJson(3));
        HomeTips tips(file.path, HomeTips::defaultInterval);
        const QTimer& timer = tips.rotationTimer();
        QCOMPARE(timer.objectName(), QStringLiteral("homeTipsTimer"));
        QCOMPARE(timer.interval(), 120000);
        QCOMPARE(timer.timerType(), Qt::PreciseTimer);
        QVERIFY(timer.isActive());
        QVERIFY(!timer.isSingleShot());

        // The wait lets the remaining time fall to 119970 ms or less, so a restart shows up as a
        // jump upwards; a timer left running could only go on falling.
        QTest::qWait(40);
        const int before = timer.remainingTime();
        QVERIFY(before <= 120000 - 30);
        tips.next();
        QVERIFY(timer.isActive());
        QVERIFY2(timer.remainingTime() > before + 20,
                 qPrintable(QString::number(timer.remainingTime())));
    }

    void timerMovesOnByItself() {
        TipFile file(tipsJson(3));
        // A 5 ms interval lets the timer fire almost at once; wait() returns at the first signal
        // and fails only after two seconds.
        HomeTips tips(file.path, 5);
        QSignalSpy spy(&tips, &HomeTips::changed);
        QVERIFY(spy.wait(2000));
        QVERIFY(tips.tipList().contains(spy.last().at(0).toString()));
    }
};

QTEST_GUILESS_MAIN(TestHomeTips)
#include "tst_home_tips.moc"
