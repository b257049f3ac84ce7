#include "capture/capture.h"

#include <QCamera>
#include <QCameraDevice>
#include <QCameraFormat>
#include <QMediaCaptureSession>
#include <QSaveFile>
#include <QVideoFrame>
#include <QVideoSink>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace {

qint64 steadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

Capture::Capture(QObject* parent) : QObject(parent), clock(steadyMs) {
    watchdog.setInterval(1000);
    connect(&watchdog, &QTimer::timeout, this, &Capture::checkWatchdog);
}

Capture::~Capture() {
    stop();
}

void Capture::setClock(Clock newClock) {
    clock = newClock ? std::move(newClock) : Clock(steadyMs);
}

qint64 Capture::sinceFrameMs() const {
    return clock() - frameTime;
}

bool Capture::hasCurrentFrame() const {
    return live && !latest.isNull() && frameTimeValid && sinceFrameMs() <= currentFrameMs;
}

void Capture::beginSession() {
    sessionSource = Source::Usb;
    running = true;
    latest = QImage();
    frameTime = clock();
    frameTimeValid = true;
    sink = new QVideoSink(this);
    const quint64 stamp = sessionGeneration;
    // Frames come from a media thread; with this object as context they arrive queued here.
    connect(sink, &QVideoSink::videoFrameChanged, this,
            [this, stamp](const QVideoFrame& videoFrame) { receiveFrame(stamp, videoFrame); });
    watchdog.start();
}

bool Capture::startUsb(const QCameraDevice& device, const QCameraFormat& format) {
    stop();
    if (device.isNull()) {
        emit message(
            QStringLiteral("USB-камера не выбрана. Подключите микроскоп и обновите список."));
        return false;
    }
    beginSession();
    cameraId = device.id();
    session = new QMediaCaptureSession(this);
    camera = new QCamera(device, this);
    const QCameraFormat mode = format.isNull() ? preferredUsbFormat(device) : format;
    if (!mode.isNull())
        camera->setCameraFormat(mode);
    session->setCamera(camera);
    session->setVideoSink(sink);
    const quint64 stamp = sessionGeneration;
    connect(camera, &QCamera::errorOccurred, this,
            [this, stamp](QCamera::Error, const QString& errorString) {
                receiveCameraError(stamp, errorString);
            });
    emit message(QStringLiteral("USB: %1. Ожидание первого кадра…").arg(device.description()));
    camera->setActive(true);
    return running;
}

void Capture::startWithoutCamera(const QString& description) {
    stop();
    beginSession();
    emit message(QStringLiteral("USB: %1. Ожидание первого кадра…").arg(description));
}

void Capture::stop() {
    ++sessionGeneration;
    running = false;
    sessionSource = Source::None;
    watchdog.stop();

    if (sink)
        disconnect(sink, nullptr, this, nullptr);
    if (camera) {
        disconnect(camera, nullptr, this, nullptr);
        camera->setActive(false);
    }
    if (session) {
        session->setCamera(nullptr);
        session->setVideoSink(nullptr);
        session->deleteLater();
    }
    if (camera)
        camera->deleteLater();
    if (sink)
        sink->deleteLater();
    session = nullptr;
    camera = nullptr;
    sink = nullptr;

    latest = QImage();
    live = false;
    emit liveChanged(false);
    emit frame(QImage());
}

void Capture::receiveFrame(quint64 stamp, const QVideoFrame& videoFrame) {
    if (stamp != sessionGeneration || !running || !videoFrame.isValid())
        return;
    const QImage image = videoFrame.toImage();
    if (image.isNull())
        return;
    latest = image;
    frameTime = clock();
    frameTimeValid = true;
    if (!live) {
        live = true;
        emit liveChanged(true);
        emit message(QStringLiteral("Изображение получено: %1 × %2.")
                         .arg(image.width())
                         .arg(image.height()));
    }
    emit frame(image);
}

