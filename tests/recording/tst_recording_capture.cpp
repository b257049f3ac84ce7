// The recording wired to the real capture session, fed through the session's video sink.

#include "capture/capture.h"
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
};

QTEST_MAIN(TestRecordingCapture)
#include "tst_recording_capture.moc"
