#include "recording/video_recording.h"

#include "capture/capture.h"
#include "recording/faststart_copy.h"
#include "recording/recording_log.h"
#include "recording/unfinished_recordings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QLocale>

#include <algorithm>
#include <chrono>

#include <sys/statvfs.h>

namespace {

// Why a recording left no file. Frames that were sent and then vanished went with their file or
// its folder; "no frames" is only true when none came. The folder is named as the photo's
// failures name it.
QString notSavedText(const QString& path, quint64 framesSent, const QString& errorText) {
    const QFileInfo file(path);
    const QDir folder = file.absoluteDir();
    if (framesSent > 0 && !folder.exists())
        return QStringLiteral(
                   "Папка «%1» пропала во время записи: видео «%2» не сохранено. Выберите "
                   "папку в настройках.")
            .arg(folder.dirName(), path);
    if (!errorText.isEmpty())
        return QStringLiteral("Не удалось сохранить видео: %1").arg(errorText);
    if (framesSent > 0 && !file.exists())
        return QStringLiteral("Файл «%1» пропал во время записи: видео не сохранено.").arg(path);
    return QStringLiteral("Не удалось сохранить видео: кадры не записаны");
}

constexpr std::chrono::seconds kFinishLimit{5};
// Shots come seconds apart and each is encoded at once, but none may give way to the next: room
// for a few of the largest mode's pictures, which travel uncompressed.
constexpr qsizetype kShotQueueBytes = 128 * 1024 * 1024;
constexpr qint64 kMinimumReserve = 100 * 1000 * 1000;
constexpr qint64 kReserveSeconds = 30;
// Bytes per pixel and frame before the rate is measured. Measured at the encoder's quality: a
// grainy specimen at 1080p30 costs about 0.34 MB/s (0.0055); this is some three times that, so
// that a busier picture does not outgrow the estimate, and still far below the floor at 1080p.
constexpr double kEstimatedBytesPerPixel = 0.02;
// A rate measured over less than this is too young to trust.
constexpr qint64 kMeasureAfterNs = 2000000000;

qint64 statFreeSpace(const QString& folder) {
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0)
        return -1;
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}

QString megabytes(qint64 bytes) {
    return QStringLiteral("%1 МБ").arg(QLocale(QLocale::Russian).toString(bytes / 1000000));
}

QString yesNo(bool value) {
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}

qint64 steadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

VideoRecording::VideoRecording(Capture& capture, QObject* parent)
    : QObject(parent),
      capture(capture),
      clock(steadyNow),
      freeSpace(statFreeSpace),
      unfinishedList(UnfinishedRecordings::defaultListPath()) {
    tick.setInterval(250);
    // The encoder decodes every frame it records; the live picture is made from its planes
    // instead of a second decode.
    encoder.setScreen(&capture.screenPath());
    connect(&capture, &Capture::compressedFrame, this, &VideoRecording::acceptFrame);
    connect(&capture, &Capture::liveChanged, this, [this](bool live) {
        if (!live)
            cameraStopped();
    });
    connect(&encoder, &VideoEncoder::stateChanged, this, &VideoRecording::encoderStateChanged);
    connect(&encoder, &VideoEncoder::errorOccurred, this, &VideoRecording::encoderError);
    connect(&tick, &QTimer::timeout, this, [this] {
        checkDiskSpace();
        emit changed();
    });
}

VideoRecording::~VideoRecording() {
    disconnect(&capture, nullptr, this, nullptr);
    // Shots taken before the encoder began the file cannot wait for it now: no event loop runs
    // from here on to say when it has.
    if (!shots.isEmpty())
        qCWarning(lcRecording) << shots.size() << "shots dropped at the end";
    shots.clear();
    // A stop that waited for those shots ends the file now.
    if (active && stopping &&
        (encoder.state() == VideoEncoder::State::Starting ||
         encoder.state() == VideoEncoder::State::Recording))
        finishFile();
    stop();
    // The window lets the recording go only after its finished signal; any other owner still
    // gets a finished file and one finished signal, within the limit, and no event loop runs
    // under it here.
    if (active && !encoder.finishWithin(kFinishLimit))
        qCWarning(lcRecording).noquote() << "the encoder did not finish" << path << "within"
                                         << kFinishLimit.count() << "s; its thread goes on alone";
    encoder.disconnect(this);
}

void VideoRecording::setClock(Clock newClock) {
    clock = newClock ? std::move(newClock) : steadyNow;
}

