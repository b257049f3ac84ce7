/*
 * Builds a mosaic from live microscope frames in a window, then saves it or opens it for
 * measuring. Frames come through the worker's thread or track(); both add them under the lock and
 * copy what the window needs into a Snapshot, which showSnapshot() paints without the lock. Saving
 * and measuring share inBackground(), which pauses the worker, blends on a second thread and posts
 * the outcome back by queued calls. The counter `changes`, raised when frames are placed or
 * removed, tells whether the cached preview and blend still hold. Both threads must end before the
 * mosaic does.
 */
#include "panorama/panorama_dialog.h"

#include <algorithm>

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMutexLocker>
#include <QPainter>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "capture/capture.h"
#include "measurement/calibration_store.h"
#include "measurement/measurement_dialog.h"
#include "panorama/panorama_log.h"
#include "panorama/panorama_worker.h"

namespace {

constexpr QSize kViewSize(520, 360);

// The button has no parent yet: it becomes the dialog's child once its layout joins the dialog's,
// so it must be put in one.
QPushButton* button(const QString& text, const QString& objectName) {
    auto* b = new QPushButton(text);
    b->setObjectName(objectName);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

}  // namespace

PanoramaDialog::PanoramaDialog(Capture& capture, QWidget* parent)
    : QDialog(parent), capture(capture) {
    // What a crash left of an earlier mosaic goes now.
    Panorama::removeLeftovers();
    outputFolder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    setWindowTitle(QStringLiteral("Панорама — Бравик Duz — Тесса"));
    auto* column = new QVBoxLayout(this);
    auto* heading = new QLabel(QStringLiteral("Панорама"));
    heading->setObjectName(QStringLiteral("heading"));
    column->addWidget(heading);
    auto* body = new QLabel(QStringLiteral(
        "Медленно передвигайте препарат: программа сама добавляет новые места в панораму."));
    body->setObjectName(QStringLiteral("body"));
    body->setWordWrap(true);
    column->addWidget(body);

    auto* pictures = new QHBoxLayout;
    live = new QLabel;
    live->setObjectName(QStringLiteral("panoramaLive"));
    live->setAccessibleName(QStringLiteral("Изображение с микроскопа"));
    live->setMinimumSize(kViewSize / 2);
    live->setAlignment(Qt::AlignCenter);
    view = new QLabel;
    view->setObjectName(QStringLiteral("panoramaMosaic"));
    view->setAccessibleName(QStringLiteral("Панорама"));
    view->setMinimumSize(kViewSize);
    view->setAlignment(Qt::AlignCenter);
    pictures->addWidget(live, 1);
    pictures->addWidget(view, 2);
    column->addLayout(pictures, 1);

    status = new QLabel;
    status->setObjectName(QStringLiteral("panoramaStatus"));
    status->setWordWrap(true);
    column->addWidget(status);
    sizeLabel = new QLabel;
    sizeLabel->setObjectName(QStringLiteral("muted"));
    column->addWidget(sizeLabel);

    auto* buttons = new QHBoxLayout;
    undoButton = button(QStringLiteral("Отменить последний"), QStringLiteral("panoramaUndo"));
    undoButton->setAccessibleName(QStringLiteral("Убрать последний добавленный кадр"));
    measureButton = button(QStringLiteral("Измерить"), QStringLiteral("panoramaMeasure"));
    measureButton->setAccessibleName(QStringLiteral("Открыть панораму в окне измерений"));
    doneButton = button(QStringLiteral("Готово"), QStringLiteral("panoramaDone"));
    doneButton->setAccessibleName(QStringLiteral("Собрать и сохранить панораму"));
    QPushButton* close = button(QStringLiteral("Закрыть"), QStringLiteral("panoramaClose"));
    buttons->addWidget(undoButton);
    buttons->addStretch();
    buttons->addWidget(measureButton);
    buttons->addWidget(close);
    buttons->addWidget(doneButton);
    column->addLayout(buttons);

    // One hold of the lock covers the removal and the snapshot, so no live frame slips between
    // them. The null image leaves the last live picture on show.
    connect(undoButton, &QPushButton::clicked, this, [this] {
        Snapshot shown;
        {
            QMutexLocker hold(&lock);
            if (mosaic.undoLast())
                ++changes;
            shown = snapshot(QImage(), Panorama::Step());
        }
        showSnapshot(shown);
    });
    connect(measureButton, &QPushButton::clicked, this, &PanoramaDialog::measure);
    connect(doneButton, &QPushButton::clicked, this, &PanoramaDialog::finish);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    worker = std::make_unique<PanoramaWorker>(*this);
    // Connected only now that the worker exists, as the slot uses it without a check.
    connect(&capture, &Capture::compressedFrame, this,
            [this](const CompressedFrame& frame) { worker->offer(frame); });
    showMosaic();
}

// Closing the window only pauses the worker; its thread ends here. A std::thread destroyed while
// joinable would terminate the program, so the blender is joined too.
PanoramaDialog::~PanoramaDialog() {
    // The threads first: they work on the mosaic.
    stopBlending();
    worker.reset();
}

// Blocks the window's thread until the blender ends. The blender's own messages are queued and
// wait for nobody, so the join cannot hang on them; those still queued find `cancelled` set and do
// nothing.
void PanoramaDialog::stopBlending() {
    if (!blender.joinable())
        return;
    // The blend stops at its next band; a save under way is waited for, never cut short.
    cancelled = true;
    blender.join();
}

// The blender is stopped first because it holds the lock for the whole blend: clearing the mosaic
// before that would wait for the blend to run its full course. Raising `changes` makes the cached
// preview and blend stale.
void PanoramaDialog::reject() {
    stopBlending();
    // Cancelled: the frames waiting on the disk go now.
    worker->pause(true);
    {
        QMutexLocker hold(&lock);
        mosaic.clear();
        ++changes;
    }
    QDialog::reject();
}

QList<QPointF> PanoramaDialog::placedPositions() const {
    QMutexLocker hold(&lock);
    return mosaic.positions();
}

// Ends in widget calls, so it must be called on the window's thread.
void PanoramaDialog::track(const QImage& frame) {
    if (frame.isNull())
        return;
    Snapshot shown;
    {
        QMutexLocker hold(&lock);
        const Panorama::Step step = mosaic.add(frame);
        shown = snapshot(frame, step);
    }
    showSnapshot(shown);
}

// The caller must hold the lock, as this reads the mosaic and changes the counters and the preview
// cache. A null frame gives a snapshot without a live picture.
PanoramaDialog::Snapshot PanoramaDialog::snapshot(const QImage& frame, const Panorama::Step& step) {
    if (step.placed)
        ++changes;
    Snapshot s;
    s.state = mosaic.state();
    s.count = mosaic.count();
    s.bounds = mosaic.bounds();
    s.field = mosaic.field();
    s.problem = mosaic.problem();
    s.nearLimit = mosaic.nearLimit();
    s.maxPixels = mosaic.maxPixels();
    if (!frame.isNull())
        s.live = frame.scaled(kViewSize / 2, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // The small pictures are laid out anew only when the mosaic changed.
    if (previewChanges != changes) {
        // The smaller ratio makes the whole mosaic fit: bounds of 2080 × 1080 give min(520 / 2080,
        // 360 / 1080) = 0.25. Empty bounds would divide by zero; they leave the cache null, and
        // showSnapshot() clears the view.
        previewCache = QImage();
        if (!s.bounds.isEmpty())
            previewCache = mosaic.preview(std::min(double(kViewSize.width()) / s.bounds.width(),
                                                   double(kViewSize.height()) / s.bounds.height()));
        previewChanges = changes;
    }
    s.preview = previewCache;
    return s;
}

void PanoramaDialog::showMosaic() {
    Snapshot shown;
    {
        QMutexLocker hold(&lock);
        shown = snapshot(QImage(), Panorama::Step());
    }
    showSnapshot(shown);
}

// Must run on the window's thread; it works from the copy alone and needs no lock.
void PanoramaDialog::showSnapshot(const Snapshot& s) {
    if (!s.live.isNull())
        live->setPixmap(QPixmap::fromImage(
            s.live.scaled(live->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    undoButton->setEnabled(s.count > 0);
    doneButton->setEnabled(s.count > 0);
    measureButton->setEnabled(s.count > 0);
    QStringList lines;
    if (s.state == Panorama::State::Lost)
        lines << Panorama::lostText() << Panorama::returnText();
    else if (s.count == 0)
        lines << QStringLiteral("Панорама пуста.");
    else
        lines << QStringLiteral("Кадров в панораме: %1").arg(s.count);
    if (!s.problem.isEmpty())
        lines << s.problem;
    else if (s.nearLimit)
        lines << Panorama::nearLimitText(s.maxPixels);
    status->setText(lines.join(QLatin1Char('\n')));
    if (s.bounds.isEmpty() || s.preview.isNull()) {
        view->clear();
        sizeLabel->clear();
        return;
    }
    // The area is computed in double because an int would overflow: 50000 × 50000 is 2.5e9, past
    // 2147483647, and shows as 2500.0.
    sizeLabel->setText(QStringLiteral("Размер: %1 × %2 пикселей (%3 Мпикс)")
                           .arg(s.bounds.width())
                           .arg(s.bounds.height())
                           .arg(s.bounds.width() * double(s.bounds.height()) / 1e6, 0, 'f', 1));
    // Painting detaches this copy, so the cached preview stays without the outline and serves the
    // next frame.
    QImage picture = s.preview;
    if (!s.field.isNull()) {
        // Mosaic pixels to preview pixels: a preview 520 wide for bounds 2080 wide gives 0.25, so
        // a field at x = 940 in bounds that start at x = -100 is outlined at 1040 × 0.25 = 260.
        const double scale = double(picture.width()) / s.bounds.width();
        QPainter painter(&picture);
        painter.setPen(QPen(QColor(255, 196, 0), 2));
        painter.drawRect(QRectF((s.field.topLeft() - QPointF(s.bounds.topLeft())) * scale,
                                s.field.size() * scale));
    }
    view->setPixmap(QPixmap::fromImage(
        picture.scaled(kViewSize, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

// Holds the lock throughout, so no frame alters the mosaic during the blend. Measuring and then
// saving an unchanged mosaic blends it once, as the second call finds the same counter.
QImage PanoramaDialog::blended(QString* error, const Panorama::Progress& progress) {
    QMutexLocker hold(&lock);
    if (lastBlendChanges == changes && !lastBlend.isNull())
        return lastBlend;
    // Released before the new blend, so that the cache does not keep a second full-size mosaic in
    // memory meanwhile.
    lastBlend = QImage();
    lastBlend = mosaic.blend(error, progress);
    // `changes` starts at 0 and only grows, so -1 never matches it and a failed blend is tried
    // again.
    lastBlendChanges = lastBlend.isNull() ? -1 : changes;
    return lastBlend;
}

void PanoramaDialog::setButtonsEnabled(bool on) {
    undoButton->setEnabled(on);
    measureButton->setEnabled(on);
    doneButton->setEnabled(on);
}

// The thread gets copies of the saver, folder and scale, so setting new ones meanwhile does not
// touch this save. The thread fills the shared list and the window reads it after the join; with a
// saver set it stays empty, and so does savedFiles().
void PanoramaDialog::finish() {
    auto written = std::make_shared<QStringList>();
    inBackground(
        [save = saver, folder = outputFolder, scale = frameScale, written](const QImage& result,
                                                                           QString* error) {
            return save ? save(result, error)
                        : saveFiles(result, folder, scale, written.get(), error);
        },
        QStringLiteral("Сохраняем панораму…"),
        [this, written](bool ok, const QString& error) { finished(ok, error, *written); });
}

void PanoramaDialog::inBackground(const std::function<bool(const QImage&, QString*)>& then,
                                  const QString& thenText,
                                  const std::function<void(bool ok, const QString&)>& done) {
    // One blend at a time: assigning to a std::thread that is still joinable would terminate the
    // program.
    if (blender.joinable())
        return;
    // A failure or the end of measuring resumes the worker; after a successful save it stays
    // paused.
    worker->pause(true);
    cancelled = false;
    // «Закрыть» stays: it stops the blend.
    setButtonsEnabled(false);
    status->setText(QStringLiteral("Собираем панораму… 0 %"));
    // A large mosaic takes many seconds to blend and to write: the window goes on meanwhile.
    // What the thread tells is dropped once closing stopped it, even when it comes later.
    const int job = ++blends;
    // Both tests are needed: `cancelled` drops the calls of a blend that closing stopped, and the
    // job number still drops them once a later blend has set `cancelled` back to false.
    const auto tell = [this, job](std::function<void()> what) {
        QMetaObject::invokeMethod(
            this,
            [this, job, what] {
                if (job == blends && !cancelled)
                    what();
            },
            Qt::QueuedConnection);
    };
    blender = std::thread([this, tell, then, thenText, done, hold = beforeBlending] {
        if (hold)
            hold();
        QString error;
        int shown = 0;
        const QImage result = blended(&error, [&](double part) {
            // `shown` starts at the 0 % already on the window, so a call is queued only when the
            // whole percent changes: 0.374 and 0.379 both give 37 and send one.
            const int percent = std::clamp(int(part * 100), 0, 100);
            if (percent != shown) {
                shown = percent;
                tell([this, percent] {
                    status->setText(QStringLiteral("Собираем панораму… %1 %").arg(percent));
                });
            }
            return !cancelled;
        });
        bool ok = !result.isNull() && !cancelled;
        if (ok) {
            tell([this, thenText] { status->setText(thenText); });
            ok = then(result, &error);
        }
        // When closing has already joined the thread, tell() drops this call, so the thread is
        // joined once. The join precedes done(), so busy() is false by then and a new blend may
        // start.
        tell([this, ok, error, done] {
            // Its last word: the thread is ending.
            blender.join();
            done(ok, error);
        });
    });
}

// On failure showMosaic() comes before the error text, because it writes the status itself. The
// window stays open and tracking goes on with the same mosaic.
void PanoramaDialog::finished(bool ok, const QString& error, const QStringList& written) {
    if (!ok) {
        showMosaic();  // the buttons back as the mosaic allows
        status->setText(error.isEmpty() ? QStringLiteral("Панораму не удалось сохранить.") : error);
        worker->pause(false);
        return;
    }
    files = written;
    wasSaved = true;
    {
        QMutexLocker hold(&lock);
        lastBlend = QImage();
    }
    // The frames on the disk go with the window (the mosaic's own end).
    accept();
}

// Stops at the first failure and fills `written` only when every file due was written. Without a
// scale only the PNG is made.
bool PanoramaDialog::saveFiles(const QImage& mosaic, const QString& folder, const Scale& scale,
                               QStringList* written, QString* error) {
    if (!QDir().mkpath(folder)) {
        if (error)
            *error = QStringLiteral("Не удалось создать папку: %1")
                         .arg(QDir::toNativeSeparators(folder));
        return false;
    }
    const QString base = QDir(folder).filePath(
        QStringLiteral("Tessa-panorama-") +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    QStringList made;
    if (!Panorama::savePng(mosaic, base + QStringLiteral(".png"), scale.micronsPerPixel,
                           scale.objective, scale.calibratedAt, error))
        return false;
    made << base + QStringLiteral(".png");
    if (scale.micronsPerPixel > 0) {
        if (!Panorama::saveTiff(mosaic, base + QStringLiteral(".tif"), scale.micronsPerPixel,
                                error))
            return false;
        made << base + QStringLiteral(".tif");
    }
    if (written)
        *written = made;
    return true;
}

// A mosaic of 8192 × 6000 is halved to 4096 × 3000, and 0.25 microns a pixel become 0.25 × 8192 /
// 4096 = 0.5. Taking the scale from the width obtained allows for the rounding of the size. A null
// mosaic gives 0 instead of a division by zero.
QImage PanoramaDialog::forMeasuring(const QImage& mosaic, double micronsPerPixel,
                                    double* measuredMicronsPerPixel) {
    const int side = std::max(mosaic.width(), mosaic.height());
    QImage picture = mosaic;
    if (side > kMeasuredSide)
        picture = mosaic.scaled(mosaic.size() * (double(kMeasuredSide) / side), Qt::KeepAspectRatio,
                                Qt::SmoothTransformation);
    if (measuredMicronsPerPixel)
        *measuredMicronsPerPixel =
            picture.isNull() ? 0 : micronsPerPixel * mosaic.width() / picture.width();
    return picture.convertToFormat(QImage::Format_RGB32);
}

void PanoramaDialog::measure() {
    // Reduced on the thread too: a large mosaic takes a while to scale.
    auto picture = std::make_shared<QImage>();
    auto micronsPerPixel = std::make_shared<double>(0);
    inBackground(
        [picture, micronsPerPixel, scale = frameScale.micronsPerPixel](const QImage& result,
                                                                       QString*) {
            *picture = forMeasuring(result, scale, micronsPerPixel.get());
            return true;
        },
        QStringLiteral("Собираем панораму… 100 %"),
        [this, picture, micronsPerPixel](bool ok, const QString& error) {
            showMosaic();  // the buttons back as the mosaic allows
            if (!ok) {
                status->setText(error);
                worker->pause(false);
                return;
            }
            openMeasuring(*picture, *micronsPerPixel);
        });
}

// Resumes the worker only once the measurer has returned or the measuring window has closed. With
// a scale of 0 the window opens on a store that was given no set.
void PanoramaDialog::openMeasuring(const QImage& picture, double micronsPerPixel) {
    if (measurer) {
        measurer(picture, micronsPerPixel, frameScale.objective);
        worker->pause(false);
        return;
    }
    // The measuring window finds the scale in a calibration store by the frame's size: the
    // mosaic's scale goes into a store of its own, gone with the window.
    QTemporaryDir folder(QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation))
                             .filePath(QStringLiteral("measure-XXXXXX")));
    // Declared after the folder, so it is destroyed before the folder removes its directory.
    CalibrationStore store(folder.filePath(QStringLiteral("calibration.json")));
    const MeasurementFrame frame = MeasurementFrame::fromCamera(picture);
    const int objective = frameScale.objective > 0 ? frameScale.objective : 10;
    const auto open = [this, &store, frame, objective] {
        MeasurementDialog dialog(
            store, [frame] { return frame; }, frame, outputFolder, objective, this);
        dialog.exec();
    };
    if (micronsPerPixel > 0 && folder.isValid()) {
        // The window lists the objectives of the store's last complete set and measures only
        // with the one the frame was frozen with: a set of three that holds the mosaic's own.
        // The others are never applied to this frame; their scale follows the magnification.
        QList<int> objectives{objective};
        // The mosaic's own objective is already in, so it is always kept: 40 is joined by 4 and
        // 10, and 10 by 4 and 40.
        for (int other : {4, 10, 40, 100})
            if (objectives.size() < 3 && other != objective)
                objectives << other;
        std::sort(objectives.begin(), objectives.end());
        QList<Calibration> set;
        for (int each : objectives) {
            Calibration c;
            c.objective = each;
            c.channel = frame.channel;
            c.size = picture.size();
            // A higher magnification means fewer microns a pixel: 0.1 at 40 gives 0.4 at 10 and
            // 1.0 at 4, before the clamp.
            c.micronsPerPixel =
                std::clamp(micronsPerPixel * objective / each, Calibration::minMicronsPerPixel,
                           Calibration::maxMicronsPerPixel);
            // The reference spans the whole picture and uses the clamped scale, so the two agree:
            // 4096 pixels at 0.5 are 2048 microns.
            c.referencePixels = picture.width();
            c.referenceMicrons = c.micronsPerPixel * picture.width();
            c.savedAt = frameScale.calibratedAt;
            set << c;
        }
        // The save reports by a signal, so a local loop waits here: the window must not open
        // before the set is stored. A failed save is only logged, and the window opens all the
        // same.
        QEventLoop saving;
        bool savedOk = false;
        connect(&store, &CalibrationStore::saveFinished, &saving,
                [&](quint64, bool ok, const QString&, const QString&) {
                    savedOk = ok;
                    saving.quit();
                });
        store.saveSetInBackground(set);
        saving.exec();
        if (!savedOk)
            qCWarning(lcPanorama, "the mosaic's scale could not be handed to the measuring window");
    }
    open();
    worker->pause(false);
}