void Capture::receiveCameraError(quint64 stamp, const QString& errorText) {
    if (stamp != sessionGeneration || !running)
        return;
    stop();
    // Qt says only that the camera could not be opened; a node the user may not open needs
    // another remedy than closing other programs.
    const int openErrno = cameraId.startsWith("/dev/") ? openError(cameraId) : 0;
    if (openErrno == EACCES || openErrno == EPERM) {
        emit message(accessDeniedText(QString::fromLocal8Bit(cameraId)));
        return;
    }
    // Qt's texts end with a full stop of their own ("Camera is in use."); the sentence below adds
    // one, and ".." would reach the journal and the report.
    QString reason = errorText.trimmed();
    while (reason.endsWith(QLatin1Char('.')))
        reason.chop(1);
    emit message(QStringLiteral("Ошибка USB: %1. Закройте другие программы камеры и проверьте "
                                "доступ к камере в системе.")
                     .arg(reason));
}

void Capture::checkWatchdog() {
    if (!running)
        return;
    const qint64 elapsed = sinceFrameMs();
    if (live && elapsed > stallMs) {
        stop();
        emit message(QStringLiteral(
            "Передача изображения прервалась. Проверьте подключение и подключитесь снова."));
    } else if (!live && elapsed > firstFrameMs) {
        stop();
        emit message(QStringLiteral(
            "Кадры не получены за 15 секунд. Проверьте режим микроскопа и подключение."));
    }
}

int Capture::openError(const QByteArray& node) {
    int fd;
    do {
        fd = ::open(node.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

QString Capture::accessDeniedText(const QString& node) {
    return QStringLiteral(
               "Нет доступа к камере %1. Добавьте пользователя в группу video "
               "(sudo usermod -aG video $USER), затем выйдите из системы и войдите снова.")
        .arg(node);
}

std::optional<int> Capture::preferredFormatIndex(const QList<CaptureFormat>& modes) {
    std::optional<int> chosen;
    for (int i = 0; i < modes.size(); ++i) {
        const CaptureFormat& mode = modes[i];
        if (mode.pixelFormat != QVideoFrameFormat::Format_Jpeg || mode.resolution.width() > 1920 ||
            mode.resolution.height() > 1080)
            continue;
        if (!chosen) {
            chosen = i;
            continue;
        }
        const CaptureFormat& best = modes[*chosen];
        const qint64 area = qint64(mode.resolution.width()) * mode.resolution.height();
        const qint64 bestArea = qint64(best.resolution.width()) * best.resolution.height();
        if (area > bestArea || (mode.resolution == best.resolution && mode.maxFps > best.maxFps))
            chosen = i;
    }
    return chosen;
}

QCameraFormat Capture::preferredUsbFormat(const QCameraDevice& device) {
    const QList<QCameraFormat> formats = device.videoFormats();
    QList<CaptureFormat> modes;
    modes.reserve(formats.size());
    for (const QCameraFormat& format : formats)
        modes.append(CaptureFormat::from(format));
    const std::optional<int> index = preferredFormatIndex(modes);
    return index ? formats[*index] : QCameraFormat();
}

bool Capture::savePng(const QString& path, QString* error) const {
    if (!hasCurrentFrame()) {
        if (error)
            *error = QStringLiteral("Нет актуального кадра для сохранения.");
        return false;
    }
    // An uncommitted QSaveFile discards its temporary file, so a failure leaves the target as
    // it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !latest.save(&file, "PNG") || !file.commit()) {
        if (error)
            *error = QStringLiteral("Не удалось сохранить PNG: %1").arg(file.errorString());
        return false;
    }
    return true;
}

double Capture::nominalFpsFor(double maxFps) {
    if (!(maxFps > 0))
        return 30;
    if (maxFps > 120)
        return 120;
    if (maxFps > 1)
        return maxFps;
    return 1;
}

double Capture::nominalFps() const {
    if (!camera)
        return 30;
    return nominalFpsFor(camera->cameraFormat().maxFrameRate());
}