void VideoRecording::setFreeSpace(FreeSpace probe) {
    freeSpace = probe ? std::move(probe) : statFreeSpace;
}

qint64 VideoRecording::reserveFor(double bytesPerSecond) {
    return std::max(kMinimumReserve, qint64(std::max(0.0, bytesPerSecond) * kReserveSeconds));
}

qint64 VideoRecording::freeSpaceOf(const QString& folder) {
    return statFreeSpace(folder);
}

double VideoRecording::estimatedBytesPerSecond(const QSize& size, double fps) {
    return double(std::max(0, size.width())) * std::max(0, size.height()) * (fps > 0 ? fps : 30) *
           kEstimatedBytesPerPixel;
}

qint64 VideoRecording::reserveBytes() const {
    const qint64 ns = elapsedNs();
    // Once the file has a few seconds, its own rate is the truth, above or below the estimate.
    if (active && ns >= kMeasureAfterNs)
        return reserveFor(double(QFileInfo(path).size()) * 1e9 / double(ns));
    // Shots come far slower than a camera's frames: their rate is only known once measured.
    if (active && ofShots)
        return reserveFor(0);
    return reserveFor(active ? estimatedBytesPerSecond(frameSize, frameRate)
                             : estimatedBytesPerSecond(capture.frameSize(), capture.nominalFps()));
}

void VideoRecording::checkDiskSpace() {
    if (!active || stopping)
        return;
    const qint64 free = freeSpace(QFileInfo(path).absolutePath());
    const qint64 reserve = reserveBytes();
    if (free < 0 || free >= reserve)
        return;
    qCWarning(lcRecording).noquote()
        << "stopping:" << free << "bytes free, below the reserve of" << reserve;
    stopReason = QStringLiteral("На диске осталось мало места: запись остановлена.");
    stop();
}

bool VideoRecording::refuse(const QString& text, const QString& why) {
    qCWarning(lcRecording).noquote() << "not started:" << why;
    emit message(text, true);
    return false;
}

bool VideoRecording::start(const QString& file) {
    if (active)
        return false;
    if (!capture.hasCurrentUsbFrame())
        return refuse(QStringLiteral("Сначала начните просмотр микроскопа."),
                      QStringLiteral("no current frame of a USB session (running: %1, live: %2)")
                          .arg(yesNo(capture.isRunning()), yesNo(capture.isLive())));
    const double fps = capture.nominalFps();
    ofShots = false;
    return begin(file, capture.frameSize(), fps > 0 ? fps : 30);
}

bool VideoRecording::startShots(const QString& file, const QSize& size) {
    if (active)
        return false;
    if (size.isEmpty())
        return refuse(QStringLiteral("Сначала начните просмотр микроскопа."),
                      QStringLiteral("shots of no size"));
    ofShots = true;
    encoder.setQueueLimit(kShotQueueBytes);
    if (!begin(file, size, pacing.playbackRate > 0 ? pacing.playbackRate : 15)) {
        ofShots = false;
        return false;
    }
    return true;
}

