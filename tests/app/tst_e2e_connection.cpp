// The connection flow against the virtual microscope, with a webcam listed before it: automatic
// connection, unplugging and plugging, stopping by hand, the camera check, stalls and a camera
// that cannot be opened.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include "app/platform_ui.h"
#include "app/window.h"
#include "auto_start_wait.h"
#include "camera_controls/camera_panel.h"
#include "capture/preview.h"
#include "help/connection_guide.h"
#include "virtual_microscope/virtual_microscope_control.h"
#include "window_test_support.h"

using VM = VirtualMicroscopeControl;

class TestE2eConnection : public QObject {
    Q_OBJECT

private:
    QElapsedTimer steady;
    qint64 offset = 0;  // added to the capture's clock, to reach its deadlines at once

    const QString ready = QStringLiteral("Микроскоп готов. Сделайте первое открытие!");

    QLabel* notice(Window& w) {
        return findByAccessibleName<QLabel>(&w, QStringLiteral("Сообщение приложения"));
    }
    QString status(Window& w) { return w.findChild<QLabel*>(QStringLiteral("status"))->text(); }
    QPushButton* connectButton(Window& w) {
        return w.findChild<QPushButton*>(QStringLiteral("connectButton"));
    }
    QComboBox* cameraList(Window& w) {
        return findByAccessibleName<QComboBox>(&w, QStringLiteral("USB-камера"));
    }

    void drive(Window& w) {
        w.liveCapture().setClock([this] { return steady.elapsed() + offset; });
    }
    // Up and running with the microscope, by the automatic connection.
    bool waitLive(Window& w, int timeout = 15000) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeout) {
            if (notice(w)->text() == ready && status(w).startsWith(QStringLiteral("● В эфире · ")))
                return true;
            QTest::qWait(20);
        }
        qWarning().noquote() << "notice:" << notice(w)->text() << "status:" << status(w)
                             << "journal:\n"
                             << w.findChild<QPlainTextEdit*>()->toPlainText();
        return false;
    }

