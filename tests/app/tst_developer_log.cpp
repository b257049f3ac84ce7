// The developer log's ring and its console rule.
#include <QLoggingCategory>
#include <QTest>

#include "app/developer_log.h"

// Checks that messages of the tessa.* categories are kept in DeveloperLog's ring even when the
// filter rules switch them off, while the console gets them only where a rule allows it. A handler
// put in place before the log collects whatever the log forwards into one shared list. Both that
// list and the ring outlive a test, so they are emptied before each one.
Q_LOGGING_CATEGORY(lcTest, "tessa.test")
Q_LOGGING_CATEGORY(lcOther, "other.test")

namespace {

QStringList console;

void consoleHandler(QtMsgType, const QMessageLogContext&, const QString& message) {
    console << message;
}

}  // namespace

class TestDeveloperLog : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Stands in for the terminal: the log forwards to whatever handler it replaced.
        qInstallMessageHandler(consoleHandler);
        DeveloperLog::install();
    }

    void init() {
        DeveloperLog::clear();
        console.clear();
        // Filter rules hold for the whole process, and rulesOpenTheConsole replaces them, so they
        // are set again before each test.
        QLoggingCategory::setFilterRules(QStringLiteral("tessa.*=false"));
    }

    void ringKeepsOursSilently() {
        qCDebug(lcTest) << "opened" << 3;
        qCWarning(lcTest, "VIDIOC_S_CTRL failed: %s", "EINVAL");
        qCWarning(lcOther) << "not ours";
        const QStringList lines = DeveloperLog::lines();
        QCOMPARE(lines.size(), 2);
        QVERIFY2(QRegularExpression(
                     QStringLiteral(R"(^\d\d:\d\d:\d\d\.\d{3} tessa\.test debug: opened 3$)"))
                     .match(lines.at(0))
                     .hasMatch(),
                 qPrintable(lines.at(0)));
        QVERIFY(lines.at(1).endsWith(
            QStringLiteral("tessa.test warning: VIDIOC_S_CTRL failed: EINVAL")));
        // Other categories keep going to the console, ours only where the rules say so.
        QCOMPARE(console, QStringList{QStringLiteral("not ours")});
    }

    void rulesOpenTheConsole() {
        // Later rules win over earlier ones, so only warnings of tessa.test are opened again:
        // "loud" reaches the console, "quiet" does not, and the ring holds both.
        QLoggingCategory::setFilterRules(QStringLiteral("tessa.*=false\ntessa.test.warning=true"));
        qCInfo(lcTest) << "quiet";
        qCWarning(lcTest) << "loud";
        QCOMPARE(console, QStringList{QStringLiteral("loud")});
        QCOMPARE(DeveloperLog::lines().size(), 2);
    }

    void ringDropsOldest() {
        // Five messages more than the ring holds push out numbers 0 to 4, which leaves 5 as the
        // oldest and kCapacity + 4 as the newest.
        for (int i = 0; i < DeveloperLog::kCapacity + 5; ++i)
            qCInfo(lcTest, "line %d", i);
        const QStringList lines = DeveloperLog::lines();
        QCOMPARE(lines.size(), DeveloperLog::kCapacity);
        QVERIFY(lines.first().endsWith(QStringLiteral(": line 5")));
        QVERIFY(
            lines.last().endsWith(QStringLiteral(": line %1").arg(DeveloperLog::kCapacity + 4)));
    }
};

QTEST_GUILESS_MAIN(TestDeveloperLog)
#include "tst_developer_log.moc"