bool VideoRecording::begin(const QString& file, const QSize& size, double fps) {
    const QFileInfo info(file);
    if (!QDir::isAbsolutePath(file) ||
        info.suffix().compare(QLatin1String("mp4"), Qt::CaseInsensitive) != 0)
        return refuse(QStringLiteral("Для видео нужен локальный файл MP4."),
                      QStringLiteral("%1 is not an absolute path ending in .mp4").arg(file));
    if (!VideoEncoder::isAvailable())
        return refuse(QStringLiteral("Компонент записи видео недоступен."),
                      QStringLiteral("libavformat has no MP4 muxer"));
    if (!VideoEncoder::isH264Supported())
        return refuse(QStringLiteral("Запись MP4/H.264 недоступна на этом компьютере."),
                      QStringLiteral("no H.264 encoder for MP4"));
    if (!QDir().mkpath(info.absolutePath()))
        return refuse(
            QStringLiteral("Не удалось открыть папку видео. Выберите другую папку в настройках."),
            QStringLiteral("cannot create the folder %1").arg(info.absolutePath()));
    FaststartCopy::removeStale(info.absolutePath());
    const qint64 free = freeSpace(info.absolutePath());
    const qint64 reserve = ofShots ? reserveFor(0) : reserveBytes();
    if (free >= 0 && free < reserve)
        return refuse(QStringLiteral("Недостаточно места на диске для видео: свободно %1, нужно "
                                     "не меньше %2. Освободите место или выберите другую "
                                     "папку в настройках.")
                          .arg(megabytes(free), megabytes(reserve)),
                      QStringLiteral("%1 bytes free in %2, below the reserve of %3")
                          .arg(free)
                          .arg(info.absolutePath())
                          .arg(reserve));
    QString why;
    if (info.isDir() || !encoder.openFile(file, &why))
        return refuse(QStringLiteral("Не удалось создать новое видео. Проверьте доступ к папке."),
                      QStringLiteral("cannot create %1: %2")
                          .arg(file, info.isDir() ? QStringLiteral("a folder of that name") : why));
    // Listed before the first frame: whatever ends the program from here on, the next start
    // finishes what the file holds.
    QString listError;
    if (!UnfinishedRecordings::add(unfinishedList, QFileInfo(file).absoluteFilePath(), &listError))
        qCWarning(lcRecording).noquote()
            << "not listed as unfinished in" << unfinishedList << "-" << listError;

    frameSize = size;
    frameRate = fps;
    sent = 0;
    shots.clear();
    errorText.clear();
    stopReason.clear();
    clockStart = -1;
    clockStop = -1;
    started = false;
    active = true;
    stopping = false;
    path = file;

    encoder.configure(frameSize, frameRate, pacing);
    qCInfo(lcRecording).noquote().nospace()
        << "recording " << path << ": " << frameSize.width() << "x" << frameSize.height()
        << " at a nominal " << frameRate << " frames/s";

    emit changed();
    if (!ofShots)
        emit message(
            QStringLiteral("Записываем видео без звука. Нажмите «Остановить», чтобы сохранить."),
            false);
    encoder.record();
    return active && errorText.isEmpty();
}

bool VideoRecording::addShot(const QImage& shot) {
    if (!active || !ofShots || stopping || shot.size() != frameSize)
        return false;
    const QImage recorded = shotFilter ? shotFilter(shot) : shot;
    if (started)
        sendShot(recorded);
    else
        shots.append(recorded);
    return true;
}

void VideoRecording::sendShot(const QImage& shot) {
    // The pacing stamps shots by their number, not by this time.
    if (encoder.sendVideoFrame(CompressedFrame::fromImage(shot, 0), 0))
        ++sent;
}

void VideoRecording::sendShots() {
    for (const QImage& shot : std::as_const(shots))
        sendShot(shot);
    shots.clear();
    // A stop asked for while shots waited for the file comes once they are in.
    if (stopping && encoder.state() == VideoEncoder::State::Recording)
        finishFile();
}

void VideoRecording::stop() {
    if (!active || stopping)
        return;
    stopping = true;
    qCInfo(lcRecording) << "stop requested after" << framesSent() << "frames";
    emit changed();
    if (!ofShots)
        emit message(QStringLiteral("Сохраняем видео…"), false);
    if (ofShots && !shots.isEmpty() &&
        (encoder.state() == VideoEncoder::State::Starting ||
         encoder.state() == VideoEncoder::State::Recording))
        return;  // sendShots() finishes the file
    finishFile();
}

void VideoRecording::finishFile() {
    // The copy with the index in front needs the file's size once more; without that room the
    // fragmented file, which plays as well, stays.
    const qint64 free = freeSpace(QFileInfo(path).absolutePath());
    const qint64 size = QFileInfo(path).size();
    const bool faststart = free < 0 || free - reserveBytes() > size + size / 10;
    if (!faststart)
        qCInfo(lcRecording) << "kept fragmented:" << free << "bytes free for a copy of" << size;
    encoder.stop(faststart);
    if (active && encoder.state() == VideoEncoder::State::Stopped)
        complete();
}

qint64 VideoRecording::elapsedNs() const {
    if (!started || clockStart < 0)
        return 0;
    const qint64 end = clockStop >= 0 ? clockStop : clock();
    return std::max<qint64>(0, end - clockStart);
}