private slots:
    void initTestCase() {
        QVERIFY2(VM::available(), "run under tools/virtual-microscope/run --webcam-first");
        QVERIFY(!VM::webcamNode().isEmpty());
        steady.start();
    }
    void init() {
        resetSettings();
        VM::plug();
        VM::plug(VM::Device::Webcam);
        VM::resume();
        VM::setBusy(false);
    }

    void connectsByItselfToTheMicroscope() {
        Workbench bench(true);
        Window w(bench);
        drive(w);
        w.show();
        QCOMPARE(cameraList(w)->itemText(cameraList(w)->currentIndex()),
                 QStringLiteral("USB Microscope"));
        QCOMPARE(cameraList(w)->currentData().toByteArray(), VM::node());
        QCOMPARE(cameraList(w)->findData(VM::webcamNode()), 0);  // listed first, not chosen
        QVERIFY(waitLive(w));
        QCOMPARE(status(w), QStringLiteral("● В эфире · 1920 × 1080"));
        QCOMPARE(w.findChild<QStackedWidget*>()->currentWidget(), w.findChild<Preview*>());
        for (const char* name :
             {"primary", "recordVideo", "measureButton", "cameraControlsButton", "identify"})
            QVERIFY2(w.findChild<QWidget*>(QLatin1String(name))->isEnabled(), name);
        QCOMPARE(connectButton(w)->text(), QStringLiteral("Остановить просмотр"));
        QVERIFY(cameraList(w)->isEnabled());  // another choice restarts the view
        QCOMPARE(appSettings().value(QStringLiteral("cameraId")).toByteArray(), VM::node());
        QCOMPARE(w.findChild<QLabel*>(QStringLiteral("heading"))->text(),
                 QStringLiteral("Всё готово"));

        // The camera panel floats over the live image while "Камера" is checked.
        auto* cameraButton = w.findChild<QPushButton*>(QStringLiteral("cameraControlsButton"));
        auto* panel = w.findChild<CameraPanel*>();
        QVERIFY(panel && panel->parentWidget() == w.findChild<Preview*>());
        cameraButton->click();
        QVERIFY(panel->isVisible());
        cameraButton->click();
        QVERIFY(!panel->isVisible());
        cameraButton->click();
        panel->hide();
        emit panel->dismissed();  // its own close button
        QVERIFY(!cameraButton->isChecked());
        // Going back to the guide takes the panel away too.
        cameraButton->click();
        findByAccessibleName<QPushButton>(&w, QStringLiteral("Переключить подсказки подключения"))
            ->click();
        QVERIFY(!cameraButton->isChecked());
        QVERIFY(!panel->isVisible());
    }

    // Without the check box, or in a window that may not connect on its own, the microscope is
    // found but not started.
    void noAutomaticConnectionWhenNotWanted() {
        appSettings().setValue(QStringLiteral("autoUsb"), false);
        appSettings().sync();
        {
            Workbench bench(true);
            QSignalSpy decided(&bench, &Workbench::autoConnectDecided);
            Window w(bench);
            w.show();
            QCOMPARE(nextAutoStart(decided), std::optional(Workbench::AutoStart::Disabled));
            QVERIFY(!w.liveCapture().isRunning());
            QCOMPARE(w.findChild<QLabel*>(QStringLiteral("heading"))->text(),
                     QStringLiteral("Микроскоп найден"));
            QVERIFY(connectButton(w)->isEnabled());
        }
        resetSettings();
        Workbench bench(false);
        QSignalSpy decided(&bench, &Workbench::autoConnectDecided);
        Window w(bench);
        w.show();
        QCOMPARE(nextAutoStart(decided), std::optional(Workbench::AutoStart::Disabled));
        QVERIFY(!w.liveCapture().isRunning());
        QVERIFY(VM::unplug());
        QTRY_COMPARE(cameraList(w)->count(), 1);
        QVERIFY(VM::plug());
        QTRY_COMPARE(cameraList(w)->count(), 2);
        // Any decision of the unplug came before; the one of the plug is still to come.
        decided.clear();
        QCOMPARE(nextAutoStart(decided), std::optional(Workbench::AutoStart::Disabled));
        QVERIFY(!w.liveCapture().isRunning());
    }

    // A stored camera that is not plugged in gives way to the microscope, and the refill does
    // not overwrite the user's stored choice.
    void storedCameraAbsent() {
        appSettings().setValue(QStringLiteral("cameraId"), QByteArray("/dev/video-gone"));
        appSettings().sync();
        Workbench bench(false);
        Window w(bench);
        QCOMPARE(cameraList(w)->currentData().toByteArray(), VM::node());
        QCOMPARE(w.findChild<QLabel*>(QStringLiteral("heading"))->text(),
                 QStringLiteral("Микроскоп найден"));
        QVERIFY(connectButton(w)->isEnabled());
        QCOMPARE(QSettings(QStringLiteral("Bravik"), QStringLiteral("LabTessa"))
                     .value(QStringLiteral("cameraId"))
                     .toByteArray(),
                 QByteArray("/dev/video-gone"));
    }

    void unplugAndPlugBack() {
        Workbench bench(true);
        Window w(bench);
        drive(w);
        w.show();
        QVERIFY(waitLive(w));
        QVERIFY(VM::unplug());
        QTRY_COMPARE(notice(w)->text(),
                     QStringLiteral("Кабель отключён. Подключите микроскоп снова."));
        QVERIFY(!w.liveCapture().isRunning());
        QCOMPARE(w.findChild<QStackedWidget*>()->currentWidget(), w.findChild<ConnectionGuide*>());
        QCOMPARE(status(w), QStringLiteral("Ожидаем микроскоп"));
        // Only the webcam is left and it is not ours: nothing is selected, and the card offers
        // it rather than asking for a cable that is plugged in.
        QCOMPARE(cameraList(w)->count(), 1);
        QCOMPARE(cameraList(w)->currentIndex(), -1);
        QCOMPARE(w.findChild<QLabel*>(QStringLiteral("heading"))->text(),
                 QStringLiteral("Найдена другая камера"));
        QVERIFY(connectButton(w)->isEnabled());
        QCOMPARE(connectButton(w)->text(), QStringLiteral("Использовать эту камеру"));
        const QString journal = w.findChild<QPlainTextEdit*>()->toPlainText();
        QVERIFY2(journal.contains(QStringLiteral("Камера отключена: USB Microscope")),
                 qPrintable(journal));

        QVERIFY(VM::plug());
        QVERIFY(waitLive(w));
        QCOMPARE(cameraList(w)->currentData().toByteArray(), VM::node());
        QVERIFY(w.findChild<QPlainTextEdit*>()->toPlainText().contains(
            QStringLiteral("Камера подключена: USB Microscope")));
    }

    void stoppedByHandStaysStoppedUntilReplugged() {
        Workbench bench(true);
        QSignalSpy decided(&bench, &Workbench::autoConnectDecided);
        Window w(bench);
        drive(w);
        w.show();
        QVERIFY(waitLive(w));
        connectButton(w)->click();
        QCOMPARE(notice(w)->text(),
                 QStringLiteral("Просмотр остановлен. Можно подключиться снова."));
        QVERIFY(!w.liveCapture().isRunning());
        QCOMPARE(connectButton(w)->text(), QStringLiteral("Начать просмотр"));
        QCOMPARE(w.findChild<QLabel*>(QStringLiteral("heading"))->text(),
                 QStringLiteral("Микроскоп найден"));

        // Another camera coming and going is not the microscope coming back.
        QVERIFY(VM::unplug(VM::Device::Webcam));
        QTRY_COMPARE(cameraList(w)->count(), 1);
        QVERIFY(VM::plug(VM::Device::Webcam));
        QTRY_COMPARE(cameraList(w)->count(), 2);
        decided.clear();
        QCOMPARE(nextAutoStart(decided), std::optional(Workbench::AutoStart::AlreadyDecided));
        QVERIFY(!w.liveCapture().isRunning());

        QVERIFY(VM::unplug());
        QTRY_COMPARE(cameraList(w)->count(), 1);
        QVERIFY(VM::plug());
        QVERIFY(waitLive(w));
    }

    void cameraCheckStopsAndEscapeResumes() {
        Workbench bench(true);
        QSignalSpy decided(&bench, &Workbench::autoConnectDecided);
        Window w(bench);
        drive(w);
        w.show();
        QVERIFY(waitLive(w));
        w.findChild<QPushButton*>(QStringLiteral("firstCameraSettings"))->click();
        auto* dialog = w.findChild<QDialog*>();
        QVERIFY(dialog->isVisible());
        QVERIFY(!w.liveCapture().isRunning());
        // The ready notice from before no longer holds.
        QCOMPARE(notice(w)->text(),
                 QStringLiteral("Просмотр остановлен на время проверки камеры."));
        QVERIFY(w.findChild<QPlainTextEdit*>()->toPlainText().contains(
            QStringLiteral("Проверка камеры: просмотр остановлен.")));
        QVERIFY(cameraList(w)->isEnabled());
        QCOMPARE(cameraList(w)->currentData().toByteArray(), VM::node());
        // No automatic connection while the check is open, even on a list change.
        QVERIFY(VM::unplug(VM::Device::Webcam));
        QTRY_COMPARE(cameraList(w)->count(), 1);
        QVERIFY(VM::plug(VM::Device::Webcam));
        QTRY_COMPARE(cameraList(w)->count(), 2);
        decided.clear();
        QCOMPARE(nextAutoStart(decided), std::optional(Workbench::AutoStart::CheckOpen));
        QVERIFY(!w.liveCapture().isRunning());
        QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(!dialog->isVisible());
        notice(w)->clear();
        QVERIFY(waitLive(w));

        // "Готово" connects to what is selected now, the webcam.
        w.findChild<QPushButton*>(QStringLiteral("firstCameraSettings"))->click();
        cameraList(w)->setCurrentIndex(cameraList(w)->findData(VM::webcamNode()));
        QCOMPARE(appSettings().value(QStringLiteral("cameraId")).toByteArray(), VM::webcamNode());
        findByText<QPushButton>(dialog, QStringLiteral("Готово"))->click();
        notice(w)->clear();
        QVERIFY(waitLive(w));
        QCOMPARE(status(w), QStringLiteral("● В эфире · 1280 × 720"));
    }

    // The mode list shows the camera's modes after "Автоматически — рекомендуется"; the one
    // chosen is used at the next connection.
    void chosenModeIsUsed() {
        Workbench bench(false);
        Window w(bench);
        drive(w);
        w.show();
        w.findChild<QPushButton*>(QStringLiteral("firstCameraSettings"))->click();
        auto* modes = findByAccessibleName<QComboBox>(&w, QStringLiteral("Режим изображения"));
        QCOMPARE(modes->itemText(0), QStringLiteral("Автоматически — рекомендуется"));
        const int mode = modes->findText(QStringLiteral("1280 × 720 · 30 к/с · Jpeg"));
        QVERIFY(mode > 0);
        QVERIFY(modes->findText(QStringLiteral("640 × 480 · 30 к/с · YUYV")) > 0);
        modes->setCurrentIndex(mode);
        findByText<QPushButton>(w.findChild<QDialog*>(), QStringLiteral("Готово"))->click();
        QVERIFY(waitLive(w));
        QCOMPARE(status(w), QStringLiteral("● В эфире · 1280 × 720"));
    }

    void stallEndsTheSession() {
        Workbench bench(true);
        Window w(bench);
        drive(w);
        w.show();
        QVERIFY(waitLive(w));
        QVERIFY(VM::stall());
        QTest::qWait(300);  // the frames in flight arrive
        offset += 11000;
        w.liveCapture().checkWatchdog();
        // The camera is still there: the notice says that the program tries again, and how.
        QVERIFY2(notice(w)->text().startsWith(QStringLiteral(
                     "Нет кадров от камеры. Пробуем подключиться снова… Попытка 1 из 6 через 5 с, "
                     "всего около 2 мин.")),
                 qPrintable(notice(w)->text()));
        QCOMPARE(notice(w)->styleSheet(), QStringLiteral("color:#b42840;"));
        QCOMPARE(w.findChild<QLabel*>(QStringLiteral("status"))->text(),
                 QStringLiteral("Пробуем снова…"));
        QCOMPARE(w.findChild<QStackedWidget*>()->currentWidget(), w.findChild<ConnectionGuide*>());
        QVERIFY(!w.liveCapture().isRunning());
        QCOMPARE(connectButton(w)->text(), QStringLiteral("Начать просмотр"));

        // A new session on a new camera object works once frames flow again. (The ended
        // session's camera holds the device until the event loop has deleted it.)
        QVERIFY(VM::resume());
        QTest::qWait(100);
        connectButton(w)->click();
        QVERIFY(waitLive(w));
    }

    void busyCameraGivesTheOpenFailure() {
        QVERIFY(VM::setBusy(true));
        Workbench bench(false);
        Window w(bench);
        drive(w);
        w.show();
        connectButton(w)->click();
        const QString failure = QStringLiteral(
            "Камера занята другой программой: закройте её. Пробуем подключиться снова… Попытка 1 "
            "из 6 через 5 с, всего около 2 мин.");
        const QString problem = QStringLiteral(
            "Не удалось открыть микроскоп. Закройте другие программы камеры и попробуйте снова.");
        // Qt reports the refusal as a camera error, or sends nothing and the 15 s rule ends it.
        QElapsedTimer t;
        t.start();
        while (notice(w)->text() != failure && t.elapsed() < 2000)
            QTest::qWait(20);
        if (notice(w)->text() != failure) {
            offset += 16000;
            w.liveCapture().checkWatchdog();
        }
        QCOMPARE(notice(w)->text(), failure);
        auto* guide = w.findChild<ConnectionGuide*>();
        QCOMPARE(guide->currentStep(), 2);
        QCOMPARE(guide->problemText(), problem);
        QCOMPARE(w.findChild<QStackedWidget*>()->currentWidget(), guide);
        QVERIFY(!w.liveCapture().isRunning());
        QVERIFY(VM::setBusy(false));
    }
};

int main(int argc, char** argv) {
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QApplication app(argc, argv);
    PlatformUi::configureFonts();
    TestE2eConnection test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_e2e_connection.moc"
