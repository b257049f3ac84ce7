// «Панорама» from the main window: the dialog over the live frames, and the mosaic saved as a
// photograph with the scale of the frames it was made of.
#include <QDir>

#include "app/right_column.h"
#include "app/save_failure.h"
#include "app/user_file_name.h"
#include "app/window.h"
#include "capture/capture.h"
#include "panorama/panorama_dialog.h"

void Window::showPanorama() {
    if (!bench.capture().hasCurrentFrame())
        return;
    // The stage only shifts the slide: every mosaic pixel has the scale of a frame pixel.
    const std::optional<Calibration> scale = rightColumn->liveCalibration();
    PanoramaDialog dialog(bench.capture(), this);
    QString savedPath;
    dialog.saver = [this, &savedPath, scale](const QImage& mosaic, QString* error) {
        const QString& photoDir = photoFolder();
        const QString path = QDir(photoDir).filePath(
            UserFileName::make(QStringLiteral("Tessa-panorama-"), QStringLiteral(".png")));
        const qint64 bytes = qint64(mosaic.width()) * mosaic.height() * 3;
        if (photoDir.trimmed().isEmpty() || !QDir().mkpath(photoDir)) {
            *error = SaveFailure::text(QStringLiteral("фото"), photoDir, path, bytes);
            log(QStringLiteral("%1 (%2)").arg(*error, path));
            return false;
        }
        if (!Panorama::savePng(mirroredForMedia(mosaic), path, scale ? scale->micronsPerPixel : 0,
                               scale ? scale->objective : 0, scale ? scale->savedAt : QString(),
                               error)) {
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
    if (!dialog.saved())
        return;
    bench.keepPhotoFolder();
    log(QStringLiteral("Фото сохранено: %1").arg(savedPath));
    notify(QStringLiteral("Панорама сохранена! Откройте «Фото и видео», чтобы посмотреть её."),
           false);
}
