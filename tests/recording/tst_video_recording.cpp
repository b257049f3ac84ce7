#include "capture/capture.h"
#include "capture/capture_feed.h"
#include "capture/jpeg_samples.h"
#include "recording/video_recording.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <unistd.h>

#include <QRegularExpression>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <memory>

#include "support/decoding_errors.h"

namespace {

const QString kStarted =
    QStringLiteral("Записываем видео без звука. Нажмите «Остановить», чтобы сохранить.");
const QString kSaving = QStringLiteral("Сохраняем видео…");

// A picture with single-pixel line pairs (the kind of detail a stage micrometer shows), a colour
// gradient, and a coloured block that tells the frames apart. Colour changes from one pixel to
// the next cannot survive 4:2:0 in any encoder, so the fine detail is in brightness.
QImage testImage(QSize size, int index, QRgb block = 0) {
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            if (y < size.height() / 2) {
                const bool stripe = x < size.width() / 2 ? (x % 2 == 0) : (y % 2 == 0);
                const int shade = stripe ? 200 : 40;
                line[x] = qRgb(shade, shade, shade);
            } else {
                line[x] = qRgb(255 * x / size.width(), 120, 255 * y / size.height());
            }
        }
    }
    const QRgb colour = block ? block : qRgb((index * 53) % 256, (index * 97) % 256, 180);
    for (int y = 0; y < size.height() / 4; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width() / 4; ++x)
            line[x] = colour;
    }
    return image;
}

QJsonObject probe(const QString& path) {
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"), {"-v", "error", "-show_format", "-show_streams",
                                              "-show_packets", "-of", "json", path});
    if (!ffprobe.waitForFinished(30000) || ffprobe.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
}

// All frames of the file as RGB images, decoded by the stock ffmpeg.
QList<QImage> decode(const QString& path, QSize size) {
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-v", "error", "-i", path, "-fps_mode", "passthrough",
                                            "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    ffmpeg.waitForFinished(60000);
    const QByteArray raw = ffmpeg.readAllStandardOutput();
    const qsizetype frameBytes = qsizetype(size.width()) * size.height() * 3;
    QList<QImage> frames;
    for (qsizetype at = 0; at + frameBytes <= raw.size(); at += frameBytes) {
        QImage rgb(reinterpret_cast<const uchar*>(raw.constData() + at), size.width(),
                   size.height(), size.width() * 3, QImage::Format_RGB888);
        frames << rgb.copy();
    }
    return frames;
}

double meanDifference(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const QRgb* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const QRgb* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col)
            sum += std::abs(qRed(p[col]) - qRed(q[col])) +
                   std::abs(qGreen(p[col]) - qGreen(q[col])) +
                   std::abs(qBlue(p[col]) - qBlue(q[col]));
    }
    return sum / (3.0 * x.width() * x.height());
}

// The file's frames decoded at `size`, one for each of `expected` and each within `tolerance` of
// it (a mean per channel); the frames for callers that look further.
QList<QImage> expectFrames(const QString& path, QSize size, const QList<QImage>& expected,
                           double tolerance) {
    const QList<QImage> frames = decode(path, size);
    [&] {
        QCOMPARE(frames.size(), expected.size());
        for (int i = 0; i < frames.size(); ++i) {
            const double difference = meanDifference(frames[i], expected[i]);
            QVERIFY2(difference < tolerance,
                     qPrintable(QString("frame %1 differs by %2").arg(i).arg(difference)));
        }
    }();
    return frames;
}

// The top-level boxes of an MP4 file, in file order.
QStringList topLevelBoxes(const QString& path) {
    QFile file(path);
    QStringList boxes;
    if (!file.open(QIODevice::ReadOnly))
        return boxes;
    qint64 at = 0;
    while (at + 8 <= file.size()) {
        file.seek(at);
        const QByteArray head = file.read(16);
        quint64 size = (quint64(quint8(head[0])) << 24) | (quint64(quint8(head[1])) << 16) |
                       (quint64(quint8(head[2])) << 8) | quint64(quint8(head[3]));
        if (size == 1 && head.size() == 16) {
            size = 0;
            for (int i = 8; i < 16; ++i)
                size = (size << 8) | quint8(head[i]);
        }
        boxes << QString::fromLatin1(head.mid(4, 4));
        if (size < 8)
            break;
        at += qint64(size);
    }
    return boxes;
}

int packetCount(const QString& path) {
    return probe(path)["packets"].toArray().size();
}

QStringList entries(const QString& dir) {
    QStringList all;
    QDir::Filters filters = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden;
    for (const QFileInfo& info : QDir(dir).entryInfoList(filters)) {
        all << info.fileName();
        if (info.isDir())
            for (const QString& inner : entries(info.filePath()))
                all << info.fileName() + "/" + inner;
    }
    return all;
}

// A recording of a capture session without a camera, live on the picture the test gives it.
struct Recorder {
    qint64 now = 1000000000;  // nanoseconds on the recording's clock
    qint64 captureNow =
        100000;  // milliseconds on the capture's clock, still unless a test moves it
    Capture capture;
    QImage initial;  // the capture's current image when the test begins
    std::unique_ptr<VideoRecording> recording;
    std::unique_ptr<QSignalSpy> messages;
    std::unique_ptr<QSignalSpy> finished;
    std::unique_ptr<QSignalSpy> changed;

    explicit Recorder(QSize size = QSize(320, 240), double fps = 25) {
        capture.setClock([this] { return captureNow; });
        capture.startWithoutCamera(QStringLiteral("Тесса"), fps);
        initial = testImage(size, 0);
        push(initial);
        recording = std::make_unique<VideoRecording>(capture);
        recording->setClock([this] { return now; });
        messages = std::make_unique<QSignalSpy>(recording.get(), &VideoRecording::message);
        finished = std::make_unique<QSignalSpy>(recording.get(), &VideoRecording::finished);
        changed = std::make_unique<QSignalSpy>(recording.get(), &VideoRecording::changed);
    }
    // A frame as the camera delivers it.
    void push(const QImage& image) { QVERIFY(CaptureFeed::push(capture, image)); }
    // A frame, then a wait until the encoder has taken it and waits for the next one, with
    // `sent` frames sent in all.
    bool pushTaken(const QImage& image, quint64 sent) {
        if (!CaptureFeed::push(capture, image))
            return false;
        return QTest::qWaitFor(
            [&] { return recording->framesSent() == sent && recording->encoderReady(); }, 10000);
    }
    // A frame as the camera sent it, compressed, then a wait until the encoder has taken it,
    // `taken` frames in all (those left out as damaged among them), and waits for the next one.
    bool acceptTaken(const QByteArray& jpeg, quint64 taken) {
        const CompressedFrame frame = CompressedFrame::fromJpeg(
            reinterpret_cast<const uchar*>(jpeg.constData()), jpeg.size(), initial.size(), 0);
        if (frame.isNull())
            return false;
        recording->acceptFrame(frame);
        return QTest::qWaitFor(
            [&] {
                return recording->framesSent() + recording->framesDamaged() == taken &&
                       (recording->encoderReady() || !recording->isActive());
            },
            10000);
    }
    QString lastMessage() const {
        return messages->isEmpty() ? QString() : messages->constLast().at(0).toString();
    }
    int count(const QString& text) const {
        int n = 0;
        for (const QList<QVariant>& m : *messages)
            n += m.at(0).toString() == text;
        return n;
    }
    // Starts and waits until the encoder has confirmed and taken the capture's current image.
    bool startAndConfirm(const QString& path) {
        if (!recording->start(path))
            return false;
        return QTest::qWaitFor([this] { return recording->framesSent() == 1; }, 10000);
    }
    bool waitFinished() {
        return QTest::qWaitFor([this] { return !finished->isEmpty(); }, 20000);
    }
};

}  // namespace

