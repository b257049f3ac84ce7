// Photographs and a video made by clicking in the running program under the virtual microscope,
// checked as files (the PNG's size, the video through ffprobe and played in headless Chromium).
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "app/platform_ui.h"
#include "app/window.h"
#include "virtual_microscope/virtual_microscope_control.h"
#include "window_test_support.h"

// Runs one session end to end and then judges the files it left on disk. Setup points the
// program's photo folder at a temporary directory, so that a listing of that directory shows
// exactly what the clicks produced. The test waits for the live view, takes a photo, records for
// at least two seconds and stops; each step waits for the program's visible text before the next
// begins. The video is then measured by ffprobe, and its duration and frame count become the
// yardstick for the browser playback at the end.
class TestE2eMedia : public QObject {
    Q_OBJECT

private:
    // Receives the photo and the video alike, and is deleted with its contents when the test
    // object goes.
    QTemporaryDir folder;

    QLabel* notice(Window& w) {
        return findByAccessibleName<QLabel>(&w, QStringLiteral("Сообщение приложения"));
    }
    // Reads the directory anew on each call, so call it only after the program has finished
    // writing.
    QStringList files(const QString& pattern) {
        return QDir(folder.path()).entryList({pattern}, QDir::Files, QDir::Name);
    }

    // Plays `video` in headless Chromium and returns what the page reported: a line
    // "played|error|timeout readyState=… duration=… width=… height=… frames=… error=…", "played"
    // once the position has reached the end and `frames` frames have been decoded. Chromium runs
    // the page on virtual time, which by itself would race past the decoder; the page keeps the
    // main thread busy on every tick so that the decoder gets real time to keep up.
    static QString playInChromium(const QString& chromium, const QString& video, int frames) {
        // Holds the page and the browser profile and is deleted on return, so the browser must
        // have ended on every path out of here.
        QTemporaryDir work;
        const QString page = work.filePath(QStringLiteral("play.html"));
        QFile html(page);
        if (!html.open(QIODevice::WriteOnly))
            return QStringLiteral("page not written");
        // Both markers are filled by one arg() call: in two chained calls, an escape such as %20
        // in the encoded video address could be taken for a marker. The page itself must contain
        // no other percent sign followed by a digit.
        html.write(QStringLiteral(R"(<!doctype html><html><body>
<video id="v" muted autoplay src="%1"></video><pre id="out">pending</pre>
<script>
const v = document.getElementById('v'), out = document.getElementById('out');
const expected = %2;
let sink = 0, done = false;
function report(state) {
  if (done)
    return;
  done = true;
  clearInterval(hold);
  const q = v.getVideoPlaybackQuality();
  out.textContent = state + ' readyState=' + v.readyState + ' duration=' + v.duration +
    ' width=' + v.videoWidth + ' height=' + v.videoHeight + ' frames=' + q.totalVideoFrames +
    ' position=' + v.currentTime + ' error=' + (v.error ? v.error.code + ':' + v.error.message : 'none');
}
const hold = setInterval(() => {
  let x = 0;
  for (let i = 0; i < 2e6; i++) x += Math.sqrt(i);
  sink += x;
  if ((v.ended || v.currentTime >= v.duration) &&
      v.getVideoPlaybackQuality().totalVideoFrames >= expected)
    report('played');
}, 10);
v.addEventListener('error', () => report('error'));
setTimeout(() => report('timeout'), 20000);
</script></body></html>
)")
                       .arg(QUrl::fromLocalFile(video).toString(QUrl::FullyEncoded),
                            QString::number(frames))
                       .toUtf8());
        html.close();

        // --dump-dom prints the finished page to standard output, which is how the report gets
        // back here. The virtual time budget of 30000 ms must stay above the page's own 20000 ms
        // limit, so that a stuck video is reported as "timeout" rather than left at "pending".
        QStringList arguments{
            QStringLiteral("--headless"),
            QStringLiteral("--disable-gpu"),
            QStringLiteral("--no-first-run"),
            QStringLiteral("--disable-background-networking"),
            QStringLiteral("--disable-component-update"),
            QStringLiteral("--disable-sync"),
            QStringLiteral("--user-data-dir=") + work.filePath(QStringLiteral("profile")),
            QStringLiteral("--autoplay-policy=no-user-gesture-required"),
            QStringLiteral("--virtual-time-budget=30000"),
            QStringLiteral("--dump-dom"),
            QUrl::fromLocalFile(page).toString()};
        // Chromium refuses to start as root with its sandbox on, as in many containers.
        if (geteuid() == 0)
            arguments.prepend(QStringLiteral("--no-sandbox"));
        // The browser has no business with the virtual camera: keep its hooks out.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("LD_PRELOAD"));
        QProcess browser;
        browser.setProcessEnvironment(env);
        browser.start(chromium, arguments);
        // This limit is real time, unlike the page's. A browser that could not be started ends up
        // here too.
        if (!browser.waitForFinished(60000)) {
            browser.kill();
            browser.waitForFinished();
            return QStringLiteral("chromium did not finish");
        }
        // A page that never reported still matches, with "pending" as its text; no match means
        // that no page was printed at all.
        static const QRegularExpression out(QStringLiteral("<pre id=\"out\">([^<]*)</pre>"));
        const QRegularExpressionMatch m =
            out.match(QString::fromUtf8(browser.readAllStandardOutput()));
        return m.hasMatch() ? m.captured(1)
                            : QStringLiteral("no report, exit code %1").arg(browser.exitCode());
    }

private slots:
    void initTestCase() {
        QVERIFY2(VirtualMicroscopeControl::available(), "run under tools/virtual-microscope/run");
        QVERIFY(folder.isValid());
        resetSettings();
        appSettings().setValue(QStringLiteral("photoDir"), folder.path());
        appSettings().sync();
    }

