// Focus stacking from the main window: the series dialog, and the merged picture saved as a
// photograph.
#include <QDir>
#include <QSaveFile>

#include "app/settings_dialog.h"
#include "app/user_file_name.h"
#include "app/window.h"
#include "camera_controls/native_camera_controls.h"
#include "stacking/stacking_dialog.h"

namespace {

bool writePng(const QImage& image, const QString& path, QString* error) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) {
        *error = QStringLiteral("Не удалось сохранить PNG: %1").arg(file.errorString());
        return false;
    }
    return true;
}

}  // namespace

void Window::showStacking() {
    if (!capture.hasCurrentFrame())
        return;
    StackingDialog dialog(capture, std::make_unique<NativeCameraControls>(), currentCameraId,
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
        if (!writePng(photoPicture(result.image), path, error)) {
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
    settingsDialog->keepPhotoFolder();
    log(QStringLiteral("Фото сохранено: %1").arg(savedPath));
    notify(QStringLiteral("Резкое по глубине фото сохранено! Откройте «Фото и видео», чтобы "
                          "посмотреть его."),
           false);
}
