// The recording wired to the real capture session, fed through the session's video sink.

#include "capture/capture.h"
#include "capture/jpeg_samples.h"
#include "capture/screen_decoder.h"
#include "recording/video_recording.h"
#include "support/video_frames.h"

#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>

namespace {

int frameCount(const QString& path) {
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"),
                  {"-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                   "stream=nb_read_packets", "-of", "csv=p=0", path});
    ffprobe.waitForFinished(30000);
    return ffprobe.readAllStandardOutput().trimmed().toInt();
}

// A camera's Motion-JPEG frame of one colour, as the camera stack hands it over: the JPEG at the
// start of a buffer larger than it.
QVideoFrame jpegVideoFrame(QSize size, QColor colour) {
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(colour);
    const QByteArray jpeg = JpegSamples::qtJpeg(picture);
    QVideoFrame frame(QVideoFrameFormat(size, QVideoFrameFormat::Format_Jpeg));
    if (frame.map(QVideoFrame::WriteOnly)) {
        Q_ASSERT(frame.mappedBytes(0) >= jpeg.size());
        memset(frame.bits(0), 0, size_t(frame.mappedBytes(0)));
        memcpy(frame.bits(0), jpeg.constData(), size_t(jpeg.size()));
        frame.unmap();
    }
    return frame;
}

}  // namespace

class TestRecordingCapture : public QObject {
    Q_OBJECT

private slots:
    void recordsTheSessionUntilItStops() {
        QTemporaryDir dir;
        const QString path = dir.filePath("session.mp4");
        Capture capture;
        VideoRecording recording(capture);
        QSignalSpy messages(&recording, &VideoRecording::message);
        QSignalSpy finished(&recording, &VideoRecording::finished);

        // No session yet.
        QVERIFY(!recording.start(path));
        QCOMPARE(messages.constLast().at(0).toString(),
                 QStringLiteral("Сначала начните просмотр микроскопа."));
        QVERIFY(!QFileInfo::exists(path));

        capture.startWithoutCamera(QStringLiteral("Тесса"));
        // A session that has not delivered a frame yet is not live either.
        QVERIFY(!recording.start(path));
        const QSize size(320, 240);
        capture.videoSink()->setVideoFrame(solidVideoFrame(size, 0xff2080c0));
        QTRY_VERIFY(capture.hasCurrentFrame());

        QVERIFY(recording.start(path));
        QTRY_COMPARE(recording.framesSent(), quint64(1));
        for (int i = 1; i <= 3; ++i) {
            QTest::qWait(20);  // paced as a camera's frames come: apart in time
            capture.videoSink()->setVideoFrame(solidVideoFrame(size, 0xff000000 | quint32(i * 60)));
            QTRY_COMPARE(recording.framesSent(), quint64(i + 1));
        }

        capture.stop();
        QVERIFY(recording.isStopping());
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        QCOMPARE(finished.at(0).at(1).toBool(), true);
        QCOMPARE(messages.constLast().at(0).toString(),
                 QStringLiteral("Видео сохранено: %1 · Просмотр камеры остановлен.").arg(path));
        QCOMPARE(frameCount(path), 4);
    }

    // While recording, the live picture is made from the encoder's planes: the screen's thread
    // decodes none of the recorded frames a second time, the pictures keep their colours and
    // the file holds every frame. A frame queued behind another is decoded by the screen's
    // thread, and so is every frame once the recording is over.
    void livePictureFromTheEncodersPlanes() {
        QTemporaryDir dir;
        const QString path = dir.filePath("planes.mp4");
        QImage shown;  // before the capture: its destructor still signals a frame
        Capture capture;
        VideoRecording recording(capture);
        QSignalSpy finished(&recording, &VideoRecording::finished);
        connect(&capture, &Capture::frame, this, [&](const QImage& image) { shown = image; });
        const ScreenDecoder& screen = capture.screenPath();
        const QSize size(320, 240);
        const QPoint centre(160, 120);
        capture.startWithoutCamera(QStringLiteral("Тесса"));
        capture.videoSink()->setVideoFrame(jpegVideoFrame(size, Qt::red));
        QTRY_VERIFY(!shown.isNull());
        QCOMPARE(screen.decodedFrames(), quint64(1));

        QVERIFY(recording.start(path));
        QTRY_COMPARE(recording.framesSent(), quint64(1));
        const QColor colours[3] = {QColor(40, 200, 60), QColor(50, 70, 210), QColor(128, 128, 128)};
        for (int i = 0; i < 3; ++i) {
            QTest::qWait(20);  // paced as a camera's frames come: apart in time
            // Claimed only with no frame waiting before it (else the screen decodes it).
            QTRY_VERIFY(recording.encoderReady());
            capture.videoSink()->setVideoFrame(jpegVideoFrame(size, colours[i]));
            QTRY_VERIFY(JpegSamples::distance(shown.pixelColor(centre), colours[i]) <= 12);
            QTRY_COMPARE(recording.framesSent(), quint64(i + 2));
        }
        QCOMPARE(screen.decodedFrames() - screen.framesFromPlanes(), quint64(1));
        QVERIFY(screen.framesFromPlanes() >= 3);

        // The encoder held with a frame queued: the next one is the screen's to decode.
        recording.holdEncoder(true);
        capture.videoSink()->setVideoFrame(jpegVideoFrame(size, Qt::red));
        QTRY_COMPARE(recording.framesSent(), quint64(5));
        QTest::qWait(20);
        capture.videoSink()->setVideoFrame(jpegVideoFrame(size, Qt::blue));
        QTRY_VERIFY(JpegSamples::distance(shown.pixelColor(centre), Qt::blue) <= 12);
        QCOMPARE(screen.decodedFrames() - screen.framesFromPlanes(), quint64(2));
        recording.holdEncoder(false);

        recording.stop();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        QCOMPARE(finished.at(0).at(1).toBool(), true);
        QCOMPARE(frameCount(path), 6);
        const quint64 fromPlanes = screen.framesFromPlanes();
        capture.videoSink()->setVideoFrame(jpegVideoFrame(size, Qt::red));
        QTRY_VERIFY(JpegSamples::distance(shown.pixelColor(centre), Qt::red) <= 12);
        QCOMPARE(screen.framesFromPlanes(), fromPlanes);
        QCOMPARE(screen.decodedFrames() - fromPlanes, quint64(3));
    }
};

QTEST_MAIN(TestRecordingCapture)
#include "tst_recording_capture.moc"
