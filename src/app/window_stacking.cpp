// Focus stacking from the main window: the series dialog, and the merged picture saved as a
// photograph.
#include <QDir>

#include "app/save_failure.h"
#include "app/user_file_name.h"
#include "app/window.h"
#include "camera_controls/native_camera_controls.h"
#include "capture/capture.h"
#include "stacking/stacking_dialog.h"

void Window::showStacking() {
    if (!bench.capture().hasCurrentFrame())
        return;
    Settings& settings = bench.settings();
    StackingDialog dialog(bench.capture(), std::make_unique<NativeCameraControls>(),
                          bench.currentCameraId(),
                          {settings.stackSteps(), settings.stackSettleMs()}, this);
    QString savedPath;
    dialog.saver = [this, &savedPath](const FocusMergeResult& result, QString* error) {
        const QString& photoDir = photoFolder();
        const QString path = QDir(photoDir).filePath(
            UserFileName::make(QStringLiteral("Tessa-stack-"), QStringLiteral(".png")));
        const qint64 bytes = qint64(result.image.width()) * result.image.height() * 3;
        if (photoDir.trimmed().isEmpty() || !QDir().mkpath(photoDir)) {
            *error = SaveFailure::text(QStringLiteral("фото"), photoDir, path, bytes);
            log(QStringLiteral("%1 (%2)").arg(*error, path));
            return false;
        }
        // The merge keeps the frame's geometry, so the frame's scale holds for it: it gets the
        // bar and the scale text as a photo does.
        // As every photo: the flush checked before the rename, the folder synced after it.
        if (!Capture::writePng(photoPicture(result.image), path, error)) {
            // The writer's own words are often only "unknown error": the folder tells more.
            log(*error);
            *error = SaveFailure::text(QStringLiteral("фото"), photoDir, path, bytes);
            log(QStringLiteral("%1 (%2)").arg(*error, path));
            return false;
        }
        savedPath = path;
        return true;
    };
    dialog.exec();
    const StackingDialog::Options chosen = dialog.options();
    settings.setStackSteps(chosen.steps);
    settings.setStackSettleMs(chosen.settleMs);
    if (!dialog.saved())
        return;
    bench.keepPhotoFolder();
    log(QStringLiteral("Фото сохранено: %1").arg(savedPath));
    notify(QStringLiteral("Резкое по глубине фото сохранено! Откройте «Фото и видео», чтобы "
                          "посмотреть его."),
           false);
}
