// A photo in the camera's largest mode from the main window.
#include <QTimer>

#include "app/series_panel.h"
#include "app/settings_dialog.h"
#include "app/window.h"

bool Window::saveFullResolutionPhoto(const QString& path) {
    // A recording or a series' video needs every frame at the streaming size: the photo is
    // taken at that size then. A calibration holds only at its own size, so a photo at another
    // one gets neither the bar nor the scale (photoPicture() sees to that); the mirror it gets.
    if (!settings.fullResolutionPhoto() || recording.isActive() || seriesPanel->series().hasVideo())
        return false;
    if (capture.isTakingStill())
        return true;  // the click before is still being served
    const QCameraFormat large = capture.largerStillFormat();
    if (large.isNull())
        return false;
    // Said only when the pause is long enough to be noticed; the pause lasts until the camera
    // streams its usual mode again.
    auto* slow = new QObject(this);
    QTimer::singleShot(1000, slow, [this] {
        notify(QStringLiteral("Снимаем фото в максимальном разрешении… Просмотр продолжится "
                              "через мгновение."),
               false);
    });
    connect(&capture, &Capture::cameraRestarted, slow, [this, slow] {
        if (!capture.isTakingStill())
            slow->deleteLater();
    });
    const bool started = capture.takeStill(large, [this, path, slow](const QImage& still,
                                                                     const QString& reason) {
        if (still.isNull()) {
            slow->deleteLater();
            log(reason);
            notify(
                QStringLiteral("Не удалось снять фото в максимальном разрешении: %1").arg(reason),
                true);
            updateControls();
            return;
        }
        // Encoded beside the event loop, so the live view comes back as soon as the camera does.
        writePhoto(photoPicture(still), path, true);
    });
    if (!started)
        delete slow;
    return started;
}
