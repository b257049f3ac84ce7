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
    QString tiffProblem;
    const auto writeTiff = writePanoramaTiff ? writePanoramaTiff : Panorama::saveTiff;
    const auto journal = [this](const QString& line) {
        QMetaObject::invokeMethod(
            this, [this, line] { log(line); }, Qt::QueuedConnection);
    };
    dialog.saver = [this, &savedPaths, &tiffProblem, writeTiff, scale, photoDir, journal](
                       const QImage& mosaic, QString* error) {
        const QString path = QDir(photoDir).filePath(
            UserFileName::make(QStringLiteral("Tessa-panorama-"), QStringLiteral(".png")));
        const qint64 bytes = qint64(mosaic.width()) * mosaic.height() * 3;
        if (photoDir.trimmed().isEmpty() || !QDir().mkpath(photoDir)) {
            *error = SaveFailure::text(QStringLiteral("фото"), photoDir, path, bytes);
            journal(QStringLiteral("%1 (%2)").arg(*error, path));
            return false;
        }
        const QImage picture = mirroredForMedia(mosaic);
        if (!Panorama::savePng(picture, path, scale ? scale->micronsPerPixel : 0,
                               scale ? scale->objective : 0, scale ? scale->savedAt : QString(),
                               error)) {
            // The writer's own words are often only "unknown error": the folder tells more.
            journal(*error);
            *error = SaveFailure::text(QStringLiteral("фото"), photoDir, path, bytes);
            journal(QStringLiteral("%1 (%2)").arg(*error, path));
            return false;
        }
        savedPaths = QStringList{path};
        if (scale && scale->micronsPerPixel > 0) {
            // The PNG stays whatever becomes of the TIFF: it holds the whole mosaic and its scale.
            const QString tiffPath = path.chopped(4) + QStringLiteral(".tif");
            QString tiffError;
            if (writeTiff(picture, tiffPath, scale->micronsPerPixel, &tiffError)) {
                savedPaths << tiffPath;
            } else {
                QFile::remove(tiffPath);
                journal(tiffError);
                tiffProblem = SaveFailure::text(QStringLiteral("фото"), photoDir, tiffPath, bytes);
                journal(QStringLiteral("%1 (%2)").arg(tiffProblem, tiffPath));
            }
        }
        return true;
    };
    dialog.exec();
    if (!dialog.saved())
        return;
    bench.keepPhotoFolder();
    for (const QString& path : savedPaths)
        log(QStringLiteral("Фото сохранено: %1").arg(path));
    if (!tiffProblem.isEmpty()) {
        notify(QStringLiteral("Панорама сохранена в PNG, без TIFF. %1").arg(tiffProblem), true);
        return;
    }
    notify(QStringLiteral("Панорама сохранена! Откройте «Фото и видео», чтобы посмотреть её."),
           false);
}
