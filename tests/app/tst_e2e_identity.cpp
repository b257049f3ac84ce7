// How the program knows a camera again, on the virtual microscope's sysfs identity: re-plugged
// into another port or under another node it is the same camera (its mode and image parameters
// come back, and it connects again); a serial, or without one the port, tells two cameras of the
// same kind apart; and the plain node an earlier version stored still selects its camera.
//
// The run's webcam carries the microscope's card name, so that with the microscope's USB ids and
// serial it becomes a second camera of the same kind, or the microscope itself on another node.
#include <QApplication>
#include <QCameraDevice>
#include <QComboBox>
#include <QElapsedTimer>
#include <QMediaDevices>
#include <QSlider>
#include <QTest>
#include <climits>

#include "app/camera_identity.h"
#include "app/platform_ui.h"
#include "app/settings.h"
#include "app/settings_dialog.h"
#include "camera_controls/camera_panel.h"
#include "camera_controls/native_camera_controls.h"
#include "e2e_window_support.h"
#include "virtual_microscope/virtual_microscope_control.h"

using VM = VirtualMicroscopeControl;

namespace {

const QString k720 = QStringLiteral("1280 × 720 · 30 к/с · Jpeg");
const QString k480 = QStringLiteral("640 × 480 · 30 к/с · Jpeg");
const QString kMicroscopeSerial = QStringLiteral("VM-MS-0001");

QComboBox* modeList(Window& w) {
    return findByAccessibleName<QComboBox>(&w, QStringLiteral("Режим изображения"));
}
QComboBox* cameraList(Window& w) {
    return findByAccessibleName<QComboBox>(&w, QStringLiteral("USB-камера"));
}
QByteArray selectedNode(Window& w) {
    return cameraList(w)->currentData().toByteArray();
}
void select(Window& w, const QByteArray& node) {
    cameraList(w)->setCurrentIndex(cameraList(w)->findData(node));
}

// The brightness the device holds, through a descriptor of our own; INT_MIN when unreadable.
int brightnessOn(const QByteArray& node) {
    NativeCameraControls controls;
    QString error;
    if (!controls.open(node, &error))
        return INT_MIN;
    for (const CameraControl& c : controls.controls())
        if (c.property == CameraProperty::Brightness)
            return c.value;
    return INT_MIN;
}

// Waits until Qt's camera list holds exactly these of the run's nodes: it learns of a plug or an
// unplug through the event loop, and a window built before then would start from the old list.
bool qtLists(const QList<QByteArray>& nodes) {
    QElapsedTimer t;
    t.start();
    QList<QByteArray> ours;
    while (t.elapsed() < 10000) {
        ours.clear();
        for (const QCameraDevice& c : QMediaDevices::videoInputs())
            if (c.id() == VM::node() || c.id() == VM::webcamNode())
                ours.append(c.id());
        if (ours == nodes)
            return true;
        QTest::qWait(20);
    }
    qWarning() << "Qt lists" << ours << "instead of" << nodes;
    return false;
}

// A new USB identity, laid while the device is unplugged so that two devices never share a port.
bool setIdentity(VM::Device device, const QByteArray& usbId, const QByteArray& serial,
                 const QByteArray& port) {
    return VM::unplug(device) && VM::setUsbId(usbId, device) && VM::setSerial(serial, device) &&
           VM::setPort(port, device);
}

// Streaming the microscope at 1280 × 720 with brightness 10 set in the camera panel.
bool setUpMicroscope(Window& w) {
    if (!waitStreaming(w) || selectedNode(w) != VM::node())
        return false;
    connectButtonOf(w)->click();
    modeList(w)->setCurrentIndex(modeList(w)->findText(k720));
    connectButtonOf(w)->click();
    if (!waitUntil(w, [&] { return statusOf(w) == QStringLiteral("● В эфире · 1280 × 720"); }))
        return false;
    w.findChild<QPushButton*>(QStringLiteral("cameraControlsButton"))->click();
    QSlider* slider = nullptr;
    if (!waitUntil(w, [&] {
            slider =
                w.findChild<CameraPanel*>()->findChild<QSlider*>(QStringLiteral("cameraSlider_0"));
            return slider && slider->isEnabled();
        }))
        return false;
    slider->setValue(74);  // −64 + 74
    return waitUntil(w, [] { return brightnessOn(VM::node()) == 10; });
}

}  // namespace

