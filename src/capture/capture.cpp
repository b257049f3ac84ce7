/*
 * Runs one camera session at a time and routes its frames to the recorder, the screen and whoever
 * asks for full-size pixels. A start first calls stop(), then beginSession() creates the sink
 * whose frames arrive at receiveFrame(), which copies each one, emits the copy and has it decoded
 * for the screen. A decoded picture passes through pictureCame(), which restarts the frame clock
 * and makes the session live; a one-second watchdog ends sessions whose clock runs out. What ties
 * it together is sessionGeneration: stop() raises it, and frames, errors and pictures carrying an
 * older stamp are dropped. The rest chooses a mode, probes a device node for the cause of a
 * failure and writes PNG files.
 */
#include "capture/capture.h"

#include "capture/capture_log.h"
#include "capture/frame_decoder.h"
#include "capture/screen_decoder.h"
#include "files/durable_file.h"

#include <QCamera>
#include <QCameraDevice>
#include <QCameraFormat>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMediaCaptureSession>
#include <QMetaEnum>
#include <QSaveFile>
#include <QVideoFrame>
#include <QVideoSink>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>

namespace {

// The default clock. It is steady rather than wall time, so setting the system time cannot make a
// frame look stale or end a session.
qint64 steadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// "1920x1080 Jpeg 5-30 fps", as the developer log names a mode.
QString modeText(const QCameraFormat& format) {
    return QStringLiteral("%1x%2 %3 %4-%5 fps")
        .arg(format.resolution().width())
        .arg(format.resolution().height())
        .arg(QVideoFrameFormat::pixelFormatToString(format.pixelFormat()))
        .arg(double(format.minFrameRate()))
        .arg(double(format.maxFrameRate()));
}

}  // namespace

// The callback hands back the stamp that was passed to decode(), which lets screenPictureDecoded()
// recognise pictures of an ended session. The watchdog gets its interval here but runs just while
// a session does.
Capture::Capture(QObject* parent)
    : QObject(parent),
      screenDecoder(std::make_unique<ScreenDecoder>(
          this,
          [this](const QImage& image, quint64 stamp) { screenPictureDecoded(image, stamp); })),
      clock(steadyMs) {
    watchdog.setInterval(1000);
    connect(&watchdog, &QTimer::timeout, this, &Capture::checkWatchdog);
}

// stop() emits liveChanged(false) and a null frame here too, so receivers that are still connected
// hear from an object under destruction.
Capture::~Capture() {
    stop();
}

// An empty function falls back to the steady clock, because calling an empty std::function throws.
// frameTime is not converted, so a clock replaced during a session has to continue the same time
// scale.
void Capture::setClock(Clock newClock) {
    clock = newClock ? std::move(newClock) : Clock(steadyMs);
}

qint64 Capture::sinceFrameMs() const {
    return clock() - frameTime;
}

// The limit is inclusive and lies just below the watchdog's: at 9999 ms the frame is still
// current, at 10000 ms it is not, and above 10000 ms checkWatchdog() ends the session.
bool Capture::hasCurrentFrame() const {
    return live && !latest.isNull() && frameTimeValid && sinceFrameMs() <= currentFrameMs;
}

// Decodes on demand and keeps the result in latestDecoded until receiveFrame() or stop() clears
// it, so repeated calls for one frame cost one decode. A failed decode leaves the cache null, and
// the next call tries again.
QImage Capture::latestFrame() const {
    if (latest.isNull())
        return QImage();
    if (latest.format() == CompressedFrame::Format::Image)
        return latest.image();
    if (latestDecoded.isNull()) {
        if (!fullDecoder)
            fullDecoder = std::make_unique<FrameDecoder>();
        latestDecoded = fullDecoder->toImage(latest);
        if (latestDecoded.isNull())
            qCWarning(lcCapture).noquote()
                << "the latest frame did not decode:" << fullDecoder->errorText();
    }
    return latestDecoded;
}

// Zero, negative and NaN scales all fail the comparison and become 1, which means full size.
void Capture::setScreenScale(double scale) {
    screenScale = scale > 0 ? scale : 1;
}

