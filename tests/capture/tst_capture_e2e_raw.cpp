// A microscope that offers only raw YUYV modes: no automatic choice, the backend's own mode.
#include <QCameraDevice>
#include <QCameraFormat>
#include <QGuiApplication>
#include <QMediaDevices>
#include <QtTest>

#include "capture/capture.h"
#include "support/listed_camera.h"
#include "virtual_microscope/virtual_microscope_control.h"

class TestCaptureE2eRaw : public QObject {
    Q_OBJECT
private slots:
    void rawOnlyDeviceStartsInTheDefaultMode() {
        QVERIFY2(VirtualMicroscopeControl::available(), "run under tools/virtual-microscope/run");
        QTRY_VERIFY_WITH_TIMEOUT(!listedMicroscope().isNull(), 5000);
        const QCameraDevice device = listedMicroscope();
        // No Motion-JPEG mode is offered, so the automatic choice comes back null.
        QVERIFY(Capture::preferredUsbFormat(device).isNull());
        Capture capture;
        // The same null format as for an automatic start, but with nothing to choose the backend
        // decides; the size below is that of its mode.
        QVERIFY(capture.startUsb(device, QCameraFormat()));
        // The size is read once a frame has arrived, since latestFrame() needs one.
        QTRY_VERIFY_WITH_TIMEOUT(capture.isLive(), 15000);
        QCOMPARE(capture.latestFrame().size(), QSize(800, 600));
    }
};

int main(int argc, char** argv) {
    // Set ahead of the application object, before Qt Multimedia picks its backend.
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QGuiApplication app(argc, argv);
    TestCaptureE2eRaw test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_capture_e2e_raw.moc"
