// The diagnostics report's layout and the user file names.
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include "app/diagnostics_report.h"
#include "app/user_file_name.h"

// Passes fixed times, versions and camera lists to the report builder and compares the text it
// returns, so a change of wording, spacing or order in the report fails here. One case compares
// the whole report; the two after it check only the end, where an empty camera list and the
// developer log show. The last case makes file names for one fixed moment and checks their shape
// and that they differ. The cases share no state and can run in any order.
class TestReport : public QObject {
    Q_OBJECT

private slots:
    void layout() {
        const QDateTime now(QDate(2026, 3, 4), QTime(14, 3, 7));
        QList<CameraRecord> cameras;
        cameras.append({"/dev/video2",
                        "USB Microscope",
                        {{QSize(1280, 720), 30.0f, QVideoFrameFormat::Format_Jpeg},
                         {QSize(640, 480), 7.5f, QVideoFrameFormat::Format_YUYV},
                         // A float rate is written as its decimal, not as the double it widens to.
                         {QSize(320, 240), 29.97f, QVideoFrameFormat::Format_NV12}}});
        // A camera without formats still gets its name and id lines. Its id sorts before the first
        // camera's, so the expected text also pins that the report keeps the list's order.
        cameras.append({"/dev/video0", "HD Webcam", {}});
        const QString journal = QStringLiteral("14:03:01  first\n14:03:02  second");
        const QString text = DiagnosticsReport::text(
            QStringLiteral("1.2.0.26"), QStringLiteral("6.4.2"), now, cameras, journal);
        // The whole text is compared, so this also shows that no technical section appears when
        // the developer log argument is left out. The journal comes in without a final line break
        // and the report ends with one.
        QCOMPARE(text, QStringLiteral("Бравик Duz — Тесса 1.2.0.26\n"
                                      "Qt 6.4.2\n"
                                      "2026-03-04T14:03:07\n"
                                      "\n"
                                      "Камеры системы:\n"
                                      "USB Microscope\n"
                                      "/dev/video2\n"
                                      "  1280x720 30 fps Jpeg\n"
                                      "  640x480 7.5 fps YUYV\n"
                                      "  320x240 29.97 fps NV12\n"
                                      "HD Webcam\n"
                                      "/dev/video0\n"
                                      "\n"
                                      "14:03:01  first\n"
                                      "14:03:02  second\n"));
    }

    void noCameras() {
        const QString text = DiagnosticsReport::text(
            QStringLiteral("1.2.0.26"), QStringLiteral("6.8.2"),
            QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)), {}, QStringLiteral("03:04:05  x"));
        // With no cameras the heading stays, followed by a single blank line before the journal.
        QVERIFY(text.endsWith(QStringLiteral("Камеры системы:\n\n03:04:05  x\n")));
    }

    void developerLogFollowsJournal() {
        const QString text = DiagnosticsReport::text(
            QStringLiteral("1.2.0.26"), QStringLiteral("6.4.2"),
            QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)), {}, QStringLiteral("03:04:05  x"),
            {QStringLiteral("03:04:05.120 tessa.capture warning: VIDIOC_STREAMON: EBUSY")});
        QVERIFY(
            text.endsWith(QStringLiteral("Камеры системы:\n\n03:04:05  x\n"
                                         "\nТехнические подробности:\n"
                                         "03:04:05.120 tessa.capture warning: "
                                         "VIDIOC_STREAMON: EBUSY\n")));
    }

    void userFileNames() {
        const QDateTime when(QDate(2026, 12, 31), QTime(23, 59, 58, 7));
        // The milliseconds are padded to three digits: 7 becomes 007.
        static const QRegularExpression shape(
            QStringLiteral("^Tessa-20261231-235958-007-[0-9a-f]{8}\\.png$"));
        QSet<QString> names;
        for (int i = 0; i < 50; ++i) {
            const QString name =
                UserFileName::make(QStringLiteral("Tessa-"), QStringLiteral(".png"), when);
            QVERIFY2(shape.match(name).hasMatch(), qPrintable(name));
            names.insert(name);
        }
        // The time is the same for all 50 names, so only the eight hex digits can tell them apart.
        QCOMPARE(names.size(), 50);  // same millisecond, still distinct
        // The prefix is used as given, with its own closing hyphen.
        QVERIFY(UserFileName::make(QStringLiteral("Tessa-video-"), QStringLiteral(".mp4"), when)
                    .startsWith(QStringLiteral("Tessa-video-20261231-235958-007-")));
    }
};

QTEST_GUILESS_MAIN(TestReport)
#include "tst_report.moc"