// Tries the strongest reduction first and takes the first that leaves at least one picture pixel
// per screen pixel. At scale 0.3 the products are 2.4, 1.2 and 0.6, so the answer is 2; at 0.25 it
// is 4. The small tolerance keeps a scale that rounding has put just above 0.25 from dropping to
// 2.
int Capture::screenReduction() const {
    for (int reduction : {8, 4, 2})
        if (screenScale * reduction <= 1.0 + 1e-9)
            return reduction;
    return 1;
}

// The exact target size, where screenReduction() gives just a coarse step towards it. A 1920x1080
// frame at scale 0.3 is reduced by 2 to 960x540 and has a screen size of 576x324. Each side is
// kept at 1 or more, so a tiny scale cannot round to an empty size.
QSize Capture::screenSize() const {
    if (screenScale >= 1 || latest.isNull())
        return QSize();
    const QSize size = latest.size();
    return QSize(std::max(1, int(std::lround(size.width() * screenScale))),
                 std::max(1, int(std::lround(size.height() * screenScale))));
}

void Capture::holdScreenDecoding(bool held) {
    screenDecoder->setHeld(held);
}

void Capture::waitForScreenPictures() {
    screenDecoder->waitUntilIdle();
    // The finished pictures come back to this thread as posted events, so an idle decoder alone
    // does not mean they have been delivered.
    QCoreApplication::sendPostedEvents();
}

void Capture::screenPictureDecoded(const QImage& image, quint64 stamp) {
    if (stamp != sessionGeneration || !running)
        return;
    if (!image.isNull())
        pictureCame();
    // Checked a second time because pictureCame() may emit liveChanged(), and a slot may have
    // stopped or replaced the session by now.
    if (stamp == sessionGeneration && running)
        emit frame(image);
}

bool Capture::hasCurrentUsbFrame() const {
    return running && sessionSource == Source::Usb && hasCurrentFrame();
}

// Expects stop() to have run just before: that raised the generation this session uses and
// released the previous sink, whose pointer is overwritten here.
void Capture::beginSession() {
    sessionSource = Source::Usb;
    running = true;
    latest = CompressedFrame();
    latestDecoded = QImage();
    // Until a frame decodes, the clock counts from the session's start, which is what the
    // first-frame timeout measures. hasCurrentFrame() stays false meanwhile, since it also asks
    // for a live session.
    frameTime = clock();
    frameTimeValid = true;
    busyAtFailure = false;
    sink = new QVideoSink(this);
    // Captured by value, so a frame still queued when the session ends keeps its old number and
    // receiveFrame() drops it.
    const quint64 stamp = sessionGeneration;
    // Frames come from a media thread; with this object as context they arrive queued here.
    connect(sink, &QVideoSink::videoFrameChanged, this,
            [this, stamp](const QVideoFrame& videoFrame) { receiveFrame(stamp, videoFrame); });
    watchdog.start();
}

// Ends the running session before looking at the device, so even a call with a null device leaves
// the object idle. The sink and the error handler are connected before the camera is activated, so
// that an early error or frame is not missed.
bool Capture::startUsb(const QCameraDevice& device, const QCameraFormat& format) {
    stop();
    if (device.isNull()) {
        qCWarning(lcCapture) << "no camera device to start a session on";
        emit message(
            QStringLiteral("USB-камера не выбрана. Подключите микроскоп и обновите список."));
        return false;
    }
    beginSession();
    cameraId = device.id();
    session = new QMediaCaptureSession(this);
    camera = new QCamera(device, this);
    // This can still be null when the device has no suitable Motion-JPEG mode; the camera then
    // keeps its own default.
    const QCameraFormat mode = format.isNull() ? preferredUsbFormat(device) : format;
    if (!mode.isNull())
        camera->setCameraFormat(mode);
    if (mode.isNull())
        qCInfo(lcCapture).noquote().nospace()
            << "session " << sessionGeneration << " on " << device.id() << " ("
            << device.description()
            << "): the camera's default mode, no Motion-JPEG mode within 1920x1080";
    else
        qCInfo(lcCapture).noquote().nospace()
            << "session " << sessionGeneration << " on " << device.id() << " ("
            << device.description() << "): " << modeText(mode)
            << (format.isNull() ? ", chosen automatically" : ", as asked");
    session->setCamera(camera);
    session->setVideoSink(sink);
    const quint64 stamp = sessionGeneration;
    connect(camera, &QCamera::errorOccurred, this,
            [this, stamp, id = device.id()](QCamera::Error error, const QString& errorString) {
                // Logged before receiveCameraError(), whose stop() raises the generation and would
                // make this test fail.
                if (stamp == sessionGeneration && running)
                    qCWarning(lcCapture).noquote()
                        << QStringLiteral("camera error %1 (%2) on %3 in session %4")
                               .arg(QLatin1String(
                                        QMetaEnum::fromType<QCamera::Error>().valueToKey(error)),
                                    errorString, QString::fromUtf8(id), QString::number(stamp));
                receiveCameraError(stamp, errorString);
            });
    emit message(QStringLiteral("USB: %1. Ожидание первого кадра…").arg(device.description()));
    camera->setActive(true);
    // An error raised while the camera was being activated may already have gone through stop(),
    // so the flag is read afresh rather than assumed true.
    return running;
}

