// Recordings of the virtual microscope through Qt's real camera stack: the compressed frames
// reach the file with their colours, and the file says how to read them.
#include <QCameraDevice>
#include <QCameraFormat>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMediaDevices>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "capture/capture.h"
#include "recording/video_recording.h"
#include "virtual_microscope/virtual_microscope_control.h"

namespace {

QCameraDevice microscope() {
    for (const QCameraDevice& camera : QMediaDevices::videoInputs())
        if (camera.id() == VirtualMicroscopeControl::node())
            return camera;
    return {};
}

QCameraFormat modeOf(const QCameraDevice& camera, QSize size, QVideoFrameFormat::PixelFormat pf) {
    for (const QCameraFormat& format : camera.videoFormats())
        if (format.resolution() == size && format.pixelFormat() == pf)
            return format;
    return {};
}

QJsonObject videoStream(const QString& path) {
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"),
                  {"-v", "error", "-select_streams", "v:0", "-show_streams", "-of", "json", path});
    if (!ffprobe.waitForFinished(30000) || ffprobe.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(ffprobe.readAllStandardOutput())
        .object()["streams"]
        .toArray()
        .at(0)
        .toObject();
}

// The file's last frame as the stock ffmpeg shows it in RGB, following the file's own tags.
QImage lastFrame(const QString& path, QSize size) {
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-v", "error", "-i", path, "-fps_mode", "passthrough",
                                            "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    ffmpeg.waitForFinished(60000);
    const QByteArray raw = ffmpeg.readAllStandardOutput();
    const qsizetype bytes = qsizetype(size.width()) * size.height() * 3;
    if (raw.size() < bytes)
        return {};
    return QImage(reinterpret_cast<const uchar*>(raw.constData() + raw.size() - bytes),
                  size.width(), size.height(), size.width() * 3, QImage::Format_RGB888)
        .copy();
}

// Mean absolute difference per channel, and the largest of the three channel means (a colour
// cast shows in one channel even where the mean over all three is small).
struct Difference {
    double mean = 0;
    double worstChannel = 0;
};

Difference difference(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    double sum[3] = {};
    for (int row = 0; row < x.height(); ++row) {
        const QRgb* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const QRgb* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            sum[0] += std::abs(qRed(p[col]) - qRed(q[col]));
            sum[1] += std::abs(qGreen(p[col]) - qGreen(q[col]));
            sum[2] += std::abs(qBlue(p[col]) - qBlue(q[col]));
        }
    }
    const double n = double(x.width()) * x.height();
    Difference d;
    d.mean = (sum[0] + sum[1] + sum[2]) / (3 * n);
    d.worstChannel = std::max({sum[0], sum[1], sum[2]}) / n;
    return d;
}

}  // namespace

class TestRecordingE2e : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY2(VirtualMicroscopeControl::available(), "run under tools/virtual-microscope/run");
        QTRY_VERIFY_WITH_TIMEOUT(!microscope().isNull(), 5000);
    }

    void recordsTheCamerasColours_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("pixelFormat");
        QTest::newRow("Motion-JPEG") << QSize(1280, 720) << int(QVideoFrameFormat::Format_Jpeg);
        QTest::newRow("YUYV") << QSize(640, 480) << int(QVideoFrameFormat::Format_YUYV);
    }

    // The microscope holds still, so every frame is the same picture: the file's frames, read
    // back by ffmpeg as their tags say, show the colours of the camera's own frame. A JPEG's
    // full range taken for the video range, or the wrong matrix, moves them by far more.
    void recordsTheCamerasColours() {
        QFETCH(QSize, size);
        QFETCH(int, pixelFormat);
        const QCameraFormat mode =
            modeOf(microscope(), size, QVideoFrameFormat::PixelFormat(pixelFormat));
        QVERIFY(!mode.isNull());
        Capture capture;
        // The screen gets a quarter of the frame; the file still gets the whole frame.
        capture.setScreenScale(0.25);
        QSignalSpy screen(&capture, &Capture::frame);
        QVERIFY(capture.startUsb(microscope(), mode));
        QTRY_VERIFY_WITH_TIMEOUT(capture.isLive(), 15000);
        // (Starting a session first clears the screen with a null picture.)
        QTRY_VERIFY_WITH_TIMEOUT(
            !screen.isEmpty() && !screen.constLast().at(0).value<QImage>().isNull(), 5000);
        QCOMPARE(screen.constLast().at(0).value<QImage>().size(), size / 4);
        QCOMPARE(capture.frameSize(), size);

        QTemporaryDir dir;
        const QString path = dir.filePath("still.mp4");
        VideoRecording recording(capture);
        QSignalSpy finished(&recording, &VideoRecording::finished);
        QVERIFY(recording.start(path));
        QTRY_VERIFY_WITH_TIMEOUT(recording.framesSent() >= 10, 10000);
        recording.stop();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        QCOMPARE(finished.at(0).at(1).toBool(), true);

        const QJsonObject video = videoStream(path);
        QCOMPARE(video["pix_fmt"].toString(), QStringLiteral("yuv420p"));
        QCOMPARE(video["color_range"].toString(), QStringLiteral("tv"));
        QCOMPARE(video["color_space"].toString(), QStringLiteral("smpte170m"));
        QCOMPARE(video["color_primaries"].toString(), QStringLiteral("bt709"));
        QCOMPARE(video["color_transfer"].toString(), QStringLiteral("iec61966-2-1"));

        // The camera's frame as an independent decoder sees it: Qt's JPEG reader, or for YUYV
        // our own full-size decoding.
        const CompressedFrame last = capture.latestCompressedFrame();
        const QImage source = last.format() == CompressedFrame::Format::Jpeg
                                  ? QImage::fromData(last.data(), "JPEG")
                                  : capture.latestFrame();
        QCOMPARE(source.size(), size);
        const QImage written = lastFrame(path, size);
        QCOMPARE(written.size(), size);
        const Difference d = difference(written, source);
        QVERIFY2(d.mean < 2.5 && d.worstChannel < 3.5,
                 qPrintable(
                     QStringLiteral("mean %1, worst channel %2").arg(d.mean).arg(d.worstChannel)));
        capture.stop();
    }
};

int main(int argc, char** argv) {
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QGuiApplication app(argc, argv);
    TestRecordingE2e test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_recording_e2e.moc"
