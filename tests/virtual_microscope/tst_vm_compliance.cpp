// The virtual microscope against the V4L2 conformance suite (v4l2-compliance from v4l-utils),
// which driver authors run on real hardware: with streaming, no test may fail, and the only
// warnings are those the README explains.
#include "virtual_microscope/virtual_microscope_control.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

class TstVmCompliance : public QObject {
    Q_OBJECT

private slots:
    void streamingSuitePasses() {
        QVERIFY(VirtualMicroscopeControl::available());
        // The suite first identifies the node by its uevent in sysfs, and stops without it.
        QVERIFY2(VirtualMicroscopeControl::hasSysfs(),
                 "no sysfs view: the launcher needs a private mount namespace");
        const QString suite = QStandardPaths::findExecutable(QStringLiteral("v4l2-compliance"));
        QVERIFY2(!suite.isEmpty(), "v4l2-compliance not found (Debian package v4l-utils)");

        QProcess run;
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(suite,
                  {QStringLiteral("-d"), QString::fromLocal8Bit(VirtualMicroscopeControl::node()),
                   QStringLiteral("-s")});
        QVERIFY(run.waitForStarted());
        QVERIFY2(run.waitForFinished(150000), "v4l2-compliance did not finish");
        const QString out = QString::fromLocal8Bit(run.readAll());

        const QRegularExpression total(QStringLiteral(
            R"(Total for uvcvideo device \S+: (\d+), Succeeded: (\d+), Failed: (\d+), Warnings: (\d+))"));
        const QRegularExpressionMatch m = total.match(out);
        QVERIFY2(m.hasMatch(), qPrintable(out));
        qInfo("%s", qPrintable(m.captured(0)));
        QVERIFY2(m.captured(3).toInt() == 0, qPrintable(out));
        QCOMPARE(m.captured(2).toInt(), m.captured(1).toInt());
        QCOMPARE(run.exitCode(), 0);

        // uvcvideo gives the format to the first descriptor that sets one, so the suite cannot
        // set a second format through another descriptor; a frame the machine was too busy to
        // take leaves a gap in the sequence numbers, as on real hardware.
        const QStringList known = {QStringLiteral("Could not set fmt2"),
                                   QStringLiteral("got sequence number")};
        const QRegularExpression warning(QStringLiteral(R"(warn: \S+: (.*))"));
        for (auto it = warning.globalMatch(out); it.hasNext();) {
            const QString text = it.next().captured(1);
            bool explained = false;
            for (const QString& k : known)
                explained |= text.startsWith(k);
            QVERIFY2(explained, qPrintable(QStringLiteral("unexplained warning: ") + text));
        }
    }
};

QTEST_GUILESS_MAIN(TstVmCompliance)
#include "tst_vm_compliance.moc"