class TestVideoRecording : public QObject {
    Q_OBJECT

private slots:
    void refusals_data();
    void refusals();
    void capitalSuffixAndStopBeforeFirstFrame();
    void writesFileAtArrivalPace_data();
    void writesFileAtArrivalPace();
    void outsideEventsEndRecording_data();
    void outsideEventsEndRecording();
    void newestFrameReplacesWaitingOne();
    void mirroredRecording_data();
    void mirroredRecording();
    void framesDeliveredBackToBack_data();
    void framesDeliveredBackToBack();
    void elapsedFromConfirmation();
    void destructionFinishesFile();
    void encoderErrorEndsRecording();
    void oddFrameSizes_data();
    void oddFrameSizes();
    void freeSpaceReserve_data();
    void freeSpaceReserve();
    void reserveOfModes_data();
    void reserveOfModes();
    void writeFailureKeepsWhatWasWritten_data();
    void writeFailureKeepsWhatWasWritten();
    void folderRemovedWhileRecording_data();
    void folderRemovedWhileRecording();
    void damagedFramesLeftOut();
    void damagedFramesForTenSecondsEndRecording();
    void oddSizedMotionJpeg_data();
    void oddSizedMotionJpeg();
    void timeLapsePacing();
    void shotsFromTheOwnerOnly();
    void playersOpenAFinishedRecording();
};

void TestVideoRecording::refusals_data() {
    QTest::addColumn<QString>("session");  // live, idle, waiting (no frame yet), stale
    QTest::addColumn<QString>("path");     // %T is the temporary folder
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("log");  // a pattern of the developer log's line

    const QString noLive = QStringLiteral("Сначала начните просмотр микроскопа.");
    const QString notMp4 = QStringLiteral("Для видео нужен локальный файл MP4.");
    const QString noFrame =
        QStringLiteral("no current frame of a USB session \\(running: %1, live: %2\\)");
    const QString notAbsolute = QStringLiteral("%1 is not an absolute path ending in \\.mp4");
    const QString live = QStringLiteral("live");
    const QString inTemp = QStringLiteral("%T/a.mp4");
    QTest::newRow("no session") << QStringLiteral("idle") << inTemp << noLive
                                << noFrame.arg("no", "no");
    QTest::newRow("no frame yet") << QStringLiteral("waiting") << inTemp << noLive
                                  << noFrame.arg("yes", "no");
    QTest::newRow("no frame for 10 s")
        << QStringLiteral("stale") << inTemp << noLive << noFrame.arg("yes", "yes");
    QTest::newRow("relative path")
        << live << QStringLiteral("video.mp4") << notMp4 << notAbsolute.arg("video\\.mp4");
    QTest::newRow("other suffix") << live << QStringLiteral("%T/video.mov") << notMp4
                                  << notAbsolute.arg("%T/video\\.mov");
    QTest::newRow("no suffix") << live << QStringLiteral("%T/video") << notMp4
                               << notAbsolute.arg("%T/video");
    QTest::newRow("folder not creatable")
        << live << QStringLiteral("%T/plain/sub/video.mp4")
        << QStringLiteral("Не удалось открыть папку видео. Выберите другую папку в настройках.")
        << QStringLiteral("cannot create the folder %T/plain/sub");
    QTest::newRow("file not creatable")
        << live << QStringLiteral("%T/taken.mp4")
        << QStringLiteral("Не удалось создать новое видео. Проверьте доступ к папке.")
        << QStringLiteral("cannot create %T/taken\\.mp4: a folder of that name");
}

