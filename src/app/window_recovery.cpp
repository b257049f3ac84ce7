// Getting the picture back by itself: after a stall or a failed start, while the camera is still
// there, the window connects again a few times, a few seconds apart, then gives up and says so.
// Also what a recording shows when the camera stops sending frames.
#include "app/capture_notice.h"
#include "app/developer_log.h"
#include "app/settings_dialog.h"
#include "app/window.h"

namespace {

constexpr int kRetries = 6;
constexpr qint64 kRecordingStallMs = 2000;

}  // namespace

void Window::setRetryInterval(int ms) {
    retryTimer.setInterval(ms);
}

void Window::connectRecovery() {
    retryTimer.setSingleShot(true);
    if (retryTimer.interval() == 0)
        retryTimer.setInterval(5000);
    connect(&retryTimer, &QTimer::timeout, this, &Window::retryNow);
}

void Window::stopRetrying() {
    retryTimer.stop();
    retriesLeft = 0;
    retryStarted = false;
}

void Window::sessionFailed(const QString& reason) {
    if (recording.isActive() || recording.isStopping())
        recordingEndReason = reason;
    bool present = false;
    for (const QCameraDevice& device : settingsDialog->cameraDevices())
        present = present || device.id() == currentCameraId;
    if (!present || currentCameraId.isEmpty()) {
        stopRetrying();
        return;
    }
    if (!retryStarted) {
        retryStarted = true;
        retriesLeft = kRetries;
    }
    if (retriesLeft <= 0) {
        retryStarted = false;
        qCWarning(lcApp) << "camera" << currentCameraId << "gave no picture after" << kRetries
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

void Window::retryNow() {
    if (capture.isRunning() || retriesLeft <= 0)
        return;
    // The user may have chosen another camera meanwhile: that one is theirs to start.
    if (!settingsDialog->hasCamera() || settingsDialog->camera().id() != currentCameraId) {
        stopRetrying();
        return;
    }
    --retriesLeft;
    qCInfo(lcApp) << "retrying camera" << currentCameraId << "," << retriesLeft << "retries left";
    log(QStringLiteral("Повторная попытка подключения (%1 из %2).")
            .arg(kRetries - retriesLeft)
            .arg(kRetries));
    connectSource();
}

void Window::sessionRecovered() {
    if (!retryStarted)
        return;
    stopRetrying();
    log(QStringLiteral("Изображение снова идёт."));
}

void Window::checkRecordingFrames() {
    const bool stalled = recording.isActive() && !recording.isStopping() && capture.isRunning() &&
                         capture.msSinceFrame() > kRecordingStallMs;
    if (stalled && !recordingStallShown) {
        recordingStallShown = true;
        const QString text = QStringLiteral("Нет кадров от камеры. Запись ждёт изображение.");
        log(text);
        notify(text, true);
    } else if (!stalled && recordingStallShown && recording.isActive() &&
               capture.hasCurrentFrame()) {
        recordingStallShown = false;
        notify(QStringLiteral("Кадры снова идут, запись продолжается."), false);
    }
    if (!recording.isActive())
        recordingStallShown = false;
}

QString Window::withEndReason(const QString& recorderText) {
    // The recorder knows only that the view stopped; the capture knew why.
    if (recordingEndReason.isEmpty() || recording.isActive() || recording.isStopping())
        return recorderText;
    const QString text = recorderText + QStringLiteral(" Причина: ") + recordingEndReason;
    recordingEndReason.clear();
    return text;
}
