// Getting the picture back by itself: after a stall or a failed start, while the camera is still
// there, the workbench connects again a few times, a few seconds apart, then gives up and says so.
// Also what a recording shows when the camera stops sending frames.
#include "app/capture_notice.h"
#include "app/developer_log.h"
#include "app/workbench.h"

namespace {

constexpr int kRetries = 6;
// The picture counts as stopped this long after the last frame reached the screen; the session
// itself is ended only by the capture's longer stall rule.
constexpr qint64 kNoFramesShownMs = 2000;

QString secondsText(int ms) {
    return QString::number(qMax(1, (ms + 500) / 1000));
}

}  // namespace

void Workbench::setRetryInterval(int ms) {
    retryTimer.setInterval(ms);
}

bool Workbench::noFrames() const {
    // A photo in another mode pauses the frames on purpose.
    return liveCapture.isRunning() && liveCapture.isLive() && !liveCapture.isTakingStill() &&
           liveCapture.msSinceShownFrame() > kNoFramesShownMs;
}

int Workbench::retryAttempt() const {
    if (!retryStarted)
        return 0;
    // Counted down when an attempt begins: while waiting, the next one is meant.
    return kRetries - retriesLeft + (retryTimer.isActive() ? 1 : 0);
}

int Workbench::retryCount() const {
    return kRetries;
}

QString Workbench::retryDurationText() const {
    // Each attempt is the wait and then at most the capture's first-frame deadline.
    const qint64 perAttempt = retryTimer.interval() + Capture::firstFrameMs;
    const qint64 left = qMax(1, retriesLeft) * perAttempt;
    const qint64 minutes = (left + 59999) / 60000;
    return QStringLiteral("около %1 мин").arg(minutes);
}

void Workbench::stopRetrying() {
    retryTimer.stop();
    retriesLeft = 0;
    retryStarted = false;
    retryBusy = false;
}

void Workbench::sessionFailed(const QString& reason, const QString& cause, bool busy,
                              const QString& noRetryNotice) {
    // What ended the capture under a recording is its first failure: a retry that fails while
    // the video is still being finished (the camera not yet free) is not why it ended.
    if ((recorder.isActive() || recorder.isStopping()) && recordingEndReason.isEmpty())
        recordingEndReason = reason;
    bool present = false;
    for (const QCameraDevice& device : std::as_const(devices))
        present = present || device.id() == connectedCameraId;
    if (!present || connectedCameraId.isEmpty()) {
        stopRetrying();
        notify(noRetryNotice, true);
        return;
    }
    if (!retryStarted) {
        retryStarted = true;
        retriesLeft = kRetries;
    }
    retryBusy = busy;
    if (retriesLeft <= 0) {
        retryStarted = false;
        retryBusy = false;
        qCWarning(lcApp) << "camera" << connectedCameraId << "gave no picture after" << kRetries
                         << "retries; giving up" << (busy ? "(busy)" : "");
        const QString text =
            busy ? QStringLiteral(
                       "Камера занята другой программой, повторные попытки прекращены. Закройте "
                       "её и нажмите «Начать просмотр».")
                 : QStringLiteral(
                       "Камера не отвечает, повторные попытки прекращены. Проверьте кабель и "
                       "нажмите «Начать просмотр».");
        log(text);
        notify(text, true);
        publish();
        return;
    }
    log(QStringLiteral("Повторная попытка через %1 с.").arg(retryTimer.interval() / 1000.0));
    retryTimer.start();
    notify(QStringLiteral("%1 Пробуем подключиться снова… Попытка %2 из %3 через %4 с, всего %5.")
               .arg(cause)
               .arg(retryAttempt())
               .arg(kRetries)
               .arg(secondsText(retryTimer.interval()), retryDurationText()),
           true);
    publish();
}

void Workbench::retryNow() {
    if (liveCapture.isRunning() || retriesLeft <= 0)
        return;
    // The user may have chosen another camera meanwhile: that one is theirs to start.
    if (!hasCamera() || camera().id() != connectedCameraId) {
        stopRetrying();
        publish();
        return;
    }
    --retriesLeft;
    qCInfo(lcApp) << "retrying camera" << connectedCameraId << "," << retriesLeft << "retries left";
    log(QStringLiteral("Повторная попытка подключения (%1 из %2).")
            .arg(kRetries - retriesLeft)
            .arg(kRetries));
    notify(QStringLiteral("Пробуем подключиться снова… Попытка %1 из %2: ждём изображение до %3 с.")
               .arg(kRetries - retriesLeft)
               .arg(kRetries)
               .arg(Capture::firstFrameMs / 1000),
           false);
    connectSource();
}

void Workbench::sessionRecovered() {
    if (!retryStarted)
        return;
    stopRetrying();
    log(QStringLiteral("Изображение снова идёт."));
}

void Workbench::checkFrames() {
    const bool recording = recorder.isActive() && !recorder.isStopping();
    const bool stalled = noFrames() && !recorder.isStopping();
    if (stalled && !noFramesShown) {
        noFramesShown = true;
        const QString text = recording
                                 ? QStringLiteral("Нет кадров от камеры. Запись ждёт изображение.")
                                 : QStringLiteral("Нет кадров от камеры. Ждём изображение…");
        log(text);
        notify(text, true);
    } else if (!stalled && noFramesShown) {
        noFramesShown = false;
        if (liveCapture.hasCurrentFrame() && !noFrames()) {
            if (recording)
                notify(QStringLiteral("Кадры снова идут, запись продолжается."), false);
            else
                notify(QStringLiteral("Кадры снова идут."), false);
        }
    }
    if (!liveCapture.isRunning())
        noFramesShown = false;
}

QString Workbench::withEndReason(const QString& recorderText) {
    // The recorder knows only that the view stopped; the capture knew why.
    if (recordingEndReason.isEmpty() || recorder.isActive() || recorder.isStopping())
        return recorderText;
    const QString text = recorderText + QStringLiteral(" Причина: ") + recordingEndReason;
    recordingEndReason.clear();
    return text;
}