void TestVideoRecording::refusals() {
    QFETCH(QString, session);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QFETCH(QString, log);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Tests run as root, so "not creatable" is made of the file system's shape, not permissions:
    // a regular file where a folder is needed, a folder where the video file should go.
    QFile plain(dir.filePath("plain"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    QVERIFY(QDir(dir.path()).mkdir("taken.mp4"));
    const QStringList before = entries(dir.path());
    // A relative path would land in the working folder: make that one empty and watch it.
    QTemporaryDir working;
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(working.path()));
    const auto restore = qScopeGuard([&] { QDir::setCurrent(previous); });

    Recorder r;
    if (session == "idle") {
        r.capture.stop();
    } else if (session == "waiting") {
        r.capture.startWithoutCamera(QStringLiteral("Тесса"));
    } else if (session == "stale") {
        r.captureNow += Capture::currentFrameMs + 1;
        QVERIFY(r.capture.isLive());
    }
    // The developer log says why, with what the user's text leaves out.
    QTest::ignoreMessage(
        QtWarningMsg,
        QRegularExpression(
            "^not started: " + log.replace("%T", QRegularExpression::escape(dir.path())) + "$"));
    QVERIFY(!r.recording->start(path.replace("%T", dir.path())));

    QCOMPARE(r.messages->size(), 1);
    QCOMPARE(r.messages->at(0).at(0).toString(), expected);
    QCOMPARE(r.messages->at(0).at(1).toBool(), true);
    QVERIFY(!r.recording->isActive());
    QCOMPARE(r.changed->size(), 0);
    QTest::qWait(50);
    QCOMPARE(r.finished->size(), 0);
    QCOMPARE(entries(dir.path()), before);
    QCOMPARE(entries(working.path()), QStringList());
}

void TestVideoRecording::capitalSuffixAndStopBeforeFirstFrame() {
    QTemporaryDir dir;
    const QString path = dir.filePath("new/folder/clip.MP4");
    Recorder r;
    QVERIFY(r.recording->start(path));
    QVERIFY(r.recording->isActive());
    QVERIFY(QFileInfo::exists(path));
    QCOMPARE(r.lastMessage(), kStarted);
    QCOMPARE(r.recording->elapsed(), QStringLiteral("00:00"));

    // Already recording: refused without a word.
    QVERIFY(!r.recording->start(dir.filePath("other.mp4")));
    QCOMPARE(r.messages->size(), 1);

    // Stopped in the same turn of the event loop: the encoder has not confirmed yet.
    r.recording->stop();
    r.recording->stop();
    QVERIFY(r.recording->isStopping());
    QVERIFY(r.waitFinished());
    QCOMPARE(r.count(kSaving), 1);
    QCOMPARE(r.lastMessage(), QStringLiteral("Не удалось сохранить видео: кадры не записаны"));
    QCOMPARE(r.messages->constLast().at(1).toBool(), true);
    QCOMPARE(r.finished->size(), 1);
    QCOMPARE(r.finished->at(0).at(0).toString(), path);
    QCOMPARE(r.finished->at(0).at(1).toBool(), false);
    QVERIFY(!r.recording->isActive());
    QVERIFY(!r.recording->isStopping());
    QVERIFY(!QFileInfo::exists(path));
    QTest::qWait(50);
    QCOMPARE(r.finished->size(), 1);
}

void TestVideoRecording::writesFileAtArrivalPace_data() {
    QTest::addColumn<double>("fps");
    QTest::addColumn<QList<int>>("gapsMs");
    QList<int> steady;
    for (int i = 0; i < 29; ++i)
        steady << 40;
    QTest::newRow("steady 25 per second") << 25.0 << steady;
    // A nominal 30 frames per second that arrive unevenly: the file follows the arrivals.
    QTest::newRow("uneven arrivals")
        << 30.0 << QList<int>{33, 50, 100, 20, 33, 250, 40, 33, 33, 67, 10, 33};
}

void TestVideoRecording::writesFileAtArrivalPace() {
    QFETCH(double, fps);
    QFETCH(QList<int>, gapsMs);
    const QSize size(320, 240);
    QTemporaryDir dir;
    const QString path = dir.filePath("clip.mp4");
    Recorder r(size, fps);
    QVERIFY(r.startAndConfirm(path));

    QList<QImage> sentImages{r.initial};
    QList<qint64> arrivalsUs{0};
    qint64 at = 0;
    for (int i = 0; i < gapsMs.size(); ++i) {
        at += gapsMs[i] * 1000;
        r.now += qint64(gapsMs[i]) * 1000000;
        const QImage image = testImage(size, i + 1);
        QVERIFY(r.pushTaken(image, i + 2));
        sentImages << image;
        arrivalsUs << at;
    }
    r.recording->stop();
    QVERIFY(r.waitFinished());
    QCOMPARE(r.lastMessage(), QStringLiteral("Видео сохранено: %1").arg(path));
    QCOMPARE(r.finished->at(0).at(1).toBool(), true);

    const QJsonObject info = probe(path);
    const QJsonArray streams = info["streams"].toArray();
    QCOMPARE(streams.size(), 1);  // no audio
    const QJsonObject video = streams[0].toObject();
    QCOMPARE(video["codec_type"].toString(), QStringLiteral("video"));
    QCOMPARE(video["codec_name"].toString(), QStringLiteral("h264"));
    QCOMPARE(video["pix_fmt"].toString(), QStringLiteral("yuv420p"));
    QCOMPARE(video["width"].toInt(), size.width());
    QCOMPARE(video["height"].toInt(), size.height());

    QList<double> pts;
    for (const QJsonValue& packet : info["packets"].toArray())
        pts << packet.toObject()["pts_time"].toString().toDouble();
    std::sort(pts.begin(), pts.end());
    QCOMPARE(pts.size(), arrivalsUs.size());
    for (int i = 0; i < pts.size(); ++i)
        QVERIFY2(std::abs(pts[i] - (pts[0] + arrivalsUs[i] / 1e6)) < 0.0005,
                 qPrintable(QString("frame %1 at %2 s").arg(i).arg(pts[i])));
    const double expectedDuration = arrivalsUs.constLast() / 1e6 + std::trunc(1e6 / fps) / 1e6;
    const double duration = video["duration"].toString().toDouble();
    QVERIFY2(std::abs(duration - expectedDuration) < 0.002,
             qPrintable(QString("duration %1, expected %2").arg(duration).arg(expectedDuration)));
    if (gapsMs.count(40) == gapsMs.size())
        QCOMPARE(video["avg_frame_rate"].toString(), QStringLiteral("25/1"));

    const QStringList boxes = topLevelBoxes(path);
    QVERIFY2(boxes.indexOf("moov") >= 0 && boxes.indexOf("moov") < boxes.indexOf("mdat"),
             qPrintable(boxes.join(' ')));
    QCOMPARE(boxes.first(), QStringLiteral("ftyp"));

    // Colours and single-pixel detail survive the encoding, frame by frame.
    expectFrames(path, size, sentImages, 3.0);
}

void TestVideoRecording::outsideEventsEndRecording_data() {
    QTest::addColumn<bool>("sizeChange");
    QTest::addColumn<QString>("reason");
    QTest::newRow("size changed") << true << QStringLiteral("Размер изображения изменился.");
    QTest::newRow("camera stopped") << false << QStringLiteral("Просмотр камеры остановлен.");
}

void TestVideoRecording::outsideEventsEndRecording() {
    QFETCH(bool, sizeChange);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath("clip.mp4");
    Recorder r;
    QVERIFY(r.startAndConfirm(path));
    for (int i = 1; i <= 3; ++i) {
        r.now += 40000000;
        QVERIFY(r.pushTaken(testImage(QSize(320, 240), i), i + 1));
    }
    // Not an end (a session says it only at its first frame, before any recording can start).
    emit r.capture.liveChanged(true);
    QVERIFY(r.recording->isActive());
    QVERIFY(!r.recording->isStopping());

    if (sizeChange)
        r.push(testImage(QSize(640, 480), 4));
    else
        r.capture.stop();
    QVERIFY(r.recording->isStopping());
    QVERIFY(r.waitFinished());
    QCOMPARE(r.count(kSaving), 1);
    QCOMPARE(r.lastMessage(), QStringLiteral("Видео сохранено: %1 · %2").arg(path, reason));
    QCOMPARE(r.finished->at(0).at(1).toBool(), true);
    const QJsonObject video = probe(path)["streams"].toArray()[0].toObject();
    QCOMPARE(video["width"].toInt(), 320);
    QCOMPARE(video["height"].toInt(), 240);
    QCOMPARE(video["nb_frames"].toString(), QStringLiteral("4"));
}

void TestVideoRecording::newestFrameReplacesWaitingOne() {
    const QSize size(1280, 720);
    QTemporaryDir dir;
    const QString path = dir.filePath("burst.mp4");
    Recorder r(size);
    // A queue with room for three frames of this size.
    r.recording->setQueueLimit(3 * qsizetype(size.width()) * size.height() * 4);
    QVERIFY(r.startAndConfirm(path));
    // The encoder has written the first frame and waits for the next; held there, it lets a
    // burst pile up in its queue.
    QVERIFY(QTest::qWaitFor([&] { return r.recording->encoderReady(); }, 10000));
    r.recording->holdEncoder(true);
    QList<QImage> burst;
    for (int i = 1; i <= 10; ++i) {
        burst << testImage(size, i, qRgb(25 * i, 255 - 25 * i, i % 2 ? 30 : 220));
        r.now += 1000000;
        r.push(burst.constLast());
    }
    // Three wait; once the queue was full, each arriving frame took the place of the newest
    // one waiting, so the last of the burst is there and the ones before it are not.
    QCOMPARE(r.recording->framesSent(), quint64(4));
    QTest::qWait(50);
    QCOMPARE(r.recording->framesSent(), quint64(4));
    r.recording->holdEncoder(false);
    QVERIFY(QTest::qWaitFor([&] { return r.recording->encoderReady(); }, 10000));
    QCOMPARE(r.recording->framesSent(), quint64(4));
    r.recording->stop();
    QVERIFY(r.waitFinished());
    QCOMPARE(r.lastMessage(), QStringLiteral("Видео сохранено: %1").arg(path));
    QCOMPARE(r.finished->at(0).at(1).toBool(), true);

    const QList<QImage> frames =
        expectFrames(path, size, {r.initial, burst[0], burst[1], burst.constLast()}, 3.0);
    if (QTest::currentTestFailed())
        return;
    // What gave way is nowhere in the file.
    for (int i = 2; i < burst.size() - 1; ++i)
        QVERIFY2(meanDifference(frames[3], burst[i]) > 3.0, qPrintable(QString::number(i)));
}

void TestVideoRecording::mirroredRecording_data() {
    QTest::addColumn<bool>("horizontal");
    QTest::addColumn<bool>("vertical");
    QTest::addColumn<QSize>("size");
    QTest::newRow("left and right") << true << false << QSize(320, 240);
    QTest::newRow("top and bottom") << false << true << QSize(320, 240);
    QTest::newRow("both") << true << true << QSize(320, 240);
    QTest::newRow("both, odd sides") << true << true << QSize(321, 241);
}

// The mirror asked for at each frame turns what is written, and only that frame on.
void TestVideoRecording::mirroredRecording() {
    QFETCH(bool, horizontal);
    QFETCH(bool, vertical);
    QFETCH(QSize, size);
    QTemporaryDir dir;
    const QString path = dir.filePath("mirror.mp4");
    Recorder r(size);
    VideoMirror mirror;
    r.recording->setMirror([&] { return mirror; });
    QVERIFY(r.startAndConfirm(path));
    QVERIFY(QTest::qWaitFor([&] { return r.recording->encoderReady(); }, 10000));
    mirror = VideoMirror{horizontal, vertical};
    const QImage second = testImage(size, 1);
    r.now += 40000000;
    r.push(second);
    QVERIFY(QTest::qWaitFor([&] { return r.recording->encoderReady(); }, 10000));
    r.recording->stop();
    QVERIFY(r.waitFinished());
    QCOMPARE(r.finished->at(0).at(1).toBool(), true);

    const QSize written(size.width() & ~1, size.height() & ~1);
    const QList<QImage> frames = decode(path, written);
    QCOMPARE(frames.size(), 2);
    QVERIFY(meanDifference(frames[0], r.initial.copy(QRect(QPoint(0, 0), written))) < 3.0);
    const QImage expected =
        second.copy(QRect(QPoint(0, 0), written)).mirrored(horizontal, vertical);
    const double difference = meanDifference(frames[1], expected);
    QVERIFY2(difference < 3.0, qPrintable(QString::number(difference)));
}

void TestVideoRecording::framesDeliveredBackToBack_data() {
    QTest::addColumn<qint64>("gapNs");
    QTest::newRow("same instant") << qint64(0);
    QTest::newRow("5 microseconds") << qint64(5000);
    QTest::newRow("11 microseconds") << qint64(11000);
}

// A GUI thread that was busy delivers the camera's queued frames one right after the other;
// such frames carry times only microseconds apart, which must still make a valid file.
void TestVideoRecording::framesDeliveredBackToBack() {
    QFETCH(qint64, gapNs);
    const QSize size(320, 240);
    QTemporaryDir dir;
    const QString path = dir.filePath("burst.mp4");
    Recorder r(size);
    QVERIFY(r.startAndConfirm(path));
    for (int i = 1; i <= 6; i += 2) {
        // The encoder has finished the frames before and waits again; held, it leaves the pair
        // in its queue and then takes both back to back.
        QVERIFY(QTest::qWaitFor([&] { return r.recording->encoderReady(); }, 10000));
        r.recording->holdEncoder(true);
        const quint64 before = r.recording->framesSent();
        r.now += 40000000;
        r.push(testImage(size, i));
        r.now += gapNs;
        r.push(testImage(size, i + 1));
        QCOMPARE(r.recording->framesSent(), before + 2);
        r.recording->holdEncoder(false);
        QVERIFY(QTest::qWaitFor([&] { return r.recording->encoderReady(); }, 10000));
        QVERIFY2(r.recording->isActive() && !r.recording->isStopping(),
                 qPrintable(r.lastMessage()));
    }
    QCOMPARE(r.recording->framesSent(), quint64(7));
    r.recording->stop();
    QVERIFY(r.waitFinished());
    QCOMPARE(r.lastMessage(), QStringLiteral("Видео сохранено: %1").arg(path));
    QCOMPARE(r.finished->at(0).at(1).toBool(), true);
    QCOMPARE(quint64(decode(path, size).size()), r.recording->framesSent());
}

void TestVideoRecording::elapsedFromConfirmation() {
    QTemporaryDir dir;
    Recorder r;
    QVERIFY(r.recording->start(dir.filePath("clip.mp4")));
    r.now += 5000000000;  // time before the confirmation does not count
    QCOMPARE(r.recording->elapsed(), QStringLiteral("00:00"));
    QVERIFY(QTest::qWaitFor([&] { return r.recording->framesSent() == 1; }, 10000));
    QCOMPARE(r.recording->elapsed(), QStringLiteral("00:00"));

    r.now += 65 * 1000000000LL;
    QCOMPARE(r.recording->elapsed(), QStringLiteral("01:05"));
    r.now += (75 * 60 - 65) * 1000000000LL;
    QCOMPARE(r.recording->elapsed(), QStringLiteral("75:00"));

    // The on-screen time advances through changed() every 250 ms.
    const int before = r.changed->size();
    QVERIFY(QTest::qWaitFor([&] { return r.changed->size() > before; }, 1000));

    r.recording->stop();
    QVERIFY(r.waitFinished());
    QCOMPARE(r.finished->at(0).at(1).toBool(), true);
    const int afterEnd = r.changed->size();
    QTest::qWait(300);
    QCOMPARE(r.changed->size(), afterEnd);
}

void TestVideoRecording::destructionFinishesFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath("closing.mp4");
    Recorder r;
    QVERIFY(r.startAndConfirm(path));
    for (int i = 1; i <= 5; ++i) {
        r.now += 40000000;
        QVERIFY(r.pushTaken(testImage(QSize(320, 240), i), i + 1));
    }
    // The file is finished under the destructor, but no event loop runs there: what waits in
    // the queue stays waiting.
    bool queuedRan = false;
    QMetaObject::invokeMethod(
        &r.capture, [&queuedRan] { queuedRan = true; }, Qt::QueuedConnection);
    r.recording.reset();
    QVERIFY(!queuedRan);
    QCOMPARE(r.finished->size(), 1);
    QCOMPARE(r.finished->at(0).at(1).toBool(), true);
    const QJsonObject info = probe(path);
    QCOMPARE(info["streams"].toArray()[0].toObject()["nb_frames"].toString(), QStringLiteral("6"));
    // Nothing of the recording is left to reach the destroyed object.
    r.push(testImage(QSize(320, 240), 9));
    r.capture.stop();
    QTest::qWait(50);
}

