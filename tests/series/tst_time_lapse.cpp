// A time-lapse series on a capture session fed by the test, over a test clock: photos and the
// video as files (the video through ffprobe), skipped shots while no frames come, the disk
// reserve, and the desktop asked not to suspend over a real message bus.
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "capture/capture.h"
#include "capture/capture_feed.h"
#include "fake_logind.h"
#include "files/ordered_writer.h"
#include "series/time_lapse.h"

namespace {

QImage picture(int n, const QSize& size = QSize(320, 240)) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((n * 40) % 360, 200, 220));
    return image;
}

// ffprobe's view of a video: frames counted by decoding, and the duration.
struct Probe {
    int frames = -1;
    double duration = -1;
    int width = 0;
    int height = 0;
};

Probe probe(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("ffprobe"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
             QStringLiteral("-print_format"), QStringLiteral("json"),
             QStringLiteral("-show_streams"), QStringLiteral("-show_format"), path});
    Probe result;
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return result;
    const QJsonObject info = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    const QJsonObject stream = info.value(QStringLiteral("streams")).toArray().first().toObject();
    result.frames = stream.value(QStringLiteral("nb_read_frames")).toString().toInt();
    result.width = stream.value(QStringLiteral("width")).toInt();
    result.height = stream.value(QStringLiteral("height")).toInt();
    result.duration = info.value(QStringLiteral("format"))
                          .toObject()
                          .value(QStringLiteral("duration"))
                          .toString()
                          .toDouble();
    return result;
}

}  // namespace

class TestTimeLapse : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;  // a fresh photo folder for every test
    qint64 now = 100000;
    std::unique_ptr<Capture> capture;
    std::unique_ptr<TimeLapse> series;
    int frameNumber = 0;
    bool writerHeld = false;

    void push() { QVERIFY(CaptureFeed::push(*capture, picture(++frameNumber))); }
    // Moves the clock to `t`, with a frame at that time when `frames` is set, and lets the
    // series look at its schedule as its timer would.
    void at(qint64 t, bool frames = true) {
        // The clock moves only once the photos are written, as a second gives them time to.
        if (!writerHeld)
            QVERIFY(QTest::qWaitFor([this] { return series->photosBeingWritten() == 0; }, 10000));
        now = t;
        if (frames)
            push();
        series->poll();
    }
    TimeLapse::Request request(int count, TimeLapse::Output output, qint64 interval = 1000) {
        TimeLapse::Request r;
        r.plan.intervalMs = interval;
        r.plan.limit = TimeLapseSchedule::Limit::Count;
        r.plan.count = count;
        r.output = output;
        r.playbackRate = 10;
        r.photoDir = dir->path();
        return r;
    }
    QStringList photos() const {
        return QDir(series->folder()).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    }

