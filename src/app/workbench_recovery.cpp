// Getting the picture back by itself: after a stall or a failed start, while the camera is still
// there, the workbench connects again a few times, a few seconds apart, then gives up and says so.
// Also what a recording shows when the camera stops sending frames.
#include "app/capture_notice.h"
#include "app/developer_log.h"
#include "app/workbench.h"

namespace {

constexpr int kRetries = 6;
constexpr qint64 kRecordingStallMs = 2000;

}  // namespace

void Workbench::setRetryInterval(int ms) {
    retryTimer.setInterval(ms);
}

void Workbench::stopRetrying() {
    retryTimer.stop();
    retriesLeft = 0;
    retryStarted = false;
}

void Workbench::sessionFailed(const QString& reason) {
    if (recorder.isActive() || recorder.isStopping())
        recordingEndReason = reason;
    bool present = false;
    for (const QCameraDevice& device : std::as_const(devices))
        present = present || device.id() == connectedCameraId;
    if (!present || connectedCameraId.isEmpty()) {
        stopRetrying();
        return;
    }
    if (!retryStarted) {
        retryStarted = true;
        retriesLeft = kRetries;
    }
    if (retriesLeft <= 0) {
        retryStarted = false;
        qCWarning(lcApp) << "camera" << connectedCameraId << "gave no picture after" << kRetries
                         << "retries; giving up";
        const QString text = QStringLiteral(
            "Камера не отвечает, повторные попытки прекращены. Проверьте кабель и нажмите "
            "«Начать просмотр».");
        log(text);
        notify(text, true);
        return;
    }
    log(QStringLiteral("Повторная попытка через %1 с.").arg(retryTimer.interval() / 1000.0));
    retryTimer.start();
}

void Workbench::retryNow() {
    if (liveCapture.isRunning() || retriesLeft <= 0)
        return;
    // The user may have chosen another camera meanwhile: that one is theirs to start.
    if (!hasCamera() || camera().id() != connectedCameraId) {
        stopRetrying();
        return;
    }
    --retriesLeft;
    qCInfo(lcApp) << "retrying camera" << connectedCameraId << "," << retriesLeft << "retries left";
    log(QStringLiteral("Повторная попытка подключения (%1 из %2).")
            .arg(kRetries - retriesLeft)
            .arg(kRetries));
    connectSource();
}

void Workbench::sessionRecovered() {
    if (!retryStarted)
        return;
    stopRetrying();
    log(QStringLiteral("Изображение снова идёт."));
}

void Workbench::checkRecordingFrames() {
    const bool stalled = recorder.isActive() && !recorder.isStopping() && liveCapture.isRunning() &&
                         liveCapture.msSinceFrame() > kRecordingStallMs;
    if (stalled && !recordingStallShown) {
        recordingStallShown = true;
        const QString text = QStringLiteral("Нет кадров от камеры. Запись ждёт изображение.");
        log(text);
        notify(text, true);
    } else if (!stalled && recordingStallShown && recorder.isActive() &&
               liveCapture.hasCurrentFrame()) {
        recordingStallShown = false;
        notify(QStringLiteral("Кадры снова идут, запись продолжается."), false);
    }
    if (!recorder.isActive())
        recordingStallShown = false;
}

QString Workbench::withEndReason(const QString& recorderText) {
    // The recorder knows only that the view stopped; the capture knew why.
    if (recordingEndReason.isEmpty() || recorder.isActive() || recorder.isStopping())
        return recorderText;
    const QString text = recorderText + QStringLiteral(" Причина: ") + recordingEndReason;
    recordingEndReason.clear();
    return text;
}