void TestVideoRecording::encoderErrorEndsRecording() {
    // A full disk: the video file is a link to /dev/full, which lets the file be created but
    // refuses every byte written to it, so the encoder fails as it begins the file.
    QTemporaryDir dir;
    const QString path = dir.filePath("full.mp4");
    QVERIFY(QFile::link("/dev/full", path));
    Recorder r;
    // The developer log names the call and the errno; the user's text is Russian only.
    QTest::ignoreMessage(QtWarningMsg,
                         "encoder failed: avformat_write_header: write: ENOSPC "
                         "(No space left on device)");
    QVERIFY(r.recording->start(path));
    QVERIFY(r.waitFinished());
    QCOMPARE(r.finished->at(0).at(0).toString(), path);
    QCOMPARE(r.finished->at(0).at(1).toBool(), false);
    QCOMPARE(r.lastMessage(), QStringLiteral("Не удалось сохранить видео: не удалось начать файл: "
                                             "на диске закончилось место"));
    QCOMPARE(r.messages->constLast().at(1).toBool(), true);
    QCOMPARE(r.count(kSaving), 1);
    QVERIFY(!r.recording->isActive());
    QCOMPARE(r.recording->framesSent(), quint64(0));
    // No frame was written: nothing is left.
    QVERIFY(!QFileInfo(path).isSymLink());
    QTest::qWait(50);
    QCOMPARE(r.finished->size(), 1);
}

