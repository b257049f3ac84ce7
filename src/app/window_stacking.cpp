// Focus stacking from the main window: the series dialog, and the merged picture saved as a
// photograph.
#include <QDir>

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
        if (!QDir().mkpath(photoDir)) {
            *error = QStringLiteral(
                "Не удалось открыть папку фотографий. Выберите другую папку в настройках.");
            return false;
        }
        const QString path = QDir(photoDir).filePath(
            UserFileName::make(QStringLiteral("Tessa-stack-"), QStringLiteral(".png")));
        // The merge keeps the frame's geometry, so the frame's scale holds for it: it gets the
        // bar and the scale text as a photo does.
        // As every photo: the flush checked before the rename, the folder synced after it.
        if (!Capture::writePng(photoPicture(result.image), path, error)) {
            log(*error);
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
