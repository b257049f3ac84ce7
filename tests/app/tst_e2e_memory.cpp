// What the program remembers per camera, on the virtual microscope with a webcam beside it: the
// chosen image mode across list changes, re-plugs and restarts, a stored mode that is gone, and
// a manual white balance that Qt would switch back to automatic at every start.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QSlider>
#include <QTest>

#include "app/camera_identity.h"
#include "app/platform_ui.h"
#include "app/settings_dialog.h"
#include "camera_controls/camera_panel.h"
#include "camera_controls/native_camera_controls.h"
#include "e2e_window_support.h"
#include "virtual_microscope/virtual_microscope_control.h"

using VM = VirtualMicroscopeControl;

namespace {

QComboBox* modeList(Window& w) {
    return findByAccessibleName<QComboBox>(&w, QStringLiteral("Режим изображения"));
}
QComboBox* cameraList(Window& w) {
    return findByAccessibleName<QComboBox>(&w, QStringLiteral("USB-камера"));
}

const QString k720 = QStringLiteral("1280 × 720 · 30 к/с · Jpeg");

// The white balance as the device holds it, read through a descriptor of our own.
CameraControl whiteBalance(NativeCameraControls& controls) {
    QString error;
    if (!controls.refresh(&error))
        controls.open(VM::node(), &error);
    for (const CameraControl& c : controls.controls())
        if (c.property == CameraProperty::WhiteBalance)
            return c;
    return {};
}

}  // namespace