void Capture::startWithoutCamera(const QString& description, double maxFps) {
    stop();
    beginSession();
    // Has to follow stop(), which resets the rate to 0. With no camera object, nominalFps() takes
    // its value from here.
    sourceMaxFps = maxFps;
    qCInfo(lcCapture).noquote().nospace()
        << "session " << sessionGeneration << " without a camera (" << description << ")";
    emit message(QStringLiteral("USB: %1. Ожидание первого кадра…").arg(description));
}

// Works when idle as well, and emits liveChanged(false) and a null frame even then, so each start
// sends these two signals first. cameraId is left as it is, because receiveCameraError() still
// needs the node after the session has ended.
void Capture::stop() {
    abortStill();
    if (running)
        qCInfo(lcCapture).nospace() << "session " << sessionGeneration << " stopped"
                                    << (live ? "" : " before its first frame");
    // Raised before the teardown, so whatever is still queued from this session is already out of
    // date.
    ++sessionGeneration;
    running = false;
    sessionSource = Source::None;
    sourceMaxFps = 0;
    watchdog.stop();

    if (sink)
        disconnect(sink, nullptr, this, nullptr);
    if (camera) {
        // Disconnected before deactivation, so nothing the camera signals while shutting down
        // comes back into this object.
        disconnect(camera, nullptr, this, nullptr);
        camera->setActive(false);
    }
    if (session) {
        session->setCamera(nullptr);
        session->setVideoSink(nullptr);
        // Deletion is deferred because stop() can run inside a signal of these very objects, as
        // when errorOccurred leads to receiveCameraError(); deleting the sender there would pull
        // it from under its own emission.
        session->deleteLater();
    }
    if (camera)
        camera->deleteLater();
    if (sink)
        sink->deleteLater();
    // The objects live on until the event loop deletes them, so the pointers are cleared now:
    // nominalFps() and the next stop() take non-null as belonging to a session.
    session = nullptr;
    camera = nullptr;
    sink = nullptr;

    latest = CompressedFrame();
    latestDecoded = QImage();
    screenDecoder->drop();
    live = false;
    // Emitted last, when the state is fully reset, so a slot that queries this object finds it
    // idle.
    emit liveChanged(false);
    emit frame(QImage());
}