void TestVideoRecording::oddFrameSizes_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("written");  // invalid: nothing can be written
    QTest::addColumn<QString>("failure");
    // 4:2:0 video has even sides: the last column and row are left out.
    QTest::newRow("odd sides") << QSize(321, 241) << QSize(320, 240) << QString();
    QTest::newRow("one pixel")
        << QSize(1, 1) << QSize()
        << QStringLiteral("Не удалось сохранить видео: кадр 1 × 1 слишком мал для видео");
}

void TestVideoRecording::oddFrameSizes() {
    QFETCH(QSize, size);
    QFETCH(QSize, written);
    QFETCH(QString, failure);
    QTemporaryDir dir;
    const QString path = dir.filePath("odd.mp4");
    Recorder r(size);
    QVERIFY(r.recording->start(path));
    if (written.isValid()) {
        QVERIFY(QTest::qWaitFor([&] { return r.recording->framesSent() == 1; }, 10000));
        r.recording->stop();
    }
    QVERIFY(r.waitFinished());
    QCOMPARE(r.finished->at(0).at(1).toBool(), written.isValid());
    if (!written.isValid()) {
        QCOMPARE(r.lastMessage(), failure);
        QVERIFY(!QFileInfo::exists(path));
        return;
    }
    const QJsonObject video = probe(path)["streams"].toArray()[0].toObject();
    QCOMPARE(QSize(video["width"].toInt(), video["height"].toInt()), written);
}

void TestVideoRecording::freeSpaceReserve_data() {
    QTest::addColumn<qint64>("freeAtStart");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("too little to start")
        << qint64(60000000)
        << QStringLiteral(
               "Недостаточно места на диске для видео: свободно 60 МБ, нужно не меньше "
               "100 МБ. Освободите место или выберите другую папку в настройках.");
    QTest::newRow("runs low while recording") << qint64(5000000000) << QString();
}

void TestVideoRecording::freeSpaceReserve() {
    QFETCH(qint64, freeAtStart);
    QFETCH(QString, refusal);
    QTemporaryDir dir;
    const QString path = dir.filePath("low.mp4");
    Recorder r;
    std::atomic<qint64> free{freeAtStart};
    QStringList asked;
    r.recording->setFreeSpace([&](const QString& folder) {
        asked << folder;
        return free.load();
    });
    // Small frames: the floor of 100 MB rules.
    QCOMPARE(r.recording->reserveBytes(), qint64(100000000));
    if (!refusal.isEmpty()) {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("not started: 60000000 bytes free"));
        QVERIFY(!r.recording->start(path));
        QCOMPARE(r.lastMessage(), refusal);
        QCOMPARE(r.messages->constLast().at(1).toBool(), true);
        QCOMPARE(asked, QStringList{dir.path()});
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(r.finished->isEmpty());
        return;
    }
    QVERIFY(r.startAndConfirm(path));
    for (int i = 1; i <= 30; ++i) {
        r.now += 100000000;
        QVERIFY(r.pushTaken(testImage(QSize(320, 240), i), i + 1));
    }
    r.recording->checkDiskSpace();
    QVERIFY(r.recording->isActive() && !r.recording->isStopping());
    free = 99000000;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("stopping: 99000000 bytes free"));
    r.recording->checkDiskSpace();
    QVERIFY(r.recording->isStopping());
    QVERIFY(r.waitFinished());
    QCOMPARE(r.finished->at(0).at(1).toBool(), true);
    QCOMPARE(r.lastMessage(), QStringLiteral("Видео сохранено: %1 · На диске осталось мало места: "
                                             "запись остановлена.")
                                  .arg(path));
    QCOMPARE(r.messages->constLast().at(1).toBool(), false);
    QCOMPARE(decodingErrors(path), QString());
    QCOMPARE(packetCount(path), 31);
    // No room for a second copy beside it: the file stays fragmented, as it was written.
    const QStringList boxes = topLevelBoxes(path);
    QCOMPARE(boxes.mid(0, 3), QStringList({"ftyp", "moov", "moof"}));
    QCOMPARE(entries(dir.path()), QStringList{"low.mp4"});
}

