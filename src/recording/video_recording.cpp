#include "recording/video_recording.h"

#include "capture/capture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>

namespace {

constexpr std::chrono::seconds kFinishLimit{5};

qint64 steadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

VideoRecording::VideoRecording(Capture& capture, QObject* parent)
    : QObject(parent), capture(capture), clock(steadyNow) {
    tick.setInterval(250);
    connect(&capture, &Capture::frame, this, &VideoRecording::acceptFrame);
    connect(&capture, &Capture::liveChanged, this, [this](bool live) {
        if (!live)
            cameraStopped();
    });
    connect(&encoder, &VideoEncoder::readyToSendVideoFrame, this, &VideoRecording::sendPending);
    connect(&encoder, &VideoEncoder::stateChanged, this, &VideoRecording::encoderStateChanged);
    connect(&encoder, &VideoEncoder::errorOccurred, this, &VideoRecording::encoderError);
    connect(&tick, &QTimer::timeout, this, &VideoRecording::changed);
}

VideoRecording::~VideoRecording() {
    disconnect(&capture, nullptr, this, nullptr);
    stop();
    // The window lets the recording go only after its finished signal; any other owner still
    // gets a finished file and one finished signal, within the limit, and no event loop runs
    // under it here.
    if (active)
        encoder.finishWithin(kFinishLimit);
    encoder.disconnect(this);
}

void VideoRecording::setClock(Clock newClock) {
    clock = newClock ? std::move(newClock) : steadyNow;
}

bool VideoRecording::refuse(const QString& text) {
    emit message(text, true);
    return false;
}

bool VideoRecording::start(const QString& file) {
    if (active)
        return false;
    if (!capture.hasCurrentUsbFrame())
        return refuse(QStringLiteral("Сначала начните просмотр микроскопа."));
    const QFileInfo info(file);
    if (!QDir::isAbsolutePath(file) ||
        info.suffix().compare(QLatin1String("mp4"), Qt::CaseInsensitive) != 0)
        return refuse(QStringLiteral("Для видео нужен локальный файл MP4."));
    if (!VideoEncoder::isAvailable())
        return refuse(QStringLiteral("Компонент записи видео недоступен."));
    if (!VideoEncoder::isH264Supported())
        return refuse(QStringLiteral("Запись MP4/H.264 недоступна на этом компьютере."));
    if (!QDir().mkpath(info.absolutePath()))
        return refuse(
            QStringLiteral("Не удалось открыть папку видео. Выберите другую папку в настройках."));
    if (info.isDir() || !encoder.openFile(file, nullptr))
        return refuse(QStringLiteral("Не удалось создать новое видео. Проверьте доступ к папке."));

    frameSize = capture.latestFrame().size();
    const double fps = capture.nominalFps();
    frameRate = fps > 0 ? fps : 30;
    sent = 0;
    pendingFrame = QImage();
    errorText.clear();
    stopReason.clear();
    clockStart = -1;
    clockStop = -1;
    started = false;
    active = true;
    stopping = false;
    path = file;

    encoder.configure(frameSize, frameRate);

    emit changed();
    emit message(
        QStringLiteral("Записываем видео без звука. Нажмите «Остановить», чтобы сохранить."),
        false);
    encoder.record();
    return active && errorText.isEmpty();
}

void VideoRecording::stop() {
    if (!active || stopping)
        return;
    stopping = true;
    emit changed();
    emit message(QStringLiteral("Сохраняем видео…"), false);
    encoder.stop();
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

void VideoRecording::acceptFrame(const QImage& image) {
    if (!active || stopping || !started || image.isNull())
        return;
    if (image.size() != frameSize) {
        stopReason = QStringLiteral("Размер изображения изменился.");
        stop();
        return;
    }
    pendingFrame = image;
    pendingStartUs = (clock() - clockStart) / 1000;
    pendingEndUs = pendingStartUs + qint64(1000000 / frameRate);
    if (active && !stopping && !pendingFrame.isNull())
        offerPending();
}

void VideoRecording::sendPending() {
    if (active && !stopping && !pendingFrame.isNull())
        offerPending();
}

void VideoRecording::offerPending() {
    if (encoder.sendVideoFrame(pendingFrame, pendingStartUs, pendingEndUs)) {
        pendingFrame = QImage();
        ++sent;
    }
}

void VideoRecording::encoderStateChanged(VideoEncoder::State state) {
    if (state == VideoEncoder::State::Recording) {
        if (!active || stopping)
            return;
        started = true;
        clockStart = clock();
        tick.start();
        emit changed();
        acceptFrame(capture.latestFrame());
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
    if (!active)
        return;
    stopReason = QStringLiteral("Просмотр камеры остановлен.");
    stop();
}

void VideoRecording::complete() {
    if (!active)
        return;
    tick.stop();
    pendingFrame = QImage();
    if (started)
        clockStop = clock();
    if (errorText.isEmpty() && !encoder.errorString().isEmpty())
        errorText = encoder.errorString();
    // The encoder has written, flushed and closed the file by now; its errors came through
    // errorOccurred.
    if (!errorText.isEmpty() || sent == 0 || QFileInfo(path).size() < 1) {
        if (sent == 0)
            QFile::remove(path);
        active = false;
        stopping = false;
        emit changed();
        emit message(
            QStringLiteral("Не удалось сохранить видео: %1")
                .arg(errorText.isEmpty() ? QStringLiteral("кадры не записаны") : errorText),
            true);
        emit finished(path, false);
        return;
    }
    active = false;
    stopping = false;
    emit changed();
    emit message(
        QStringLiteral("Видео сохранено: %1%2")
            .arg(path, stopReason.isEmpty() ? QString() : QStringLiteral(" · ") + stopReason),
        false);
    emit finished(path, true);
}
