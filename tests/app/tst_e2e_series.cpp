// Time-lapse series and full-resolution photos in the running program under the virtual
// microscope: a series by clicking, checked as files (the video through ffprobe); a stall and an
// unplug in the middle of one; the program killed or sent SIGTERM in the middle of one (this test
// run again as the program, with TESSA_SERIES_CHILD naming the photo folder); a photo at the
// camera's largest size while the view streams a smaller one.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>

#include <unistd.h>

#include "app/platform_ui.h"
#include "app/series_panel.h"
#include "app/signal_bridge.h"
#include "app/window.h"
#include "support/decoding_errors.h"
#include "virtual_microscope/virtual_microscope_control.h"
#include "window_test_support.h"

namespace {

// Frames ffprobe decodes in a video; -1 when it cannot read the file.
int decodedFrames(const QString& path, double* duration = nullptr) {
    QProcess p;
    p.start(QStringLiteral("ffprobe"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
             QStringLiteral("-print_format"), QStringLiteral("json"),
             QStringLiteral("-show_streams"), QStringLiteral("-show_format"), path});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return -1;
    const QJsonObject info = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    if (duration)
        *duration = info.value(QStringLiteral("format"))
                        .toObject()
                        .value(QStringLiteral("duration"))
                        .toString()
                        .toDouble();
    return info.value(QStringLiteral("streams"))
        .toArray()
        .first()
        .toObject()
        .value(QStringLiteral("nb_read_frames"))
        .toString()
        .toInt();
}

}  // namespace

class TestE2eSeries : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> folder;

    static QLabel* notice(Window& w) {
        return findByAccessibleName<QLabel>(&w, QStringLiteral("Сообщение приложения"));
    }
    static SeriesPanel* panel(Window& w) { return w.findChild<SeriesPanel*>(); }
    static QPushButton* seriesButton(Window& w) {
        return w.findChild<QPushButton*>(QStringLiteral("seriesButton"));
    }
    static bool waitLive(Window& w) {
        QElapsedTimer waited;
        waited.start();
        while (!w.liveCapture().hasCurrentFrame() && waited.elapsed() < 20000)
            QTest::qWait(50);
        return w.liveCapture().hasCurrentFrame();
    }
    // Starts a series through its dialog: a shot every second.
    static void startSeries(Window& w, int limit, int count, int output) {
        QTest::mouseClick(seriesButton(w), Qt::LeftButton);
        SeriesDialog* dialog = panel(w)->dialog();
        QTRY_VERIFY(dialog->isVisible());
        findByAccessibleName<QSpinBox>(dialog, QStringLiteral("Интервал между снимками"))
            ->setValue(1);
        findByAccessibleName<QComboBox>(dialog, QStringLiteral("Единица интервала"))
            ->setCurrentIndex(0);
        findByAccessibleName<QComboBox>(dialog, QStringLiteral("Окончание серии"))
            ->setCurrentIndex(limit);
        findByAccessibleName<QSpinBox>(dialog, QStringLiteral("Число снимков"))->setValue(count);
        findByAccessibleName<QComboBox>(dialog, QStringLiteral("Что сохранять"))
            ->setCurrentIndex(output);
        findByAccessibleName<QSpinBox>(dialog, QStringLiteral("Скорость видео серии"))
            ->setValue(10);
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("startSeries")),
                          Qt::LeftButton);
        QVERIFY(panel(w)->series().isRunning());
    }
    static QStringList photos(const QString& seriesFolder) {
        return QDir(seriesFolder)
            .entryList({QStringLiteral("Tessa-*.png")}, QDir::Files, QDir::Name);
    }
    static void checkPhotos(const QString& seriesFolder, int count) {
        const QStringList names = photos(seriesFolder);
        QCOMPARE(names.size(), count);
        for (const QString& name : names)
            QCOMPARE(QImageReader(QDir(seriesFolder).filePath(name)).size(), QSize(1920, 1080));
    }