QString VideoRecording::elapsed() const {
    const qint64 seconds = elapsedNs() / 1000000000;
    return QStringLiteral("%1:%2")
        .arg(seconds / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

quint64 VideoRecording::framesSent() const {
    const quint64 left = encoder.framesReplaced() + encoder.framesDamaged();
    return sent > left ? sent - left : 0;
}

void VideoRecording::acceptFrame(const CompressedFrame& frame) {
    if (!active || ofShots || stopping || !started || frame.isNull())
        return;
    if (frame.size() != frameSize) {
        qCInfo(lcRecording) << "the frame size changed from" << frameSize << "to" << frame.size();
        stopReason = QStringLiteral("Размер изображения изменился.");
        stop();
        return;
    }
    encoder.setMirror(mirror ? mirror() : VideoMirror());
    if (encoder.sendVideoFrame(frame, (clock() - clockStart) / 1000))
        ++sent;
}

void VideoRecording::encoderStateChanged(VideoEncoder::State state) {
    if (state == VideoEncoder::State::Recording) {
        // Shots taken before the file was begun go in even when a stop came meanwhile.
        if (!active || (stopping && !(ofShots && !shots.isEmpty())))
            return;
        started = true;
        qCInfo(lcRecording) << "the encoder has begun the file";
        clockStart = clock();
        tick.start();
        emit changed();
        if (ofShots)
            sendShots();
        else
            acceptFrame(capture.latestCompressedFrame());
    } else if (state == VideoEncoder::State::Stopped) {
        if (active)
            complete();
    }
}

void VideoRecording::encoderError(const QString& text) {
    errorText = text;
    if (!active)
        return;
    if (encoder.state() != VideoEncoder::State::Stopped)
        stop();
    else
        complete();
}

void VideoRecording::cameraStopped() {
    // Shots wait for the camera to come back; their owner decides when they end.
    if (!active || ofShots)
        return;
    qCInfo(lcRecording) << "the camera session ended";
    stopReason = QStringLiteral("Просмотр камеры остановлен.");
    stop();
}

void VideoRecording::complete() {
    if (!active)
        return;
    tick.stop();
    if (!shots.isEmpty())
        qCWarning(lcRecording) << shots.size() << "shots not written";
    shots.clear();
    if (started)
        clockStop = clock();
    if (errorText.isEmpty() && !encoder.errorString().isEmpty())
        errorText = encoder.errorString();
    // The encoder has written, flushed and closed the file by now; its errors came through
    // errorOccurred.
    const qint64 bytes = QFileInfo(path).size();
    // A file kept fragmented (no room for the copy, a write that failed) stays listed, for the
    // next start to finish.
    if (!QFileInfo::exists(path) || !UnfinishedRecordings::isFragmented(path)) {
        QString listError;
        if (!UnfinishedRecordings::remove(unfinishedList, QFileInfo(path).absoluteFilePath(),
                                          &listError))
            qCWarning(lcRecording).noquote()
                << "still listed as unfinished in" << unfinishedList << "-" << listError;
    }
    if (!errorText.isEmpty() && framesSent() > 0 && bytes > 0) {
        // The file was cut back to its last whole fragment and plays up to there.
        qCWarning(lcRecording).noquote()
            << QStringLiteral("interrupted: %1 frames sent, %2 bytes kept")
                   .arg(framesSent())
                   .arg(bytes);
        active = false;
        stopping = false;
        emit changed();
        const QString ending =
            encoder.endedOnDamagedFrames()
                ? QStringLiteral("Запись остановлена: камера присылает повреждённые кадры.")
                : QStringLiteral("Запись видео прервана: %1.").arg(errorText);
        emit message(QStringLiteral("%1 Записанное до этого сохранено: %2").arg(ending, path),
                     true);
        emit finished(path, false);
        return;
    }
    if (!errorText.isEmpty() || framesSent() == 0 || bytes < 1) {
        qCWarning(lcRecording).noquote()
            << QStringLiteral("not saved: %1 frames, %2 bytes, %3%4")
                   .arg(framesSent())
                   .arg(bytes)
                   .arg(errorText.isEmpty() ? QStringLiteral("no encoder error")
                                            : QStringLiteral("encoder error"))
                   .arg(framesSent() == 0 ? QStringLiteral("; file removed") : QString());
        if (framesSent() == 0)
            QFile::remove(path);
        active = false;
        stopping = false;
        emit changed();
        emit message(notSavedText(path, framesSent(), errorText), true);
        emit finished(path, false);
        return;
    }
    if (encoder.framesReplaced() > 0)
        qCInfo(lcRecording) << encoder.framesReplaced()
                            << "frames gave way to newer ones while the encoder's queue was full";
    qCInfo(lcRecording).noquote() << QStringLiteral("saved: %1 frames, %2 bytes, %3 s")
                                         .arg(framesSent())
                                         .arg(bytes)
                                         .arg(double(elapsedNs()) / 1e9, 0, 'f', 1);
    active = false;
    stopping = false;
    emit changed();
    emit message(
        QStringLiteral("Видео сохранено: %1%2")
            .arg(path, stopReason.isEmpty() ? QString() : QStringLiteral(" · ") + stopReason),
        false);
    emit finished(path, true);
}
