// The virtual microscope through Qt's own camera stack (FFmpeg backend, V4L2 camera): the list of
// cameras and its modes, hot-plug, frames of each mode, and what Qt does on unplug and stall.
#include "support/listed_camera.h"
#include "virtual_microscope/virtual_microscope_control.h"

#include <QCamera>
#include <QCameraDevice>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QVideoFrame>
#include <QVideoSink>
#include <QtTest>

#include <memory>

namespace {

QString formatText(const QCameraFormat& f) {
    return QStringLiteral("%1 %2x%3 %4-%5")
        .arg(f.pixelFormat() == QVideoFrameFormat::Format_Jpeg ? QStringLiteral("jpeg")
                                                               : QStringLiteral("yuyv"))
        .arg(f.resolution().width())
        .arg(f.resolution().height())
        .arg(f.minFrameRate())
        .arg(f.maxFrameRate());
}

// A capture session that counts the frames it receives and keeps the first one.
struct Session {
    QMediaCaptureSession session;
    QVideoSink sink;
    std::unique_ptr<QCamera> camera;
    int frames = 0;
    QVideoFrame first;
    QElapsedTimer clock;
    QList<qint64> arrivals;
    int errors = 0;

    explicit Session(const QCameraDevice& device) {
        camera = std::make_unique<QCamera>(device);
        session.setCamera(camera.get());
        session.setVideoSink(&sink);
        clock.start();
        QObject::connect(&sink, &QVideoSink::videoFrameChanged, &sink,
                         [this](const QVideoFrame& frame) {
                             if (!frame.isValid())
                                 return;
                             if (!first.isValid())
                                 first = frame;
                             ++frames;
                             arrivals << clock.nsecsElapsed();
                         });
        QObject::connect(camera.get(), &QCamera::errorOccurred, camera.get(),
                         [this](QCamera::Error, const QString&) { ++errors; });
    }
};

// Dark ticks of the stage micrometer at columns (k + 1) * width / 32, bright between them.
bool rulerVisible(const QImage& image) {
    const int w = image.width(), h = image.height(), pitch = w / 32;
    const int y = h / 2 - 2 - (2 * (pitch / 20) + 1);
    for (int k = 0; k <= 30; ++k) {
        if (qGray(image.pixel((k + 1) * pitch, y)) > 90)
            return false;
        if (k < 30 && qGray(image.pixel((k + 1) * pitch + pitch / 2, y)) < 100)
            return false;
    }
    return true;
}

}  // namespace

