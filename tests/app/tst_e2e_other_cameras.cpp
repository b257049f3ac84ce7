// Cameras the program cannot simply take as the microscope, on the virtual microscope: one whose
// card name is not recognised (run with --card), offered and then remembered once chosen; and
// one the user may not open (run with --denied), explained with its fix.
#include <QApplication>
#include <QTest>

#include "app/platform_ui.h"
#include "auto_start_wait.h"
#include "e2e_window_support.h"
#include "virtual_microscope/virtual_microscope_control.h"

using VM = VirtualMicroscopeControl;

class TestE2eOtherCameras : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(VM::available(), "run under tools/virtual-microscope/run"); }
    void init() { resetSettings(); }

    void unrecognisedCameraIsOfferedAndRemembered() {
#ifdef TESSA_DENIED_RUN
        QSKIP("run with --card");
#endif
        {
            Workbench bench(true);
            QSignalSpy decided(&bench, &Workbench::autoConnectDecided);
            Window w(bench);
            w.show();
            QCOMPARE(nextAutoStart(decided), std::optional(Workbench::AutoStart::NotRecognised));
            QVERIFY(!w.liveCapture().isRunning());
            QCOMPARE(headingOf(w), QStringLiteral("Найдена другая камера"));
            QCOMPARE(w.findChild<QLabel*>(QStringLiteral("body"))->text().isEmpty(), false);
            QCOMPARE(connectButtonOf(w)->text(), QStringLiteral("Использовать эту камеру"));
            QVERIFY(connectButtonOf(w)->isEnabled());
            connectButtonOf(w)->click();
            QVERIFY(waitStreaming(w));
            // A camera, not the microscope, as far as the card can tell.
            QVERIFY(findByText<QLabel>(&w, QStringLiteral("Камера подключена кабелем. Можно делать "
                                                          "фото и искать похожие изображения.")));
            QVERIFY(journalOf(w).contains(QStringLiteral("вместо микроскопа")));
        }
        // Chosen once: the next start connects to it by itself.
        Workbench bench(true);
        Window w(bench);
        w.show();
        QVERIFY(waitStreaming(w));
    }

    void deniedCameraIsExplained() {
#ifndef TESSA_DENIED_RUN
        QSKIP("run with --denied");
#else
        Workbench bench(true);
        QSignalSpy decided(&bench, &Workbench::autoConnectDecided);
        Window w(bench);
        w.show();
        QCOMPARE(nextAutoStart(decided), std::optional(Workbench::AutoStart::Denied));
        QVERIFY(!w.liveCapture().isRunning());
        QCOMPARE(headingOf(w), QStringLiteral("Нет доступа к камере"));
        QVERIFY(!connectButtonOf(w)->isEnabled());
        const QString notice = noticeOf(w)->text();
        QVERIFY2(notice.contains(QString::fromLocal8Bit(VM::node())) &&
                     notice.contains(QStringLiteral("группу video")),
                 qPrintable(notice));
        QCOMPARE(noticeOf(w)->styleSheet(), QStringLiteral("color:#b42840;"));
        const QString journal = journalOf(w);
        QVERIFY2(journal.contains(QString::fromLocal8Bit(VM::node())) &&
                     journal.contains(QStringLiteral("нет прав доступа к устройству")),
                 qPrintable(journal));
#endif
    }
};

int main(int argc, char** argv) {
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QApplication app(argc, argv);
    PlatformUi::configureFonts();
    TestE2eOtherCameras test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_e2e_other_cameras.moc"
