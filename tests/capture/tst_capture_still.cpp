// The rules of a photo in the camera's largest mode: which mode, and which frame after the
// change of mode may be the photo.
#include <QTest>

#include "capture/capture.h"

namespace {

CaptureFormat mode(int w, int h, QVideoFrameFormat::PixelFormat pixel, float fps) {
    CaptureFormat m;
    m.resolution = QSize(w, h);
    m.pixelFormat = pixel;
    m.maxFps = fps;
    return m;
}

QImage grey(int level) {
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(level, level, level));
    return image;
}

constexpr auto jpeg = QVideoFrameFormat::Format_Jpeg;
constexpr auto yuyv = QVideoFrameFormat::Format_YUYV;

}  // namespace

class TestCaptureStill : public QObject {
    Q_OBJECT

private slots:
    void largestMode_data() {
        QTest::addColumn<QList<CaptureFormat>>("modes");
        QTest::addColumn<int>("chosen");
        QTest::newRow("the microscope's list")
            << QList<CaptureFormat>{mode(1280, 720, jpeg, 30), mode(1920, 1080, jpeg, 30),
                                    mode(2592, 1944, jpeg, 15), mode(640, 480, yuyv, 30)}
            << 2;
        QTest::newRow("largest only raw")
            << QList<CaptureFormat>{mode(1920, 1080, jpeg, 30), mode(2592, 1944, yuyv, 5)} << 1;
        QTest::newRow("same size: Motion-JPEG before raw")
            << QList<CaptureFormat>{mode(2592, 1944, yuyv, 15), mode(2592, 1944, jpeg, 5)} << 1;
        QTest::newRow("same size and kind: the higher rate")
            << QList<CaptureFormat>{mode(2592, 1944, jpeg, 5), mode(2592, 1944, jpeg, 15),
                                    mode(2592, 1944, jpeg, 10)}
            << 1;
        QTest::newRow("none") << QList<CaptureFormat>{} << -1;
    }
    void largestMode() {
        QFETCH(QList<CaptureFormat>, modes);
        QFETCH(int, chosen);
        QCOMPARE(Capture::largestFormatIndex(modes).value_or(-1), chosen);
    }

    // Never the first frames after the change; then the first one not much darker than the
    // live image, and after ten frames whatever comes.
    void usableFrame_data() {
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("liveLevel");
        QTest::addColumn<bool>("usable");
        QTest::newRow("first, bright") << 200 << 1 << 200 << false;
        QTest::newRow("second, bright") << 200 << 2 << 200 << false;
        QTest::newRow("third, bright") << 200 << 3 << 200 << true;
        QTest::newRow("third, dark") << 20 << 3 << 200 << false;
        QTest::newRow("half as bright") << 101 << 4 << 200 << true;
        QTest::newRow("dark after ten") << 20 << 10 << 200 << true;
        QTest::newRow("dark live image, dark frame") << 10 << 3 << 12 << true;
    }
    void usableFrame() {
        QFETCH(int, level);
        QFETCH(int, n);
        QFETCH(int, liveLevel);
        QFETCH(bool, usable);
        QCOMPARE(Capture::stillFrameUsable(grey(level), n, Capture::meanLuma(grey(liveLevel))),
                 usable);
    }

    // Without a camera (a session fed by its sink) there is no mode to change to.
    void noStillWithoutCamera() {
        Capture capture;
        capture.startWithoutCamera(QStringLiteral("Тесса"));
        QVERIFY(capture.largerStillFormat().isNull());
        bool called = false;
        QVERIFY(!capture.takeStill(QCameraFormat(),
                                   [&](const QImage&, const QString&) { called = true; }));
        QVERIFY(!capture.isTakingStill());
        QVERIFY(!called);
    }
};

QTEST_MAIN(TestCaptureStill)
#include "tst_capture_still.moc"