void TestVideoRecording::reserveOfModes_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<double>("fps");
    QTest::addColumn<qint64>("reserve");
    // The camera's modes write well under a megabyte a second: the floor rules them.
    QTest::newRow("1080p30") << QSize(1920, 1080) << 30.0 << qint64(100000000);
    QTest::newRow("720p30") << QSize(1280, 720) << 30.0 << qint64(100000000);
    QTest::newRow("4K30") << QSize(3840, 2160) << 30.0 << qint64(149299200);
}

void TestVideoRecording::reserveOfModes() {
    QFETCH(QSize, size);
    QFETCH(double, fps);
    QFETCH(qint64, reserve);
    QCOMPARE(VideoRecording::reserveFor(VideoRecording::estimatedBytesPerSecond(size, fps)),
             reserve);
    // A recording that fits is not refused: room for five minutes at the real rate of 1080p.
    if (size.height() == 1080)
        QVERIFY(reserve < 114000000);
}

void TestVideoRecording::writeFailureKeepsWhatWasWritten_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("reason");
    QTest::newRow("stick removed") << EIO << QStringLiteral("диск не отвечает или отключён");
    QTest::newRow("disk full") << ENOSPC << QStringLiteral("на диске закончилось место");
    QTest::newRow("FAT32 file size limit")
        << EFBIG << QStringLiteral("файл стал больше, чем позволяет этот диск");
}

void TestVideoRecording::writeFailureKeepsWhatWasWritten() {
    QFETCH(int, code);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath("cut.mp4");
    Recorder r;
    // Enough for the header and a few fragments of a second, not for all of them.
    r.recording->failWritesBeyond(300000, code);
    QVERIFY(r.startAndConfirm(path));
    int sent = 1;
    while (r.finished->isEmpty() && sent < 200) {
        r.now += 250000000;
        r.push(testImage(QSize(320, 240), sent));
        QVERIFY(QTest::qWaitFor(
            [&] {
                return (r.recording->framesSent() == quint64(sent + 1) &&
                        r.recording->encoderReady()) ||
                       !r.finished->isEmpty();
            },
            10000));
        ++sent;
    }
    QVERIFY2(r.waitFinished(), "the failed write did not end the recording");
    QCOMPARE(r.finished->at(0).at(1).toBool(), false);
    QCOMPARE(r.lastMessage(),
             QStringLiteral("Запись видео прервана: %1. Записанное до этого сохранено: %2")
                 .arg(reason, path));
    QCOMPARE(r.messages->constLast().at(1).toBool(), true);
    // Cut back to the last whole fragment: smaller than the limit, and every frame decodes.
    QVERIFY(QFileInfo(path).size() <= 300000);
    QCOMPARE(decodingErrors(path), QString());
    const int kept = packetCount(path);
    QVERIFY2(kept >= 4 && kept < sent, qPrintable(QStringLiteral("%1 of %2").arg(kept).arg(sent)));
}

void TestVideoRecording::folderRemovedWhileRecording_data() {
    QTest::addColumn<bool>("wholeFolder");
    QTest::addColumn<QString>("text");
    QTest::newRow("folder") << true
                            << QStringLiteral(
                                   "Папка «Мои видео» пропала во время записи: видео "
                                   "«%1» не сохранено. Выберите папку в настройках.");
    QTest::newRow("file") << false
                          << QStringLiteral(
                                 "Файл «%1» пропал во время записи: видео не сохранено.");
}

void TestVideoRecording::folderRemovedWhileRecording() {
    // The folder or the file goes (a stick's folder deleted, a cleaner) while frames are
    // written: what was written went with it, and the message says so instead of "no frames".
    QFETCH(bool, wholeFolder);
    QFETCH(QString, text);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Мои видео"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = QDir(folder).filePath(QStringLiteral("clip.mp4"));
    Recorder r;
    QVERIFY(r.startAndConfirm(path));
    quint64 sent = 1;
    for (; sent < 20; ++sent) {
        r.now += 250000000;
        QVERIFY(r.pushTaken(testImage(QSize(320, 240), int(sent)), sent + 1));
    }
    QVERIFY(wholeFolder ? QDir(folder).removeRecursively() : QFile::remove(path));
    for (; sent < 30; ++sent) {
        r.now += 250000000;
        QVERIFY(r.pushTaken(testImage(QSize(320, 240), int(sent)), sent + 1));
    }
    r.recording->stop();
    QVERIFY(r.waitFinished());
    QCOMPARE(r.finished->at(0).at(1).toBool(), false);
    QCOMPARE(r.lastMessage(), text.arg(path));
    QCOMPARE(r.messages->constLast().at(1).toBool(), true);
    QVERIFY(!QFileInfo::exists(path));
}

