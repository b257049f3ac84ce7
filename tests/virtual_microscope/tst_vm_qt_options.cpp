// Launcher options as Qt sees them: a chosen set of modes, a card name, and the second camera
// "HD Webcam" listed before the microscope.
#include "virtual_microscope/virtual_microscope_control.h"

#include <QCameraDevice>
#include <QGuiApplication>
#include <QMediaDevices>
#include <QtTest>

// Asks Qt for a fresh list at each call, so it can be polled while an unplug takes effect.
// Requiring the microscope too makes an empty list fail.
static bool onlyMicroscopeListed() {
    bool webcam = false, microscope = false;
    const QList<QCameraDevice> cameras = QMediaDevices::videoInputs();
    for (const QCameraDevice& c : cameras) {
        webcam = webcam || c.id() == VirtualMicroscopeControl::webcamNode();
        microscope = microscope || c.id() == VirtualMicroscopeControl::node();
    }
    return !webcam && microscope;
}

// Expects a run launched with the webcam, the card name "Digital Microscope" and two chosen modes.
// Qt Test runs the slots in declaration order, so the list is checked before the webcam is
// unplugged.
class TstVmQtOptions : public QObject {
    Q_OBJECT

private slots:
    void webcamFirstAndChosenModes() {
        QVERIFY(VirtualMicroscopeControl::available());
        QVERIFY(!VirtualMicroscopeControl::webcamNode().isEmpty());
        QList<QCameraDevice> ours;
        const QList<QCameraDevice> cameras = QMediaDevices::videoInputs();
        // Other cameras may be listed as well; filtering keeps Qt's order, which the checks below
        // rely on.
        for (const QCameraDevice& c : cameras)
            if (c.id() == VirtualMicroscopeControl::node() ||
                c.id() == VirtualMicroscopeControl::webcamNode())
                ours << c;
        // Guards the at(0) and at(1) below.
        QCOMPARE(ours.size(), 2);
        QCOMPARE(ours.at(0).description(), QStringLiteral("HD Webcam"));
        QCOMPARE(ours.at(0).id(), VirtualMicroscopeControl::webcamNode());
        QCOMPARE(ours.at(1).description(), QStringLiteral("Digital Microscope"));
        const QList<QCameraFormat> formats = ours.at(1).videoFormats();
        QCOMPARE(formats.size(), 2);
        // The order of the modes is checked too: YUYV first, then JPEG.
        QCOMPARE(formats.at(0).pixelFormat(), QVideoFrameFormat::Format_YUYV);
        QCOMPARE(formats.at(0).resolution(), QSize(640, 480));
        QCOMPARE(formats.at(1).pixelFormat(), QVideoFrameFormat::Format_Jpeg);
        QCOMPARE(formats.at(1).resolution(), QSize(1280, 720));
    }

    void webcamHasItsOwnFaults() {
        QVERIFY(VirtualMicroscopeControl::unplug(VirtualMicroscopeControl::Device::Webcam));
        // Qt notices the removal with a delay, hence the polling; the webcam is plugged back only
        // once it has left the list.
        QTRY_VERIFY_WITH_TIMEOUT(onlyMicroscopeListed(), 3000);
        QVERIFY(VirtualMicroscopeControl::plug(VirtualMicroscopeControl::Device::Webcam));
    }
};

int main(int argc, char** argv) {
    // Set before anything touches Qt Multimedia, which reads the variable when it loads its
    // backend.
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QGuiApplication app(argc, argv);
    TstVmQtOptions test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_vm_qt_options.moc"