private slots:
    void initTestCase() {
        QVERIFY2(VirtualMicroscopeControl::available(), "run under tools/virtual-microscope/run");
    }
    void init() {
        folder = std::make_unique<QTemporaryDir>();
        resetSettings();
        appSettings().setValue(QStringLiteral("photoDir"), folder->path());
        appSettings().sync();
    }

    // Five shots a second apart: five photos at the streaming size in a dated folder inside the
    // photo folder, and a video of five frames played at ten a second.
    void fiveShots() {
        Workbench bench(true);
        Window w(bench);
        w.show();
        QVERIFY(waitLive(w));
        startSeries(w, 0, 5, 2);
        TimeLapse& series = panel(w)->series();
        QTRY_VERIFY_WITH_TIMEOUT(!series.isRunning() && !series.isFinishing(), 30000);
        QCOMPARE(series.taken(), 5);
        QCOMPARE(QFileInfo(series.folder()).path(), folder->path());
        checkPhotos(series.folder(), 5);
        double duration = 0;
        QCOMPARE(decodedFrames(series.videoPath(), &duration), 5);
        QVERIFY2(qAbs(duration - 0.5) < 0.05, qPrintable(QString::number(duration)));
        const qint64 videoBytes = QFileInfo(series.videoPath()).size();
        qInfo("disk use per shot: %lld bytes of photo, %lld of video",
              (series.bytesWritten() - videoBytes) / 5, videoBytes / 5);
        QVERIFY2(notice(w)->text().startsWith(QStringLiteral("Серия завершена: снято 5. Папка:")),
                 qPrintable(notice(w)->text()));
        QCOMPARE(seriesButton(w)->text(), QStringLiteral("Серия"));
    }

    // Frames stop for a few seconds in the middle: those shots are skipped and counted, the
    // series goes on when frames come back, and photos and video hold every shot taken.
    void stallSkipsAndResumes() {
        Workbench bench(true);
        Window w(bench);
        w.show();
        QVERIFY(waitLive(w));
        startSeries(w, 0, 12, 2);
        TimeLapse& series = panel(w)->series();
        QTRY_VERIFY_WITH_TIMEOUT(series.taken() >= 3, 10000);
        QVERIFY(VirtualMicroscopeControl::stall());
        QTRY_VERIFY_WITH_TIMEOUT(series.skipped() >= 2, 10000);
        const int takenInStall = series.taken();
        QVERIFY(VirtualMicroscopeControl::resume());
        QTRY_VERIFY_WITH_TIMEOUT(series.taken() > takenInStall, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!series.isRunning() && !series.isFinishing(), 30000);
        QCOMPARE(series.taken() + series.skipped(), 12);
        QVERIFY(series.skipped() >= 2);
        checkPhotos(series.folder(), series.taken());
        QCOMPARE(decodedFrames(series.videoPath()), series.taken());
        QVERIFY2(
            notice(w)->text().startsWith(QStringLiteral("Серия завершена: снято %1, пропущено %2.")
                                             .arg(series.taken())
                                             .arg(series.skipped())),
            qPrintable(notice(w)->text()));
    }

    // Unplugged in the middle, with automatic connection off: the series connects the camera
    // again by itself when it is back.
    void unplugReconnectsBySeries() {
        appSettings().setValue(QStringLiteral("autoUsb"), false);
        appSettings().sync();
        Workbench bench(true);
        Window w(bench);
        w.show();
        auto* connect = w.findChild<QPushButton*>(QStringLiteral("connectButton"));
        QTRY_VERIFY_WITH_TIMEOUT(connect->isEnabled(), 10000);
        QTest::mouseClick(connect, Qt::LeftButton);
        QVERIFY(waitLive(w));
        startSeries(w, 2, 0, 0);
        TimeLapse& series = panel(w)->series();
        QTRY_VERIFY_WITH_TIMEOUT(series.taken() >= 2, 10000);
        QVERIFY(VirtualMicroscopeControl::unplug());
        QTRY_VERIFY_WITH_TIMEOUT(!w.liveCapture().isRunning(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(series.skipped() >= 2, 10000);
        const int before = series.taken();
        QVERIFY(VirtualMicroscopeControl::plug());
        // Back: the notice tells that the series goes on, not the first-start greeting.
        QTRY_VERIFY_WITH_TIMEOUT(notice(w)->text().startsWith(QStringLiteral(
                                     "Изображение снова идёт, серия продолжается: снято ")),
                                 30000);
        QTRY_VERIFY_WITH_TIMEOUT(series.taken() >= before + 2, 30000);
        QVERIFY(series.isRunning());
        QTest::mouseClick(seriesButton(w), Qt::LeftButton);
        QTRY_VERIFY(!series.isRunning() && !series.isFinishing());
        checkPhotos(series.folder(), series.taken());
    }

    // The program ended in the middle of a series. Killed: every photo taken is whole, and the
    // video plays up to the last shot the program reported. Sent SIGTERM (a log-out): it
    // closes as its window does, every shot in both the photos and a finished video.
    void endedMidSeries_data() {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGKILL") << int(SIGKILL);
        QTest::newRow("SIGTERM") << int(SIGTERM);
    }
    void endedMidSeries() {
        QFETCH(int, signalNumber);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TESSA_SERIES_CHILD"), folder->path());
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted());
        QByteArray out;
        QElapsedTimer waited;
        waited.start();
        int reported = 0;
        while (reported < 4 && waited.elapsed() < 60000 && child.state() == QProcess::Running) {
            child.waitForReadyRead(200);
            out += child.readAll();
            reported = int(out.count("shot "));
        }
        QVERIFY2(reported >= 4, out.constData());
        ::kill(pid_t(child.processId()), signalNumber);
        QVERIFY(child.waitForFinished(30000));
        out += child.readAll();

        const QStringList series =
            QDir(folder->path())
                .entryList({QStringLiteral("Tessa-series-*")}, QDir::Dirs, QDir::Name);
        QCOMPARE(series.size(), 1);
        const QString seriesFolder = QDir(folder->path()).filePath(series.first());
        const int taken = int(out.count("shot "));
        const QStringList names = photos(seriesFolder);
        // A shot the signal met while its photo was written is not reported; that photo is not
        // left half-written either.
        QVERIFY2(names.size() == taken || names.size() == taken + 1,
                 qPrintable(QStringLiteral("%1 photos, %2 reported").arg(names.size()).arg(taken)));
        for (const QString& name : names) {
            QImageReader reader(QDir(seriesFolder).filePath(name));
            QVERIFY2(!reader.read().isNull(), qPrintable(name));
        }
        QStringList others = QDir(seriesFolder).entryList(QDir::Files | QDir::Hidden);
        for (const QString& name : names)
            others.removeOne(name);
        QVERIFY(others.removeOne(QStringLiteral("Tessa-series.mp4")));
        const QString video = QDir(seriesFolder).filePath(QStringLiteral("Tessa-series.mp4"));
        QCOMPARE(decodingErrors(video), QString());
        const int frames = decodedFrames(video);
        qInfo("%s after %d shots: %lld photos, %d frames in the video", QTest::currentDataTag(),
              taken, qint64(names.size()), frames);
        if (signalNumber == SIGKILL) {
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);
            // Beside them at most the temporary copy of a photo the kill met on its way.
            QVERIFY2(others.isEmpty() ||
                         (others.size() == 1 && others.first().contains(QStringLiteral(".png."))),
                     qPrintable(others.join(QLatin1Char(' '))));
            // Each shot is on the disk before the next one is taken: at most the last is
            // missing.
            QVERIFY2(frames >= taken - 1 && frames <= taken + 1,
                     qPrintable(QStringLiteral("%1 frames, %2 shots").arg(frames).arg(taken)));
        } else {
            QCOMPARE(child.exitStatus(), QProcess::NormalExit);
            QVERIFY2(others.isEmpty(), qPrintable(others.join(QLatin1Char(' '))));
            QCOMPARE(frames, int(names.size()));
        }
    }

    // "Фото в максимальном разрешении": the photo is 2592 × 1944 while the view streams
    // 1920 × 1080, and the view streams 1920 × 1080 again afterwards.
    void fullResolutionPhoto() {
        appSettings().setValue(QStringLiteral("fullResolutionPhoto"), true);
        appSettings().sync();
        Workbench bench(true);
        Window w(bench);
        w.show();
        QVERIFY(waitLive(w));
        Capture& capture = w.liveCapture();
        QCOMPARE(capture.latestFrame().size(), QSize(1920, 1080));
        auto* photo = findByText<QPushButton>(&w, QStringLiteral("Сделать фото"));
        QTest::mouseClick(photo, Qt::LeftButton);
        // A second click while the camera is in its photo mode is told, and taken right after.
        QVERIFY(capture.isTakingStill());
        QTest::mouseClick(photo, Qt::LeftButton);
        QCOMPARE(
            notice(w)->text(),
            QStringLiteral("Предыдущее фото ещё снимается, это будет снято сразу после него."));
        QTRY_COMPARE_WITH_TIMEOUT(
            QDir(folder->path()).entryList({QStringLiteral("Tessa-*.png")}, QDir::Files).size(), 2,
            30000);
        const QFileInfoList taken =
            QDir(folder->path()).entryInfoList({QStringLiteral("Tessa-*.png")}, QDir::Files);
        const QString path = taken.first().filePath();
        QCOMPARE(QImageReader(path).size(), QSize(2592, 1944));
        QCOMPARE(QImageReader(taken.last().filePath()).size(), QSize(2592, 1944));
        // Said once the file has its name.
        QTRY_COMPARE(
            notice(w)->text(),
            QStringLiteral("Фото сохранено! Откройте «Фото и видео», чтобы посмотреть его."));
        // Live again at the streaming size, with new frames coming.
        QTRY_VERIFY_WITH_TIMEOUT(!capture.isTakingStill(), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(capture.latestFrame().size(), QSize(1920, 1080), 5000);
        const QImage before = capture.latestFrame();
        QTRY_VERIFY_WITH_TIMEOUT(capture.latestFrame().constBits() != before.constBits(), 5000);
        QVERIFY(capture.lastStillGapMs() > 0);
        qInfo("live view paused for %lld ms during the full-resolution photo",
              capture.lastStillGapMs());

        // During a series with a video, and during a recording, the photo stays at the
        // streaming size.
        QStringList seen{QFileInfo(path).fileName(), taken.last().fileName()};
        const auto newPhotoSize = [&]() -> QSize {
            QStringList now =
                QDir(folder->path()).entryList({QStringLiteral("Tessa-*.png")}, QDir::Files);
            for (const QString& name : std::as_const(seen))
                now.removeOne(name);
            if (now.size() != 1)
                return QSize();
            seen << now.first();
            return QImageReader(QDir(folder->path()).filePath(now.first())).size();
        };
        startSeries(w, 2, 0, 1);
        QTest::mouseClick(photo, Qt::LeftButton);
        QVERIFY(!capture.isTakingStill());
        w.finishPhotos();
        QCOMPARE(newPhotoSize(), QSize(1920, 1080));
        QTest::mouseClick(seriesButton(w), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!panel(w)->series().isFinishing(), 15000);

        auto* record = w.findChild<QPushButton*>(QStringLiteral("recordVideo"));
        QTest::mouseClick(record, Qt::LeftButton);
        // Recording: its first fragment is on the disk.
        const auto videoBytes = [&] {
            const QFileInfoList videos =
                QDir(folder->path()).entryInfoList({QStringLiteral("Tessa-*.mp4")}, QDir::Files);
            return videos.size() == 1 ? videos.first().size() : qint64(0);
        };
        QTRY_VERIFY_WITH_TIMEOUT(videoBytes() > 10000, 15000);
        QTest::mouseClick(photo, Qt::LeftButton);
        QVERIFY(!capture.isTakingStill());
        w.finishPhotos();
        QCOMPARE(newPhotoSize(), QSize(1920, 1080));
        QTest::mouseClick(record, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(notice(w)->text().startsWith(QStringLiteral("Видео сохранено")),
                                 15000);
    }
};

// The program with a series that runs until it is ended from outside: photos and video, a shot
// a second, "shot N" on the standard output as each photo is on the disk.
int runSeriesUntilEnded(const QString& photoDir) {
    resetSettings();
    appSettings().setValue(QStringLiteral("photoDir"), photoDir);
    appSettings().sync();
    Workbench bench(true);
    Window w(bench);
    w.show();
    QElapsedTimer waited;
    waited.start();
    while (!w.liveCapture().hasCurrentFrame() && waited.elapsed() < 20000)
        QTest::qWait(50);
    // Ended from outside, it closes as the program does.
    SignalBridge bridge;
    QObject::connect(&bridge, &SignalBridge::received, &w, &Window::closeForSignal);
    auto* panel = w.findChild<SeriesPanel*>();
    Settings::Series choice;
    choice.intervalSeconds = 1;
    choice.limit = 2;
    choice.output = 2;
    choice.playbackRate = 10;
    panel->dialog()->setChoice(choice);
    panel->dialog()->accept();
    if (!panel->series().isRunning())
        return 1;
    // A shot counts once its photo is on the disk under its name.
    QObject::connect(&panel->series(), &TimeLapse::changed, [&panel, reported = 0]() mutable {
        while (reported < panel->series().photosOnDisk()) {
            std::printf("shot %d\n", ++reported);
            std::fflush(stdout);
        }
    });
    return QApplication::exec();
}

int main(int argc, char** argv) {
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QApplication app(argc, argv);
    PlatformUi::configureFonts();
    const QString child = qEnvironmentVariable("TESSA_SERIES_CHILD");
    if (!child.isEmpty())
        return runSeriesUntilEnded(child);
    TestE2eSeries test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_e2e_series.moc"