class TstVmQt : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY2(VirtualMicroscopeControl::available(), "run under tools/virtual-microscope/run");
    }

    void cleanup() { VirtualMicroscopeControl::clearFaults(); }

    void listsTheMicroscopeWithExactlyItsModes() {
        const QCameraDevice camera = listedCamera(VirtualMicroscopeControl::node());
        QVERIFY(!camera.isNull());
        QCOMPARE(camera.description(), QStringLiteral("USB Microscope"));
        QStringList modes;
        const QList<QCameraFormat> formats = camera.videoFormats();
        for (const QCameraFormat& f : formats)
            modes << formatText(f);
        // Qt folds the rates of one size into a range: 1920x1080 is one format of 15 to 30.
        QCOMPARE(modes,
                 QStringList({"jpeg 640x480 30-30", "jpeg 1280x720 30-30", "jpeg 1920x1080 15-30",
                              "jpeg 2592x1944 15-15", "yuyv 640x480 30-30"}));
    }

    void hotPlugChangesTheList() {
        QMediaDevices devices;
        QSignalSpy changed(&devices, &QMediaDevices::videoInputsChanged);
        QVERIFY(VirtualMicroscopeControl::unplug());
        QTRY_VERIFY_WITH_TIMEOUT(listedCamera(VirtualMicroscopeControl::node()).isNull(), 3000);
        QVERIFY(changed.count() >= 1);
        QVERIFY(VirtualMicroscopeControl::plug());
        QTRY_VERIFY_WITH_TIMEOUT(!listedCamera(VirtualMicroscopeControl::node()).isNull(), 3000);
    }

    void framesOfEachMode_data() {
        QTest::addColumn<int>("pixelFormat");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<double>("rate");
        const int jpeg = QVideoFrameFormat::Format_Jpeg, yuyv = QVideoFrameFormat::Format_YUYV;
        QTest::newRow("mjpeg 640x480") << jpeg << QSize(640, 480) << 30.0;
        QTest::newRow("mjpeg 1280x720") << jpeg << QSize(1280, 720) << 30.0;
        // Qt asks for the highest rate of a size.
        QTest::newRow("mjpeg 1920x1080") << jpeg << QSize(1920, 1080) << 30.0;
        QTest::newRow("mjpeg 2592x1944") << jpeg << QSize(2592, 1944) << 15.0;
        QTest::newRow("yuyv 640x480") << yuyv << QSize(640, 480) << 30.0;
    }

    void framesOfEachMode() {
        QFETCH(int, pixelFormat);
        QFETCH(QSize, size);
        QFETCH(double, rate);
        const QCameraDevice device = listedCamera(VirtualMicroscopeControl::node());
        QVERIFY(!device.isNull());
        QCameraFormat format;
        const QList<QCameraFormat> formats = device.videoFormats();
        for (const QCameraFormat& f : formats)
            if (f.pixelFormat() == pixelFormat && f.resolution() == size)
                format = f;
        QVERIFY(!format.isNull());
        Session s(device);
        s.camera->setCameraFormat(format);
        s.camera->start();
        const int wanted = int(rate / 2) + 1;  // about half a second of frames
        // The first frames of a JPEG loop are encoded as they are needed; measure after them.
        QTRY_VERIFY_WITH_TIMEOUT(s.frames >= 3, 10000);
        const int start = s.frames;
        QTRY_VERIFY_WITH_TIMEOUT(s.frames >= start + wanted, 10000);
        const double seconds = (s.arrivals.at(start + wanted - 1) - s.arrivals.at(start - 1)) / 1e9;
        const double measured = wanted / seconds;
        qInfo("%s: %.1f frames/s", QTest::currentDataTag(), measured);
        // Loose: machines running many tests at once are slow, never faster than the device.
        QVERIFY2(measured <= rate * 1.5 && measured >= rate * 0.25,
                 qPrintable(QString::number(measured)));
        QCOMPARE(s.first.size(), size);
        QCOMPARE(int(s.first.pixelFormat()), pixelFormat);
        const QImage image = s.first.toImage();
        QCOMPARE(image.size(), size);
        QVERIFY(rulerVisible(image));
        QCOMPARE(s.errors, 0);
        s.camera->stop();
    }

    // Qt 6.4.2 stops capturing silently when DQBUF answers ENODEV: no errorOccurred,
    // isActive() stays true, the frames just stop. A new QCamera works after the plug.
    void unplugStopsTheFramesAndANewCameraStreamsAgain() {
        const QCameraDevice device = listedCamera(VirtualMicroscopeControl::node());
        QVERIFY(!device.isNull());
        {
            Session s(device);
            s.camera->start();
            QTRY_VERIFY_WITH_TIMEOUT(s.frames >= 3, 10000);
            QVERIFY(VirtualMicroscopeControl::unplug());
            // From here every DQBUF answers ENODEV, so no frame can still be on its way; the wait
            // only gives a wrongly delivered one the time of many frame periods to show.
            const int after = s.frames;
            QTest::qWait(400);
            QCOMPARE(s.frames, after);
            qInfo("after unplug: active %d, errors %d", s.camera->isActive(), s.errors);
        }
        QVERIFY(VirtualMicroscopeControl::plug());
        QTRY_VERIFY_WITH_TIMEOUT(!listedCamera(VirtualMicroscopeControl::node()).isNull(), 3000);
        Session again(listedCamera(VirtualMicroscopeControl::node()));
        again.camera->start();
        QTRY_VERIFY_WITH_TIMEOUT(again.frames >= 3, 10000);
    }

    void stallStopsTheFramesUntilResume() {
        Session s(listedCamera(VirtualMicroscopeControl::node()));
        s.camera->start();
        QTRY_VERIFY_WITH_TIMEOUT(s.frames >= 3, 10000);
        QVERIFY(VirtualMicroscopeControl::stall());
        // Frames made before the stall arrive first; Qt dequeues and delivers in one go, so
        // once none waits, every one of them has been counted.
        QTRY_COMPARE_WITH_TIMEOUT(VirtualMicroscopeControl::newestFrame().waiting, 0, 5000);
        const int after = s.frames;
        QTest::qWait(300);  // many frame periods in which a frame would show if one came
        QCOMPARE(s.frames, after);
        QVERIFY(s.camera->isActive());
        QVERIFY(VirtualMicroscopeControl::resume());
        QTRY_VERIFY_WITH_TIMEOUT(s.frames >= after + 3, 5000);
    }

    void busyCameraReportsAnError() {
        QVERIFY(VirtualMicroscopeControl::setBusy(true));
        Session s(listedCamera(VirtualMicroscopeControl::node()));
        s.camera->start();
        QTRY_VERIFY_WITH_TIMEOUT(s.errors >= 1, 3000);
        QCOMPARE(s.camera->error(), QCamera::CameraError);
        QCOMPARE(s.frames, 0);
    }
};

int main(int argc, char** argv) {
    // Only the FFmpeg backend has the V4L2 camera; GStreamer lists none.
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QGuiApplication app(argc, argv);
    TstVmQt test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_vm_qt.moc"