    void photoAndVideoByClicking() {
        // The window is built on the bench and so is declared after it, to be destroyed first.
        Workbench bench(true);
        Window w(bench);
        w.show();
        QTRY_COMPARE_WITH_TIMEOUT(
            notice(w)->text(), QStringLiteral("Микроскоп готов. Сделайте первое открытие!"), 15000);

        // By its text: the settings dialog's "Готово" has the same object name.
        auto* photo = findByText<QPushButton>(&w, QStringLiteral("Сделать фото"));
        // Leaves the test here when the button is missing, before the null pointer is clicked.
        QVERIFY(photo);
        QTest::mouseClick(photo, Qt::LeftButton);
        // The listing below does not wait, so the photo must be on disk when this returns.
        w.finishPhotos();
        const QStringList photos = files(QStringLiteral("Tessa-*.png"));
        QCOMPARE(photos.size(), 1);
        // An unreadable file gives an invalid size and fails here as well.
        QCOMPARE(QImageReader(QDir(folder.path()).filePath(photos.first())).size(),
                 QSize(1920, 1080));

        auto* record = w.findChild<QPushButton*>(QStringLiteral("recordVideo"));
        QCOMPARE(record->text(), QStringLiteral("Записать видео"));
        QTest::mouseClick(record, Qt::LeftButton);
        QElapsedTimer recorded;
        recorded.start();
        QTRY_COMPARE_WITH_TIMEOUT(record->text(), QStringLiteral("Остановить · 00:02"), 6000);
        // A loaded machine decodes fewer frames a second: record until the file has enough for
        // the browser's count to mean something, however long that takes.
        auto* recording = w.workbench().findChild<VideoRecording*>();
        QVERIFY(recording);
        QTRY_VERIFY_WITH_TIMEOUT(recording->framesSent() > 10, 30000);
        QTest::mouseClick(record, Qt::LeftButton);
        // Read right after the click, so that the time spent finishing the file does not count as
        // recording.
        const double stoppedAfter = recorded.elapsed() / 1000.0;
        QTRY_COMPARE_WITH_TIMEOUT(record->text(), QStringLiteral("Записать видео"), 10000);
        QVERIFY2(notice(w)->text().startsWith(QStringLiteral("Видео сохранено")),
                 qPrintable(notice(w)->text()));
        const QStringList videos = files(QStringLiteral("Tessa-video-*.mp4"));
        QCOMPARE(videos.size(), 1);

        QProcess probe;
        probe.start(QStringLiteral("ffprobe"),
                    {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-print_format"),
                     QStringLiteral("json"), QStringLiteral("-show_streams"),
                     QStringLiteral("-show_format"), QDir(folder.path()).filePath(videos.first())});
        // Also false when ffprobe is not installed: that fails the test, whereas a missing
        // Chromium only skips the rest.
        QVERIFY(probe.waitForFinished(30000));
        QCOMPARE(probe.exitCode(), 0);
        const QJsonObject info = QJsonDocument::fromJson(probe.readAllStandardOutput()).object();
        const QJsonArray streams = info.value(QStringLiteral("streams")).toArray();
        QCOMPARE(streams.size(), 1);  // no sound
        const QJsonObject video = streams.first().toObject();
        QCOMPARE(video.value(QStringLiteral("codec_name")).toString(), QStringLiteral("h264"));
        QCOMPARE(video.value(QStringLiteral("pix_fmt")).toString(), QStringLiteral("yuv420p"));
        QCOMPARE(video.value(QStringLiteral("width")).toInt(), 1920);
        QCOMPARE(video.value(QStringLiteral("height")).toInt(), 1080);
        // ffprobe writes the duration as a JSON string, hence the detour through toString(); a
        // missing value becomes 0 and fails the check below.
        const double duration = info.value(QStringLiteral("format"))
                                    .toObject()
                                    .value(QStringLiteral("duration"))
                                    .toString()
                                    .toDouble();
        // With a stop after 2.4 s, for example, anything between 1.5 s and 3.4 s passes.
        QVERIFY2(
            duration > 1.5 && duration < stoppedAfter + 1.0,
            qPrintable(QStringLiteral("%1 s, stopped after %2 s").arg(duration).arg(stoppedAfter)));

        // A browser plays it to the end at the camera's size, decoding every frame.
        const int frames = video.value(QStringLiteral("nb_frames")).toString().toInt();
        // Every frame the recording sent must be in the file, neither dropped nor doubled.
        QCOMPARE(quint64(frames), recording->framesSent());
        const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
        if (chromium.isEmpty())
            QSKIP("chromium is not installed");
        const QString played =
            playInChromium(chromium, QDir(folder.path()).filePath(videos.first()), frames);
        // Only a "played" report at full size and without an error matches; "timeout", "error" and
        // the messages for a failed browser run do not.
        static const QRegularExpression report(QStringLiteral(
            "^played readyState=4 duration=([0-9.]+) width=1920 height=1080 frames=([0-9]+) "
            "position=[0-9.]+ error=none$"));
        const QRegularExpressionMatch m = report.match(played);
        QVERIFY2(m.hasMatch(),
                 qPrintable(played + QStringLiteral(" (%1 frames in the file)").arg(frames)));
        QVERIFY2(qAbs(m.captured(1).toDouble() - duration) < 0.1, qPrintable(played));
        // The page is content with at least this many frames; here the count must be exact.
        QCOMPARE(m.captured(2).toInt(), frames);
    }
};

int main(int argc, char** argv) {
    // Set first, because Qt Multimedia reads it when it loads its backend.
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QApplication app(argc, argv);
    PlatformUi::configureFonts();
    TestE2eMedia test;
    // The number of failed tests becomes the exit code, so 0 means that none failed; a skip does
    // not count.
    return QTest::qExec(&test, argc, argv);
}
#include "tst_e2e_media.moc"