void TestVideoRecording::damagedFramesLeftOut() {
    // Each damaged frame between two good ones is left out; the file holds every good one at
    // its arrival time, and the one before a damaged frame lasts until the next good one.
    const QSize size(320, 240);
    QTemporaryDir dir;
    const QString path = dir.filePath("damaged.mp4");
    Recorder r(size);
    QVERIFY(r.startAndConfirm(path));
    const QByteArray sample = JpegSamples::qtJpeg(testImage(size, 1), 95);
    const QList<QByteArray> damaged{
        JpegSamples::scanBeforeFrameHeader(), JpegSamples::cutBeforeScan(sample),
        JpegSamples::bogusHuffmanTable(sample), JpegSamples::qtJpeg(testImage(QSize(640, 480), 1)),
        JpegSamples::declaringSize(sample, QSize(23040, 23040))};
    QList<QImage> goodImages{r.initial};
    QList<qint64> arrivalsUs{0};
    quint64 taken = 1;
    qint64 atUs = 0;
    for (int i = 0; i < damaged.size(); ++i) {
        atUs += 40000;
        r.now += 40000000;
        QVERIFY2(r.acceptTaken(damaged[i], ++taken), qPrintable(QString::number(i)));
        atUs += 40000;
        r.now += 40000000;
        const QImage image = testImage(size, i + 2);
        QVERIFY(r.acceptTaken(JpegSamples::qtJpeg(image, 95), ++taken));
        goodImages << image;
        arrivalsUs << atUs;
    }
    QCOMPARE(r.recording->framesDamaged(), quint64(damaged.size()));
    QCOMPARE(r.recording->framesSent(), quint64(goodImages.size()));
    r.recording->stop();
    QVERIFY(r.waitFinished());
    QCOMPARE(r.lastMessage(), QStringLiteral("Видео сохранено: %1").arg(path));
    QCOMPARE(r.finished->at(0).at(1).toBool(), true);
    QCOMPARE(r.recording->framesDamaged(), quint64(damaged.size()));
    QCOMPARE(decodingErrors(path), QString());

    QList<double> pts;
    for (const QJsonValue& packet : probe(path)["packets"].toArray())
        pts << packet.toObject()["pts_time"].toString().toDouble();
    std::sort(pts.begin(), pts.end());
    QCOMPARE(pts.size(), arrivalsUs.size());
    for (int i = 0; i < pts.size(); ++i)
        QVERIFY2(std::abs(pts[i] - (pts[0] + arrivalsUs[i] / 1e6)) < 0.0005,
                 qPrintable(QString("frame %1 at %2 s").arg(i).arg(pts[i])));
    expectFrames(path, size, goodImages, 5.0);
}

void TestVideoRecording::damagedFramesForTenSecondsEndRecording() {
    // Only a run of damaged frames as long as the limit ends the recording, measured by the
    // frames' arrival from the last good one; the file keeps what was recorded.
    const QSize size(320, 240);
    QTemporaryDir dir;
    const QString path = dir.filePath("broken camera.mp4");
    Recorder r(size);
    QVERIFY(r.startAndConfirm(path));
    const QByteArray good = JpegSamples::qtJpeg(testImage(size, 1), 95);
    const QByteArray damaged = JpegSamples::bogusHuffmanTable(good);
    quint64 taken = 1;
    const qint64 limitNs = VideoEncoder::damagedLimitUs * 1000;
    const auto damagedFor = [&](qint64 ns) {
        for (qint64 elapsed = 0; elapsed < ns;) {
            const qint64 step = std::min<qint64>(1000000000, ns - elapsed);
            elapsed += step;
            r.now += step;
            if (!r.acceptTaken(damaged, ++taken))
                return false;
        }
        return true;
    };
    r.now += 40000000;
    QVERIFY(r.acceptTaken(good, ++taken));
    QVERIFY(damagedFor(limitNs - 1000000));
    r.now += 40000000;
    QVERIFY(r.acceptTaken(good, ++taken));
    QVERIFY(damagedFor(limitNs - 1000000));
    QVERIFY(r.recording->isActive() && !r.recording->isStopping());
    QVERIFY(r.finished->isEmpty());
    QVERIFY(damagedFor(1000000));
    QVERIFY(r.waitFinished());
    QCOMPARE(r.recording->framesSent(), quint64(3));
    QCOMPARE(r.finished->at(0).at(1).toBool(), false);
    QCOMPARE(r.lastMessage(),
             QStringLiteral("Запись остановлена: камера присылает повреждённые кадры. Записанное "
                            "до этого сохранено: %1")
                 .arg(path));
    QCOMPARE(r.messages->constLast().at(1).toBool(), true);
    QCOMPARE(decodingErrors(path), QString());
    QCOMPARE(packetCount(path), 3);
}

void TestVideoRecording::oddSizedMotionJpeg_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("640 x 481") << QSize(640, 481);
    QTest::newRow("641 x 480") << QSize(641, 480);
    QTest::newRow("33 x 17") << QSize(33, 17);
}

void TestVideoRecording::oddSizedMotionJpeg() {
    // 4:2:0 JPEGs with an odd side, as a camera's Motion-JPEG: the file keeps their colours up
    // to its edges (it leaves out the odd column or row).
    QFETCH(QSize, size);
    QTemporaryDir dir;
    const QString path = dir.filePath("odd.mp4");
    Recorder r(size);
    QVERIFY(r.startAndConfirm(path));
    r.now += 40000000;
    QVERIFY(r.acceptTaken(JpegSamples::qtJpeg(JpegSamples::quadrants(size), 95), 2));
    QCOMPARE(r.recording->framesDamaged(), quint64(0));
    r.recording->stop();
    QVERIFY(r.waitFinished());
    QCOMPARE(r.finished->at(0).at(1).toBool(), true);
    QCOMPARE(decodingErrors(path), QString());
    const QSize written(size.width() & ~1, size.height() & ~1);
    const QList<QImage> frames = decode(path, written);
    QCOMPARE(frames.size(), 2);
    const QImage& last = frames.constLast();
    const int w = written.width(), h = written.height();
    const QPoint corners[4] = {{0, 0}, {w - 1, 0}, {w - 1, h - 1}, {0, h - 1}};
    for (int i = 0; i < 4; ++i) {
        const QColor got = last.pixelColor(corners[i]);
        QVERIFY2(JpegSamples::distance(got, JpegSamples::quadrant[i]) <= 16,
                 qPrintable(QStringLiteral("corner %1: %2").arg(i).arg(got.name())));
    }
    // The top rows across the picture, where a plane's overflow into the next would show.
    for (int x = 0; x < w; x += std::max(1, w / 16))
        for (int y : {0, 1, 2, 3}) {
            const QColor got = last.pixelColor(x, y);
            const QColor want = JpegSamples::quadrant[x < size.width() / 2 ? 0 : 1];
            if (std::abs(x - size.width() / 2) > 8)
                QVERIFY2(JpegSamples::distance(got, want) <= 16,
                         qPrintable(QStringLiteral("(%1, %2): %3").arg(x).arg(y).arg(got.name())));
        }
}

