// A microscope that offers only raw YUYV modes: no automatic choice, the backend's own mode.
#include <QCameraDevice>
#include <QCameraFormat>
#include <QGuiApplication>
#include <QMediaDevices>
#include <QtTest>

#include "capture/capture.h"
#include "virtual_microscope/virtual_microscope_control.h"

class TestCaptureE2eRaw : public QObject {
    Q_OBJECT
private slots:
    void rawOnlyDeviceStartsInTheDefaultMode() {
        QVERIFY2(VirtualMicroscopeControl::available(), "run under tools/virtual-microscope/run");
        QCameraDevice device;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const QCameraDevice& camera : QMediaDevices::videoInputs())
                    if (camera.id() == VirtualMicroscopeControl::node())
                        device = camera;
                return !device.isNull();
            }(),
            5000);
        QVERIFY(Capture::preferredUsbFormat(device).isNull());
        Capture capture;
        QVERIFY(capture.startUsb(device, QCameraFormat()));
        QTRY_VERIFY_WITH_TIMEOUT(capture.isLive(), 15000);
        QCOMPARE(capture.latestFrame().size(), QSize(800, 600));
    }
};

int main(int argc, char** argv) {
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QGuiApplication app(argc, argv);
    TestCaptureE2eRaw test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_capture_e2e_raw.moc"
