// «Панорама» from the main window: the dialog over the live frames, and the mosaic saved as a
// photograph with the scale of the frames it was made of.
#include <QDir>
#include <QFile>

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
    if (scale)
        dialog.setScale({scale->micronsPerPixel, scale->objective, scale->savedAt});
    // The saver runs on the dialog's blending thread: the folder is read here, and the journal
    // is written on the window's thread. The mirror cannot change meanwhile, the dialog being
    // modal.
    const QString photoDir = photoFolder();
    QStringList savedPaths;
    const auto journal = [this](const QString& line) {
        QMetaObject::invokeMethod(
            this, [this, line] { log(line); }, Qt::QueuedConnection);
    };
    dialog.saver = [this, &savedPaths, scale, photoDir, journal](const QImage& mosaic,
                                                                 QString* error) {
        const QString path = QDir(photoDir).filePath(
            UserFileName::make(QStringLiteral("Tessa-panorama-"), QStringLiteral(".png")));
        const qint64 bytes = qint64(mosaic.width()) * mosaic.height() * 3;
        if (photoDir.trimmed().isEmpty() || !QDir().mkpath(photoDir)) {
            *error = SaveFailure::text(QStringLiteral("фото"), photoDir, path, bytes);
            journal(QStringLiteral("%1 (%2)").arg(*error, path));
            return false;
        }
        const QImage picture = mirroredForMedia(mosaic);
        QString tiffPath;
        bool ok = Panorama::savePng(picture, path, scale ? scale->micronsPerPixel : 0,
                                    scale ? scale->objective : 0,
                                    scale ? scale->savedAt : QString(), error);
        if (ok && scale && scale->micronsPerPixel > 0) {
            tiffPath = path.chopped(4) + QStringLiteral(".tif");
            ok = Panorama::saveTiff(picture, tiffPath, scale->micronsPerPixel, error);
            if (!ok)
                QFile::remove(path);  // the pair or nothing: a PNG alone would be taken for done
        }
        if (!ok) {
            // The writer's own words are often only "unknown error": the folder tells more.
            journal(*error);
            const QString failed = tiffPath.isEmpty() ? path : tiffPath;
            *error = SaveFailure::text(QStringLiteral("фото"), photoDir, failed, bytes);
            journal(QStringLiteral("%1 (%2)").arg(*error, failed));
            return false;
        }
        savedPaths = QStringList{path};
        if (!tiffPath.isEmpty())
            savedPaths << tiffPath;
        return true;
    };
    dialog.exec();
    if (!dialog.saved())
        return;
    bench.keepPhotoFolder();
    for (const QString& path : savedPaths)
        log(QStringLiteral("Фото сохранено: %1").arg(path));
    notify(QStringLiteral("Панорама сохранена! Откройте «Фото и видео», чтобы посмотреть её."),
           false);
}