void TestVideoRecording::timeLapsePacing() {
    QTemporaryDir dir;
    const QString path = dir.filePath("lapse.mp4");
    Recorder r;
    r.recording->setPacing({10, true});
    QVERIFY(r.startAndConfirm(path));
    const QList<qint64> gapsMs{900, 3000, 40, 61000};
    for (int i = 0; i < gapsMs.size(); ++i) {
        r.now += gapsMs[i] * 1000000;
        QVERIFY(r.pushTaken(testImage(QSize(320, 240), i + 1), i + 2));
        // The shot is on the disk before the next one is taken.
        const QString copy = dir.filePath(QStringLiteral("copy-%1.mp4").arg(i));
        QVERIFY(QFile::copy(path, copy));
        QCOMPARE(decodingErrors(copy), QString());
        QCOMPARE(packetCount(copy), i + 2);
    }
    r.recording->stop();
    QVERIFY(r.waitFinished());
    QCOMPARE(r.finished->at(0).at(1).toBool(), true);
    const QJsonArray packets = probe(path)["packets"].toArray();
    QCOMPARE(packets.size(), 5);
    for (int i = 0; i < packets.size(); ++i) {
        const QJsonObject packet = packets[i].toObject();
        QVERIFY(packet["flags"].toString().startsWith('K'));
        QVERIFY2(std::abs(packet["pts_time"].toString().toDouble() - i * 0.1) < 0.0005,
                 qPrintable(packet["pts_time"].toString()));
    }
}

// A recording of shots takes only what its owner hands over, of its size, all of it, and
// outlives the camera: the capture's own frames, and its end, do not touch it.
void TestVideoRecording::shotsFromTheOwnerOnly() {
    QTemporaryDir dir;
    const QString path = dir.filePath("shots.mp4");
    Recorder r;
    r.recording->setPacing({20, true});
    QVERIFY(r.recording->startShots(path, QSize(160, 120)));
    QVERIFY(r.messages->isEmpty());  // the owner speaks for it
    QVERIFY(r.recording->addShot(testImage(QSize(160, 120), 1)));
    QVERIFY(!r.recording->addShot(testImage(QSize(320, 240), 2)));
    r.push(testImage(QSize(320, 240), 3));  // a camera frame: not a shot
    r.capture.stop();
    QVERIFY(r.recording->isActive());
    for (int n = 4; n <= 6; ++n)
        QVERIFY(r.recording->addShot(testImage(QSize(160, 120), n)));
    r.recording->stop();  // with shots still waiting, the file ends after them
    QVERIFY(r.waitFinished());
    QCOMPARE(r.finished->at(0).at(1).toBool(), true);
    QCOMPARE(r.recording->framesSent(), quint64(4));
    const QJsonObject info = probe(path);
    const QJsonArray packets = info["packets"].toArray();
    QCOMPARE(packets.size(), 4);
    for (int i = 0; i < packets.size(); ++i)
        QVERIFY2(
            std::abs(packets[i].toObject()["pts_time"].toString().toDouble() - i * 0.05) < 0.0005,
            qPrintable(packets[i].toObject()["pts_time"].toString()));
    QCOMPARE(info["streams"].toArray().first().toObject()["width"].toInt(), 160);
    QCOMPARE(decodingErrors(path), QString());
}

// A normal stop leaves an ordinary MP4 that a desktop player's GStreamer and a browser open with
// its whole length and can seek in. (Left fragmented, GStreamer would give only the length up
// to the last fragment, or of the first one when the file was never finished.)
void TestVideoRecording::playersOpenAFinishedRecording() {
    const QString discoverer = QStandardPaths::findExecutable(QStringLiteral("gst-discoverer-1.0"));
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (discoverer.isEmpty() && chromium.isEmpty())
        QSKIP("neither gst-discoverer-1.0 nor chromium is installed");
    QTemporaryDir dir;
    const QString path = dir.filePath("players.mp4");
    Recorder r;
    QVERIFY(r.startAndConfirm(path));
    // 3 s, across three fragments.
    for (int i = 1; i <= 30; ++i) {
        r.now += 100000000;
        QVERIFY(r.pushTaken(testImage(QSize(320, 240), i), i + 1));
    }
    r.recording->stop();
    QVERIFY(r.waitFinished());
    const double length = probe(path)["format"].toObject()["duration"].toString().toDouble();
    QVERIFY(std::abs(length - 3.04) < 0.01);

    if (!discoverer.isEmpty()) {
        QProcess gst;
        gst.start(discoverer, {path});
        QVERIFY(gst.waitForFinished(30000));
        const QString out = QString::fromUtf8(gst.readAllStandardOutput());
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("Duration: (\\d+):(\\d+):([\\d.]+)")).match(out);
        QVERIFY2(m.hasMatch(), qPrintable(out));
        const double seconds =
            m.captured(1).toInt() * 3600 + m.captured(2).toInt() * 60 + m.captured(3).toDouble();
        QVERIFY2(std::abs(seconds - length) < 0.05, qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("Seekable: yes")), qPrintable(out));
    }
    if (!chromium.isEmpty()) {
        QFile page(dir.filePath("page.html"));
        QVERIFY(page.open(QIODevice::WriteOnly));
        page.write(R"(<!doctype html><html><body><p id="out">loading</p>
<video id="v" muted preload="auto" src="players.mp4"></video>
<script>
const v = document.getElementById('v'), out = document.getElementById('out');
v.onerror = () => { out.textContent = 'error ' + v.error.code; };
v.onloadedmetadata = () => { out.textContent = 'length ' + v.duration; v.currentTime = 2.5; };
v.onseeked = () => { out.textContent += ' at ' + v.currentTime; };
</script></body></html>)");
        page.close();
        QStringList arguments = {"--headless",
                                 "--disable-gpu",
                                 "--no-first-run",
                                 "--disable-background-networking",
                                 "--disable-component-update",
                                 "--disable-sync",
                                 "--user-data-dir=" + dir.filePath("profile"),
                                 "--allow-file-access-from-files",
                                 "--virtual-time-budget=20000",
                                 "--dump-dom",
                                 QUrl::fromLocalFile(page.fileName()).toString()};
        if (geteuid() == 0)
            arguments.prepend(QStringLiteral("--no-sandbox"));
        QProcess browser;
        browser.start(chromium, arguments);
        QVERIFY(browser.waitForFinished(120000));
        const QString dom = QString::fromUtf8(browser.readAllStandardOutput());
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("<p id=\"out\">length ([\\d.]+) at ([\\d.]+)</p>"))
                .match(dom);
        QVERIFY2(m.hasMatch(), qPrintable(dom.right(400)));
        QVERIFY(std::abs(m.captured(1).toDouble() - length) < 0.05);
        QCOMPARE(m.captured(2).toDouble(), 2.5);
    }
}

// Converting video frames needs the GUI application.
QTEST_MAIN(TestVideoRecording)
#include "tst_video_recording.moc"