// Entry point for frames from a camera and from videoSink() alike. The copy becomes the latest
// frame and goes out through compressedFrame() even if it cannot be decoded; the frame clock and
// the live state wait for a picture.
void Capture::receiveFrame(quint64 stamp, const QVideoFrame& videoFrame) {
    if (stamp != sessionGeneration || !running || !videoFrame.isValid())
        return;
    // While a still is being taken, a frame claimed by receiveStillFrame() goes no further: it
    // neither replaces the latest frame nor is emitted.
    if (still && receiveStillFrame(videoFrame))
        return;
    // The copy is made here, at once: the camera stack's frame holds one of its few driver
    // buffers for as long as it lives.
    const qint64 nowUs = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count();
    CompressedFrame copy = CompressedFrame::fromVideoFrame(videoFrame, nowUs);
    // Fallback for frames whose bytes were not kept as they came: Qt converts them to an image,
    // which needs no decoding below.
    if (copy.isNull())
        copy = CompressedFrame::fromImage(videoFrame.toImage(), nowUs);
    if (copy.isNull())
        return;
    // Must be read before latest is overwritten. A first frame that fails to decode still counts
    // as the first, so the following ones go to the screen's thread.
    const bool first = latest.isNull();
    latest = copy;
    // Otherwise latestFrame() would go on returning the previous frame's pixels.
    latestDecoded = QImage();
    if (first)
        qCInfo(lcCapture).nospace()
            << "session " << sessionGeneration << ": first frame " << copy.size().width() << "x"
            << copy.size().height() << ", " << videoFrame.pixelFormat() << ", " << copy.byteCount()
            << " bytes";
    QImage picture;
    bool toScreenThread = true;
    if (copy.format() == CompressedFrame::Format::Image) {
        picture = copy.image();
        toScreenThread = false;
    } else if (first) {
        // The session's first frame is decoded here rather than on the screen's thread: the way
        // there and back would wait behind everything the GUI thread does for the session going
        // live (and the window's repaint for it), and this is the picture the user waits for.
        toScreenThread = false;
        const int reduction = screenReduction();
        picture = screenDecoder->decodeNow(copy, reduction);
        // At reduction 1 the picture has the camera's full size and spares latestFrame() a second
        // decode. A reduced one, say 960x540 from 1920x1080, must not be kept, since photos and
        // measurement need each pixel.
        if (!picture.isNull() && reduction == 1)
            latestDecoded = picture;
    }
    if (!picture.isNull()) {
        pictureCame();
        if (stamp != sessionGeneration || !running)
            return;  // stopped by whoever heard that the session is live
    }
    emit compressedFrame(copy);
    if (!picture.isNull())
        emit frame(picture);
    else if (toScreenThread)
        screenDecoder->decode(copy, screenReduction(), screenSize(), sessionGeneration);
}

void Capture::pictureCame() {
    // Only a frame that decodes counts as one, for the watchdog, for the screen's clock and for
    // the session being live: a camera sending nothing but damaged frames sends no frames.
    frameTime = clock();
    frameTimeValid = true;
    if (live)
        return;
    // The flag and the frame time are set before the signal, so a slot that asks hasCurrentFrame()
    // already gets true. This part runs once per session, as stop() alone clears the flag.
    live = true;
    emit liveChanged(true);
    emit message(QStringLiteral("Изображение получено: %1 × %2.")
                     .arg(latest.size().width())
                     .arg(latest.size().height()));
}