class TestE2eMemory : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(VM::available(), "run under tools/virtual-microscope/run"); }
    void init() {
        resetSettings();
        VM::plug();
        VM::plug(VM::Device::Webcam);
        VM::resume();
        VM::resetControls();
    }

    void modeKeptAcrossListChangesAndRestarts() {
        {
            Workbench bench(false);
            Window w(bench);
            w.show();
            QCOMPARE(cameraList(w)->currentData().toByteArray(), VM::node());
            const int mode = modeList(w)->findText(k720);
            QVERIFY(mode > 0);
            modeList(w)->setCurrentIndex(mode);

            // Another camera leaving and coming is a refill, not a choice.
            QVERIFY(VM::unplug(VM::Device::Webcam));
            QTRY_COMPARE(cameraList(w)->count(), 1);
            QVERIFY(VM::plug(VM::Device::Webcam));
            QTRY_COMPARE(cameraList(w)->count(), 2);
            QCOMPARE(modeList(w)->currentText(), k720);

            // The microscope itself re-plugged.
            QVERIFY(VM::unplug());
            QTRY_COMPARE(cameraList(w)->count(), 1);
            QVERIFY(VM::plug());
            QTRY_COMPARE(cameraList(w)->count(), 2);
            QCOMPARE(cameraList(w)->currentData().toByteArray(), VM::node());
            QCOMPARE(modeList(w)->currentText(), k720);

            connectButtonOf(w)->click();
            QVERIFY(waitStreaming(w));
            QCOMPARE(statusOf(w), QStringLiteral("● В эфире · 1280 × 720"));
            // While it streams, the list shows the mode that streams.
            QCOMPARE(modeList(w)->currentText(), k720);
        }
        // A restart: the mode comes back from the settings and is used.
        Workbench bench(true);
        Window w(bench);
        w.show();
        QCOMPARE(modeList(w)->currentText(), k720);
        QVERIFY(waitStreaming(w));
        QCOMPARE(statusOf(w), QStringLiteral("● В эфире · 1280 × 720"));

        // Choosing the automatic entry again forgets the mode.
        connectButtonOf(w)->click();
        modeList(w)->setCurrentIndex(0);
        Workbench againBench(false);
        Window again(againBench);
        QCOMPARE(modeList(again)->currentIndex(), 0);
    }

    // A webcam chosen in the settings becomes the camera used in the microscope's place; choosing
    // the microscope again replaces that choice.
    void choosingACameraReplacesTheAcceptedOne() {
        Workbench bench(false);
        Window w(bench);
        cameraList(w)->setCurrentIndex(cameraList(w)->findData(VM::webcamNode()));
        QCOMPARE(Settings().acceptedCamera(), bench.cameraKey());
        QCOMPARE(Settings().cameraKey(), Settings().acceptedCamera());
        cameraList(w)->setCurrentIndex(cameraList(w)->findData(VM::node()));
        QCOMPARE(Settings().acceptedCamera(), QString());
        QCOMPARE(Settings().cameraKey(), bench.cameraKey());
    }

    void storedModeGoneFallsBackAndSaysSoOnce() {
        // A mode the microscope does not offer, stored for it (by hand, as an older camera's).
        Settings settings;
        {
            Workbench probeBench(false);
            Window probe(probeBench);
            settings.setCameraMode(probeBench.cameraKey(), QStringLiteral("800x600@30 Jpeg"));
        }
        const QString lost =
            QStringLiteral("Сохранённый режим камеры недоступен, выбран автоматический.");
        Workbench bench(true);
        Window w(bench);
        w.show();
        QCOMPARE(modeList(w)->currentIndex(), 0);
        QVERIFY(waitUntil(w, [&] { return noticeOf(w)->text() == lost; }));
        QCOMPARE(statusOf(w), QStringLiteral("● В эфире · 1920 × 1080"));
        QVERIFY(journalOf(w).contains(lost));

        // Once: the next connection gets the usual ready notice.
        connectButtonOf(w)->click();
        connectButtonOf(w)->click();
        QVERIFY(waitUntil(w, [&] {
            return noticeOf(w)->text() ==
                   QStringLiteral("Микроскоп готов. Сделайте первое открытие!");
        }));
    }

    void manualWhiteBalanceStaysManual() {
        Workbench bench(true);
        Window w(bench);
        w.show();
        QVERIFY(waitStreaming(w));
        // Qt switched automatic white balance on when it opened the camera.
        NativeCameraControls device;
        QCOMPARE(whiteBalance(device).property, CameraProperty::WhiteBalance);
        QVERIFY(whiteBalance(device).automatic);

        w.findChild<QPushButton*>(QStringLiteral("cameraControlsButton"))->click();
        auto* panel = w.findChild<CameraPanel*>();
        QTRY_VERIFY(panel->findChild<QSlider*>(QStringLiteral("cameraSlider_5")));
        panel->findChild<QPushButton*>(QStringLiteral("moreCameraControls"))->click();
        auto* autoBox = panel->findChild<QCheckBox*>(QStringLiteral("cameraAuto_5"));
        auto* slider = panel->findChild<QSlider*>(QStringLiteral("cameraSlider_5"));
        autoBox->click();  // manual now, at the slider's value
        QTRY_VERIFY(slider->isEnabled());
        slider->setValue(40);  // 2800 + 40 × 10 K
        QTRY_COMPARE(whiteBalance(device).value, 3200);
        QVERIFY(!whiteBalance(device).automatic);

        // Stop and start: Qt turns the automatic mode on again, the program puts the user's
        // setting back once the camera runs.
        connectButtonOf(w)->click();
        connectButtonOf(w)->click();
        QVERIFY(waitStreaming(w));
        QTRY_VERIFY(!whiteBalance(device).automatic);
        QCOMPARE(whiteBalance(device).value, 3200);
        QVERIFY(journalOf(w).contains(QStringLiteral("Сохранённые настройки камеры применены.")));

        // "По умолчанию" returns the device to its defaults and forgets the stored values.
        if (!panel->isVisible())
            w.findChild<QPushButton*>(QStringLiteral("cameraControlsButton"))->click();
        QTRY_VERIFY(
            panel->findChild<QPushButton*>(QStringLiteral("resetCameraControls"))->isEnabled());
        panel->findChild<QPushButton*>(QStringLiteral("resetCameraControls"))->click();
        QVERIFY(whiteBalance(device).automatic);
        QVERIFY(Settings().cameraControls(bench.cameraKey()).isEmpty());
    }
};

int main(int argc, char** argv) {
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QApplication app(argc, argv);
    PlatformUi::configureFonts();
    TestE2eMemory test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_e2e_memory.moc"