class TestE2eIdentity : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY2(VM::available(), "run under tools/virtual-microscope/run");
        QVERIFY2(VM::hasSysfs(), "no sysfs view: the launcher needs a private mount namespace");
        QVERIFY(!VM::webcamNode().isEmpty());
    }

    // Every test starts with the microscope and the webcam as the launcher made them.
    void init() {
        resetSettings();
        QVERIFY(
            setIdentity(VM::Device::Microscope, "055e:a182", kMicroscopeSerial.toLatin1(), "1-2"));
        QVERIFY(setIdentity(VM::Device::Webcam, "046d:0825", "VM-WC-0001", "1-3"));
        QVERIFY(VM::plug());
        QVERIFY(VM::plug(VM::Device::Webcam));
        QVERIFY(VM::resetControls());
        QVERIFY(VM::resetControls(VM::Device::Webcam));
        QVERIFY(qtLists({VM::node(), VM::webcamNode()}));
    }

    void replugIntoAnotherPort_data() {
        QTest::addColumn<QByteArray>("serial");
        QTest::newRow("with a serial") << kMicroscopeSerial.toLatin1();
        QTest::newRow("without a serial") << QByteArray("-");
    }
    void replugIntoAnotherPort() {
        QFETCH(QByteArray, serial);
        // Alone: with the run's webcam, named like a microscope, the program would move on to it.
        QVERIFY(VM::unplug(VM::Device::Webcam));
        QVERIFY(VM::unplug());
        QVERIFY(VM::setSerial(serial));
        QVERIFY(VM::plug());
        QVERIFY(qtLists({VM::node()}));
        Workbench bench(true);
        Window w(bench);
        w.show();
        QVERIFY(setUpMicroscope(w));

        // Pulled and plugged into a port behind a hub; the camera forgot its settings meanwhile,
        // as one without power does.
        QVERIFY(VM::unplug());
        QVERIFY(waitUntil(w, [&] { return cameraList(w)->count() == 0; }));
        QVERIFY(VM::resetControls());
        QVERIFY(VM::setPort("3-1.4"));
        QVERIFY(VM::plug());
        CameraRecord record{VM::node(), {}, {}};
        QVERIFY(CameraIdentity::readUsb(PlatformUi::sysfsRootDefault(), &record));
        QCOMPARE(record.usbPort, QStringLiteral("3-1.4"));

        QVERIFY(waitUntil(w, [&] { return cameraList(w)->count() == 1; }));
        QCOMPARE(selectedNode(w), VM::node());
        QCOMPARE(modeList(w)->currentText(), k720);
        // Connected again without a click, in the stored mode, with the stored brightness.
        QVERIFY(
            waitUntil(w, [&] { return statusOf(w) == QStringLiteral("● В эфире · 1280 × 720"); }));
        QVERIFY(waitUntil(w, [] { return brightnessOn(VM::node()) == 10; }));
    }

    // The microscope comes back on the webcam's node: the node number is no part of its identity.
    void replugUnderAnotherNode() {
        Workbench bench(true);
        Window w(bench);
        w.show();
        QVERIFY(setUpMicroscope(w));

        QVERIFY(setIdentity(VM::Device::Webcam, "055e:a182", kMicroscopeSerial.toLatin1(), "1-5"));
        QVERIFY(VM::unplug());
        QVERIFY(waitUntil(w, [&] { return cameraList(w)->count() == 0; }));
        QVERIFY(VM::plug(VM::Device::Webcam));

        QVERIFY(waitUntil(w, [&] { return cameraList(w)->count() == 1; }));
        QCOMPARE(selectedNode(w), VM::webcamNode());
        QCOMPARE(modeList(w)->currentText(), k720);
        QVERIFY(
            waitUntil(w, [&] { return statusOf(w) == QStringLiteral("● В эфире · 1280 × 720"); }));
        QVERIFY(waitUntil(w, [] { return brightnessOn(VM::webcamNode()) == 10; }));
    }

    // Two cameras of one kind (USB ids and card name), each with a mode of its own: a serial tells
    // them apart wherever they are plugged in; without one, the port they hang on does.
    void twinsToldApart_data() {
        QTest::addColumn<QByteArray>("microscopeSerial");
        QTest::addColumn<QByteArray>("twinSerial");
        // The mode the microscope's node shows once the two have swapped ports.
        QTest::addColumn<QString>("afterSwap");
        QTest::newRow("by serial")
            << kMicroscopeSerial.toLatin1() << QByteArray("VM-MS-0002") << k720;
        QTest::newRow("by port") << QByteArray("-") << QByteArray("-") << k480;
    }
    void twinsToldApart() {
        QFETCH(QByteArray, microscopeSerial);
        QFETCH(QByteArray, twinSerial);
        QFETCH(QString, afterSwap);
        QVERIFY(VM::unplug());
        QVERIFY(VM::setSerial(microscopeSerial));
        QVERIFY(setIdentity(VM::Device::Webcam, "055e:a182", twinSerial, "1-3"));
        QVERIFY(VM::plug());
        QVERIFY(VM::plug(VM::Device::Webcam));
        const QByteArray twin = VM::webcamNode();
        QVERIFY(qtLists({VM::node(), twin}));

        QString microscopeKey;
        {
            Workbench bench(false);
            Window w(bench);
            QCOMPARE(cameraList(w)->count(), 2);
            QCOMPARE(selectedNode(w), VM::node());
            microscopeKey = bench.cameraKey();
            modeList(w)->setCurrentIndex(modeList(w)->findText(k720));
            select(w, twin);
            QVERIFY(bench.cameraKey() != microscopeKey);
            QCOMPARE(modeList(w)->currentIndex(), 0);
            modeList(w)->setCurrentIndex(modeList(w)->findText(k480));
            select(w, VM::node());
            QCOMPARE(modeList(w)->currentText(), k720);
            select(w, twin);
            QCOMPARE(modeList(w)->currentText(), k480);
        }
        // A restart selects the camera chosen last, though both are recognised and the
        // microscope comes first.
        Workbench bench(false);
        Window w(bench);
        w.show();
        QCOMPARE(selectedNode(w), twin);
        QCOMPARE(modeList(w)->currentText(), k480);

        // One of them leaving changes nothing for the other.
        select(w, VM::node());
        QVERIFY(VM::unplug(VM::Device::Webcam));
        QVERIFY(waitUntil(w, [&] { return cameraList(w)->count() == 1; }));
        QCOMPARE(selectedNode(w), VM::node());
        QCOMPARE(modeList(w)->currentText(), k720);
        QVERIFY(VM::plug(VM::Device::Webcam));
        QVERIFY(waitUntil(w, [&] { return cameraList(w)->count() == 2; }));
        QCOMPARE(modeList(w)->currentText(), k720);
        select(w, twin);
        QCOMPARE(modeList(w)->currentText(), k480);

        // The two swap ports.
        QVERIFY(VM::unplug(VM::Device::Webcam));
        QVERIFY(VM::unplug());
        QVERIFY(waitUntil(w, [&] { return cameraList(w)->count() == 0; }));
        QVERIFY(VM::setPort("1-2", VM::Device::Webcam));
        QVERIFY(VM::setPort("1-3"));
        QVERIFY(VM::plug());
        QVERIFY(VM::plug(VM::Device::Webcam));
        QVERIFY(waitUntil(w, [&] { return cameraList(w)->count() == 2; }));
        select(w, VM::node());
        QCOMPARE(modeList(w)->currentText(), afterSwap);
    }

    // An earlier version stored only the node of the camera last used.
    void storedNodeOfAnEarlierVersion() {
        appSettings().setValue(QStringLiteral("cameraId"), VM::webcamNode());
        appSettings().sync();
        Workbench bench(true);
        Window w(bench);
        w.show();
        // Not the microscope, which comes first and would be chosen with nothing stored.
        QCOMPARE(selectedNode(w), VM::webcamNode());
        QVERIFY(waitStreaming(w));
        // Once connected, the camera is also stored by its identity.
        QCOMPARE(Settings().cameraKey(), bench.cameraKey());
        QVERIFY(Settings().cameraKey().startsWith(QStringLiteral("usb:046d:0825:")));
    }
};

int main(int argc, char** argv) {
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QApplication app(argc, argv);
    PlatformUi::configureFonts();
    TestE2eIdentity test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_e2e_identity.moc"