private slots:
    void init() {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        now = 100000;
        writerHeld = false;
        capture = std::make_unique<Capture>();
        capture->setClock([this] { return now; });
        capture->startWithoutCamera(QStringLiteral("Тесса"));
        series = std::make_unique<TimeLapse>(*capture);
        series->setClock([this] { return now; });
        series->setFreeSpace([](const QString&) { return qint64(10) << 30; });
        push();
        QVERIFY(capture->hasCurrentFrame());
    }
    void cleanup() {
        series.reset();
        capture.reset();
        dir.reset();
    }

    // Five shots a second apart: five numbered photos in a dated folder inside the photo folder
    // and a video of five frames that plays them at the chosen rate, however the shots were
    // spaced.
    void photosAndVideo() {
        QSignalSpy finished(series.get(), &TimeLapse::finished);
        QSignalSpy messages(series.get(), &TimeLapse::message);
        QString error;
        QVERIFY2(series->start(request(5, TimeLapse::Output::Both), &error), qPrintable(error));
        QVERIFY(series->isRunning());
        QCOMPARE(QFileInfo(series->folder()).dir().path(), dir->path());
        QVERIFY(QFileInfo(series->folder())
                    .fileName()
                    .startsWith(QStringLiteral("Tessa-series-") +
                                QDate::currentDate().toString("yyyyMMdd")));
        QCOMPARE(series->taken(), 1);  // the first at once
        QCOMPARE(series->planned().value_or(0), 5);
        QCOMPARE(series->msToNextShot(), 1000);
        for (int n = 1; n < 5; ++n)
            at(100000 + n * 1000 + 30);
        QVERIFY(!series->isRunning());
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
        QCOMPARE(series->taken(), 5);
        QCOMPARE(photos(), QStringList({"Tessa-0001.png", "Tessa-0002.png", "Tessa-0003.png",
                                        "Tessa-0004.png", "Tessa-0005.png"}));
        QCOMPARE(QImage(QDir(series->folder()).filePath("Tessa-0003.png")).pixelColor(5, 5),
                 picture(3).pixelColor(5, 5));  // the frame of the third shot
        const Probe p = probe(series->videoPath());
        QCOMPARE(p.frames, 5);
        QCOMPARE(QSize(p.width, p.height), QSize(320, 240));
        QVERIFY2(qAbs(p.duration - 0.5) < 0.05, qPrintable(QString::number(p.duration)));
        QVERIFY(series->bytesWritten() > QFileInfo(series->videoPath()).size());
        QCOMPARE(messages.last().at(0).toString(),
                 QStringLiteral("Серия завершена: снято 5. Папка: %1").arg(series->folder()));
    }

    // While no frame comes the slots are skipped and counted, and so is a frame that was
    // already used; the photos keep the numbers of their slots, so the gap shows.
    void framesMissingSkipShots() {
        QSignalSpy messages(series.get(), &TimeLapse::message);
        QVERIFY(series->start(request(6, TimeLapse::Output::Photos), nullptr));
        at(101010);
        at(102000, false);  // the last frame is the one shot at 101 s
        at(102500, false);
        at(103100, false);  // slot 2 closed without a frame
        now = 103500;       // a frame 1.5 s old … but already used
        series->poll();
        QCOMPARE(series->skipped(), 1);
        at(104000, false);
        QCOMPARE(series->skipped(), 2);
        at(104200);  // frames are back in slot 4
        at(105000);
        QVERIFY(!series->isRunning());
        QTRY_VERIFY(!series->isFinishing());  // the last photos are written
        QCOMPARE(series->photosOnDisk(), 4);
        QCOMPARE(series->taken(), 4);
        QCOMPARE(series->skipped(), 2);
        QCOMPARE(photos(), QStringList({"Tessa-0001.png", "Tessa-0002.png", "Tessa-0005.png",
                                        "Tessa-0006.png"}));
        QCOMPARE(messages.last().at(0).toString(),
                 QStringLiteral("Серия завершена: снято 4, пропущено 2. Папка: %1")
                     .arg(series->folder()));
    }

    // A series asks for the camera again while the session is down, and takes up its shots when
    // frames come.
    void sessionEndedAsksForCamera() {
        QSignalSpy wanted(series.get(), &TimeLapse::reconnectWanted);
        series->setReconnectInterval(20);
        TimeLapse::Request endless = request(0, TimeLapse::Output::Photos);
        endless.plan.limit = TimeLapseSchedule::Limit::UntilStopped;
        QVERIFY(series->start(endless, nullptr));
        QVERIFY(!wanted.wait(100));  // not while the camera delivers
        capture->stop();
        QVERIFY(wanted.wait());
        capture->startWithoutCamera(QStringLiteral("Тесса"));
        at(103000);
        QCOMPARE(series->taken(), 2);
        QCOMPARE(series->skipped(), 2);
        QVERIFY(series->isRunning());
        QCOMPARE(series->planned(), std::nullopt);
        QVERIFY(!series->estimatedEnd());
    }

    // Too little room refuses the start; room running out ends the series with what was taken.
    void diskReserve() {
        qint64 free = VideoRecording::reserveFor(0) - 1;
        series->setFreeSpace([&free](const QString&) { return free; });
        QString error;
        QVERIFY(!series->start(request(5, TimeLapse::Output::Photos), &error));
        QCOMPARE(error, QStringLiteral("На диске слишком мало места для серии. Освободите место "
                                       "или выберите другую папку в настройках."));
        QCOMPARE(QDir(dir->path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());

        free = VideoRecording::reserveFor(0) * 2;
        QSignalSpy messages(series.get(), &TimeLapse::message);
        QVERIFY(series->start(request(5, TimeLapse::Output::Photos), &error));
        at(101000);
        free = VideoRecording::reserveFor(0) - 1;
        at(102000);
        QVERIFY(!series->isRunning());
        QTRY_VERIFY(!series->isFinishing());
        QCOMPARE(photos().size(), 2);
        QCOMPARE(messages.last().at(0).toString(),
                 QStringLiteral("Серия остановлена: на диске почти не осталось места. Снятое "
                                "сохранено: %1")
                     .arg(series->folder()));
        QVERIFY(messages.last().at(1).toBool());
    }

    // Photos that the disk does not take as fast as the shots come: a shot waits for the writer
    // within its slot, is skipped past it, and the user hears of it once.
    void photosFallingBehindSkipShots() {
        QSignalSpy messages(series.get(), &TimeLapse::message);
        writerHeld = true;
        series->holdPhotoWriter(true);
        QVERIFY(series->start(request(4, TimeLapse::Output::Photos), nullptr));
        at(101000);
        at(102000);  // two photos wait: this shot waits too
        QCOMPARE(series->taken(), 2);
        const QString behind = QStringLiteral(
            "Снимки не успевают сохраняться за интервал серии, "
            "часть из них пропускается. Увеличьте интервал.");
        QCOMPARE(messages.last().at(0).toString(), behind);
        at(103000);  // the slot at 102 s is over; the one at 103 s waits
        QCOMPARE(series->taken(), 2);
        QCOMPARE(series->skipped(), 1);
        writerHeld = false;
        series->holdPhotoWriter(false);  // and its shot is taken as soon as the writer is free
        QTRY_VERIFY(!series->isRunning() && !series->isFinishing());
        QCOMPARE(series->taken(), 3);
        QCOMPARE(series->skipped(), 1);
        QCOMPARE(photos(), QStringList({"Tessa-0001.png", "Tessa-0002.png", "Tessa-0004.png"}));
        int told = 0;
        for (const QList<QVariant>& m : messages)
            told += m.at(0).toString() == behind;
        QCOMPARE(told, 1);
    }

    // Given the program's writer, the series' photos take their turn behind the photo it is
    // writing, and come after it in their own order.
    void photosTakeTheirTurnOnASharedWriter() {
        OrderedWriter shared;
        series->setPhotoWriter(&shared);
        auto dropFirst = qScopeGuard([this] { series.reset(); });  // before the writer it has
        QSemaphore gate;
        QStringList written;  // by the shared writer's thread only
        shared.post([&] {
            gate.acquire();
            written << QStringLiteral("the window's photo");
        });
        writerHeld = true;
        QVERIFY(series->start(request(2, TimeLapse::Output::Photos), nullptr));
        at(101000);
        QCOMPARE(series->taken(), 2);
        QCOMPARE(series->photosBeingWritten(), 2);
        QCOMPARE(shared.pending(), 3);
        const QString folder = series->folder();
        shared.post([&written, folder] {
            written << QStringLiteral("the next photo, %1 of the series' before it")
                           .arg(QDir(folder).entryList({QStringLiteral("*.png")}).size());
        });
        gate.release();
        writerHeld = false;
        QTRY_VERIFY(!series->isRunning() && !series->isFinishing());
        QCOMPARE(photos(), QStringList({"Tessa-0001.png", "Tessa-0002.png"}));
        shared.waitForDone();
        QCOMPARE(written,
                 QStringList({"the window's photo", "the next photo, 2 of the series' before it"}));
    }

    // Shots that find the encoder busy wait for it, in their order: none is lost, and a stop
    // asked for meanwhile ends the file only once they are in.
    void shotsWaitForTheEncoder() {
        QSignalSpy finished(series.get(), &TimeLapse::finished);
        VideoRecording& video = series->videoRecording();
        QVERIFY(series->start(request(4, TimeLapse::Output::Video), nullptr));
        QTRY_COMPARE_WITH_TIMEOUT(video.framesSent(), quint64(1), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(video.encoderReady(), 10000);
        video.holdEncoder(true);
        at(101000);
        at(102000);
        at(103000);
        QVERIFY(!series->isRunning());
        QVERIFY(video.shotsWaiting() >= 2);
        video.holdEncoder(false);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
        QCOMPARE(video.framesSent(), quint64(4));
        QCOMPARE(probe(series->videoPath()).frames, 4);
    }

    // The recorder watches the disk between the shots too: when it stops the video for the
    // reserve, the series ends with it and says why.
    void videoStoppedByTheReserveEndsTheSeries() {
        qint64 free = qint64(10) << 30;
        series->setFreeSpace([&free](const QString&) { return free; });
        QSignalSpy finished(series.get(), &TimeLapse::finished);
        QSignalSpy messages(series.get(), &TimeLapse::message);
        TimeLapse::Request endless = request(0, TimeLapse::Output::Both);
        endless.plan.limit = TimeLapseSchedule::Limit::UntilStopped;
        QVERIFY(series->start(endless, nullptr));
        QTRY_COMPARE_WITH_TIMEOUT(series->videoRecording().framesSent(), quint64(1), 10000);
        free = VideoRecording::reserveFor(0) - 1;
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
        QVERIFY(!series->isRunning());
        QCOMPARE(messages.last().at(0).toString(),
                 QStringLiteral("Серия остановлена. Видео сохранено: %1 · На диске осталось мало "
                                "места: запись остановлена. Снимки серии: %2")
                     .arg(series->videoPath(), series->folder()));
        QVERIFY(messages.last().at(1).toBool());
        QCOMPARE(probe(series->videoPath()).frames, 1);
        QCOMPARE(photos().size(), 1);
    }

    // The lock is asked of logind at the start, held while the series runs and given back at
    // its end.
    void suspendInhibited() {
        FakeLogind logind;
        const QString address = logind.start(true);
        QVERIFY(!address.isEmpty());
        series->suspendInhibitor().setBus(
            QDBusConnection::connectToBus(address, QStringLiteral("series-client")));
        QVERIFY(series->start(request(3, TimeLapse::Output::Photos), nullptr));
        QTRY_VERIFY(series->suspendInhibited());
        QCOMPARE(logind.calls,
                 QStringList(QStringLiteral(
                     "sleep:idle|Бравик Duz — Тесса|Идёт серия снимков микроскопа|block")));
        QCOMPARE(logind.held(), 1);
        series->stop();
        QVERIFY(!series->suspendInhibited());
        QTRY_COMPARE(logind.held(), 0);
        QDBusConnection::disconnectFromBus(QStringLiteral("series-client"));
    }

    // Without logind (a bus where nobody answers for it) the series runs and says that the
    // computer may suspend.
    void suspendNotInhibited() {
        FakeLogind bus;
        const QString address = bus.start(false);
        QVERIFY(!address.isEmpty());
        series->suspendInhibitor().setBus(
            QDBusConnection::connectToBus(address, QStringLiteral("series-lonely")));
        QSignalSpy messages(series.get(), &TimeLapse::message);
        QVERIFY(series->start(request(3, TimeLapse::Output::Photos), nullptr));
        QTRY_COMPARE(messages.size(), 2);
        QCOMPARE(messages.last().at(0).toString(),
                 QStringLiteral("Серия идёт, но запретить компьютеру спящий режим не удалось: "
                                "пока она идёт, не давайте ему уснуть."));
        QVERIFY(series->isRunning());
        QVERIFY(!series->suspendInhibited());
        QDBusConnection::disconnectFromBus(QStringLiteral("series-lonely"));
    }

    void refusedWithoutLiveFrame() {
        capture->stop();
        QString error;
        QVERIFY(!series->start(request(3, TimeLapse::Output::Both), &error));
        QCOMPARE(error, QStringLiteral("Сначала начните просмотр микроскопа."));
    }
};

QTEST_MAIN(TestTimeLapse)
#include "tst_time_lapse.moc"