void Capture::receiveCameraError(quint64 stamp, const QString& errorText) {
    if (stamp != sessionGeneration || !running)
        return;
    // Comes before the probes below, which would otherwise meet our own open camera and could
    // report it as another program's.
    stop();
    // Qt says only that the camera could not be opened; a node the user may not open needs
    // another remedy than closing other programs.
    const int openErrno = cameraId.startsWith("/dev/") ? openError(cameraId) : 0;
    // The queue is probed just when the node opens for reading, so a refused permission is not
    // mistaken for a busy camera. Ids that are not device paths skip both probes and get the
    // general message.
    busyAtFailure = openErrno == 0 && cameraId.startsWith("/dev/") && deviceBusy(cameraId);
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

// Applies one of two limits to the same clock: 10 seconds without a decoded frame once live, 15
// seconds from the start before that. The check runs once a second, so a session may outlast its
// limit by about that much.
void Capture::checkWatchdog() {
    if (!running)
        return;
    const qint64 elapsed = sinceFrameMs();
    if (live && elapsed > stallMs) {
        qCWarning(lcCapture).nospace()
            << "session " << sessionGeneration << ": no frame for " << elapsed << " ms, ending it";
        stop();
        emit message(QStringLiteral(
            "Передача изображения прервалась. Проверьте подключение и подключитесь снова."));
    } else if (!live && elapsed > firstFrameMs) {
        qCWarning(lcCapture).nospace() << "session " << sessionGeneration
                                       << ": no first frame within " << elapsed << " ms, ending it";
        // Copied because stop() emits signals, and a slot that starts another session would
        // overwrite cameraId before the probe.
        const QByteArray node = cameraId;
        stop();
        // Our own camera let go of the device on stop(); what still holds it is another program.
        busyAtFailure = node.startsWith("/dev/") && deviceBusy(node);
        emit message(QStringLiteral(
            "Кадры не получены за 15 секунд. Проверьте режим микроскопа и подключение."));
    }
}

// Asks on a separate descriptor, so the session must be stopped first. A node that cannot be
// opened, or that refuses the request for a reason other than EBUSY, counts as not busy. Both
// system calls are repeated when a signal interrupts them.
bool Capture::deviceBusy(const QByteArray& node) {
    int fd;
    do {
        fd = ::open(node.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    v4l2_requestbuffers request{};
    request.count = 0;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    int result;
    do {
        result = ::ioctl(fd, VIDIOC_REQBUFS, &request);
    } while (result < 0 && errno == EINTR);
    // Evaluated before close(), which may change errno.
    const bool busy = result < 0 && errno == EBUSY;
    ::close(fd);
    if (busy)
        qCInfo(lcCapture).noquote() << "camera" << node << "is busy (EBUSY on VIDIOC_REQBUFS)";
    return busy;
}

// Opens for reading and closes at once, so it tells about permission and presence, not about
// streaming: another program's capture is found by deviceBusy().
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

// Picks the largest Motion-JPEG mode by area and, at the same resolution, the faster one. From
// 1280x720 at 60, 1920x1080 at 30 and 1920x1080 at 60 fps it returns index 2. Width and height are
// limited separately, so 1200x1200 is out despite its smaller area. On a full tie, or with equal
// areas of different shape, the earlier mode stays. Without a suitable mode the result is empty.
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

// The plain modes are built in the order of the device's list, one for each format, so the index
// chosen among them is valid in formats too.
QCameraFormat Capture::preferredUsbFormat(const QCameraDevice& device) {
    const QList<QCameraFormat> formats = device.videoFormats();
    QList<CaptureFormat> modes;
    modes.reserve(formats.size());
    for (const QCameraFormat& format : formats)
        modes.append(CaptureFormat::from(format));
    const std::optional<int> index = preferredFormatIndex(modes);
    return index ? formats[*index] : QCameraFormat();
}

QImage Capture::currentFrame(QString* error) const {
    if (!hasCurrentFrame()) {
        // Tells a session that had a picture, now too old, from one that is still waiting for its
        // first or is not running.
        if (live && frameTimeValid)
            qCWarning(lcCapture) << "PNG not saved: the last frame is" << sinceFrameMs()
                                 << "ms old";
        else
            qCWarning(lcCapture) << "PNG not saved: no frame" << (running ? "yet" : "(idle)");
        if (error)
            *error = QStringLiteral("Нет актуального кадра для сохранения.");
        return QImage();
    }
    return latestFrame();
}

bool Capture::savePng(const QString& path, QString* error,
                      const std::function<QImage(const QImage&)>& prepare) const {
    const QImage frame = currentFrame(error);
    if (frame.isNull())
        return false;
    return writePng(prepare ? prepare(frame) : frame, path, error);
}

bool Capture::writePng(const QImage& image, const QString& path, QString* error, int quality) {
    // An uncommitted QSaveFile discards its temporary file, so a failure leaves the target as
    // it was. The flush is checked first: commit() of Qt 6.4 renames even when flushing its
    // buffer failed (a full disk), which would leave a truncated photo.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG", quality) || !file.flush() ||
        !file.commit()) {
        qCWarning(lcCapture).noquote()
            << QStringLiteral("PNG not saved to %1: %2 (file error %3)")
                   .arg(path, file.errorString(), QString::number(int(file.error())));
        if (error)
            *error = QStringLiteral("Не удалось сохранить PNG: %1").arg(file.errorString());
        return false;
    }
    // Follows commit() because its rename changes the folder, not just the file.
    syncFolderOf(path);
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

// Without a camera object the rate is the one given to startWithoutCamera(); when idle, 0 is
// passed on and the answer is 30.
double Capture::nominalFps() const {
    if (!camera)
        return nominalFpsFor(running ? sourceMaxFps : 0);
    return nominalFpsFor(camera->cameraFormat().maxFrameRate());
}
