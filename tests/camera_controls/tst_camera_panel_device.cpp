/*
 * Drives a CameraPanel through its child widgets, found by object name, and checks the outcome at
 * two ends: the text and state of the widgets, and the control values read straight from the video
 * device. Controls are reset before a case and the device is plugged back in after it. One case
 * follows changes from widget to device and then back through the reset button; the other pulls
 * the device while the panel is shown and brings it back.
 */
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include "camera_controls/camera_panel.h"
#include "virtual_microscope/virtual_microscope_control.h"

using VM = VirtualMicroscopeControl;

namespace {

// Opens and closes the node on each call, so the reading does not depend on what the panel
// believes. A failed open or read gives -99999, which no check here expects, so it surfaces as a
// mismatch.
int deviceValue(quint32 id) {
    const int fd = ::open(VM::node().constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    v4l2_control c{};
    c.id = id;
    const int rc = fd >= 0 ? ::ioctl(fd, VIDIOC_G_CTRL, &c) : -1;
    if (fd >= 0)
        ::close(fd);
    return rc == 0 ? c.value : -99999;
}

}  // namespace

// The panel on its real backend and the virtual microscope: what the user does reaches the
// device, and the device's state comes back to the panel.
class TestCameraPanelDevice : public QObject {
    Q_OBJECT

private slots:
    void init() { QVERIFY(VM::resetControls()); }
    void cleanup() { VM::plug(); }
    void sliderReachesTheDeviceAndResetRestores();
    void unplugWhileShown();
};

void TestCameraPanelDevice::sliderReachesTheDeviceAndResetRestores() {
    QWidget image;
    image.resize(1000, 700);
    auto* panel = new CameraPanel(&image);
    panel->setDevice(VM::node(), QStringLiteral("USB Microscope"));
    image.show();
    panel->show();

    auto* status = panel->findChild<QLabel*>(QStringLiteral("cameraControlsStatus"));
    QCOMPARE(status->text(),
             QStringLiteral("USB Microscope. Изменения сразу видны на изображении."));
    QVERIFY(panel->findChild<QPushButton*>(QStringLiteral("moreCameraControls"))->isVisible());
    for (int p = 0; p < 11; ++p)
        QVERIFY(panel->findChild<QSlider*>(QStringLiteral("cameraSlider_%1").arg(p)));

    // Anti-flicker: a list of its entries, written to the device and shown as it holds it.
    auto* flicker = panel->findChild<QComboBox*>(QStringLiteral("cameraMenu_11"));
    QVERIFY(flicker);
    QCOMPARE(flicker->currentText(), QStringLiteral("50 Гц"));
    // Emitting the signal does not move the combo box's current entry, so the text check below
    // passes only if the panel itself selects the entry.
    flicker->activated(flicker->findText(QStringLiteral("60 Гц")));
    QTRY_COMPARE(deviceValue(V4L2_CID_POWER_LINE_FREQUENCY), 2);
    QCOMPARE(flicker->currentText(), QStringLiteral("60 Гц"));

    auto* brightness = panel->findChild<QSlider*>(QStringLiteral("cameraSlider_0"));
    const int defaultBrightness = deviceValue(V4L2_CID_BRIGHTNESS);
    // The slider counts positions from zero: on a -64..64 range its maximum, position 128, stands
    // for device value 64.
    brightness->setValue(brightness->maximum());
    QTRY_COMPARE(deviceValue(V4L2_CID_BRIGHTNESS), 64);
    QCOMPARE(status->text(), QStringLiteral("Изменение применено к изображению, фото и видео."));

    // Exposure set by hand, then everything back to the camera's defaults.
    auto* exposure = panel->findChild<QSlider*>(QStringLiteral("cameraSlider_7"));
    QVERIFY(!exposure->isEnabled());  // automatic at first
    panel->findChild<QAbstractButton*>(QStringLiteral("cameraAuto_7"))->click();
    // Compared without waiting, unlike the slider's write above: the mode must have reached the
    // device by the time click() returns.
    QCOMPARE(deviceValue(V4L2_CID_EXPOSURE_AUTO), int(V4L2_EXPOSURE_MANUAL));
    QVERIFY(exposure->isEnabled());

    panel->findChild<QPushButton*>(QStringLiteral("resetCameraControls"))->click();
    QCOMPARE(status->text(), QStringLiteral("Восстановлены значения камеры по умолчанию."));
    QCOMPARE(deviceValue(V4L2_CID_BRIGHTNESS), defaultBrightness);
    QCOMPARE(brightness->value(), defaultBrightness + 64);  // position on the -64..64 range
    QCOMPARE(deviceValue(V4L2_CID_EXPOSURE_AUTO), int(V4L2_EXPOSURE_APERTURE_PRIORITY));
    QVERIFY(!exposure->isEnabled());
    QCOMPARE(deviceValue(V4L2_CID_POWER_LINE_FREQUENCY), 1);
    QCOMPARE(flicker->currentText(), QStringLiteral("50 Гц"));
}

void TestCameraPanelDevice::unplugWhileShown() {
    QWidget image;
    image.resize(800, 600);
    auto* panel = new CameraPanel(&image);
    panel->setDevice(VM::node(), QStringLiteral("USB Microscope"));
    image.show();
    panel->show();
    QVERIFY(panel->findChild<QSlider*>(QStringLiteral("cameraSlider_0")));

    QVERIFY(VM::unplug());
    // Called directly, so the case does not wait for a timer to notice the loss.
    panel->periodicRefresh();
    QCOMPARE(panel->findChild<QLabel*>(QStringLiteral("cameraControlsStatus"))->text(),
             QStringLiteral("Микроскоп отключён. Подключите его и начните просмотр снова."));
    QVERIFY(!panel->findChild<QSlider*>(QStringLiteral("cameraSlider_0")));

    // Plugged back in: the next showing opens the camera afresh.
    QVERIFY(VM::plug());
    // Showing a widget that is already visible does nothing, so it has to be hidden first for a
    // new showing to happen.
    panel->hide();
    panel->show();
    QVERIFY(panel->findChild<QSlider*>(QStringLiteral("cameraSlider_0")));
}

QTEST_MAIN(TestCameraPanelDevice)
#include "tst_camera_panel_device.moc"
