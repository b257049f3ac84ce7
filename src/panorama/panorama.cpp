#include "panorama/panorama.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPainter>
#include <QStandardPaths>
#include <QtMath>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/blenders.hpp>

#include "capture/capture.h"
#include "files/durable_file.h"
#include "measurement/measurement_tiff.h"
#include "panorama/panorama_log.h"
#include "visual/scale_bar.h"

namespace {

// Every placed frame keeps a picture about this wide: for the live look at the mosaic and for the
// gains, whose means over the overlaps barely change at that size.
constexpr int kSmallWidth = 320;
// The feather blender's sharpness: its weights reach 1 this many pixels inside a frame's edge, so
// a band blended with this margin of rows on each side is blended as the whole would be.
constexpr float kSharpness = 0.05f;
constexpr int kBandMargin = 24;

QByteArray packed(const QImage& frame) {
    const QImage rgb = frame.convertToFormat(QImage::Format_RGB888);
    QByteArray rows;
    rows.reserve(rgb.width() * rgb.height() * 3);
    for (int y = 0; y < rgb.height(); ++y)
        rows.append(reinterpret_cast<const char*>(rgb.constScanLine(y)), rgb.width() * 3);
    return qCompress(rows, 1);
}

QString cacheFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
}

// A mosaic's folder is named after the process that made it, so that what a crash leaves behind
// can be told from what a running program still needs.
const QString kFolderPrefix = QStringLiteral("panorama-");

QString megapixels(qint64 pixels) {
    return QLocale(QLocale::Russian).toString(pixels / 1e6, 'f', pixels >= 10'000'000 ? 0 : 1);
}

}  // namespace

Panorama::Panorama() : Panorama(Options()) {}

Panorama::Panorama(const Options& options) : options(options) {}

Panorama::~Panorama() {
    removeTiles();
}

QString Panorama::nearLimitText(qint64 maxPixels) {
    return QStringLiteral(
               "Панорама почти достигла предела в %1 Мпикс: осталось мало места для "
               "новых кадров.")
        .arg(megapixels(maxPixels));
}

QString Panorama::limitText(qint64 maxPixels) {
    return QStringLiteral(
               "Достигнут предел панорамы в %1 Мпикс: новые места больше не "
               "добавляются. Нажмите «Готово».")
        .arg(megapixels(maxPixels));
}

void Panorama::removeLeftovers() {
    QDir cache(cacheFolder());
    const QStringList left = cache.entryList({kFolderPrefix + QLatin1Char('*')}, QDir::Dirs);
    for (const QString& name : left) {
        const QString pid = name.mid(kFolderPrefix.size()).section(QLatin1Char('-'), 0, 0);
        bool number = false;
        pid.toLongLong(&number);
        if (!number || QFileInfo::exists(QStringLiteral("/proc/") + pid))
            continue;
        QDir(cache.filePath(name)).removeRecursively();
        qCInfo(lcPanorama).noquote() << "removed a mosaic's frames left behind:" << name;
    }
}

void Panorama::removeTiles() {
    if (!folder.isEmpty() && options.tileFolder.isEmpty())
        QDir(folder).removeRecursively();
    else
        for (const Placed& p : std::as_const(placed))
            QFile::remove(p.file);
    folder.clear();
}

bool Panorama::keep(const QImage& frame, QString* file) {
    if (folder.isEmpty()) {
        static std::atomic<int> mosaics{0};
        folder = !options.tileFolder.isEmpty()
                     ? options.tileFolder
                     : QDir(cacheFolder())
                           .filePath(kFolderPrefix + QStringLiteral("%1-%2")
                                                         .arg(QCoreApplication::applicationPid())
                                                         .arg(++mosaics));
        if (!QDir().mkpath(folder)) {
            trouble = QStringLiteral("Не удалось создать папку для кадров панорамы: %1")
                          .arg(QDir::toNativeSeparators(folder));
            folder.clear();
            return false;
        }
    }
    *file = QDir(folder).filePath(QStringLiteral("%1.tile").arg(++tilesMade));
    // Nothing durable about it: the file is gone with the mosaic, or at the next start.
    QFile out(*file);
    const QByteArray bytes = packed(frame);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.flush()) {
        trouble =
            QStringLiteral("Не удалось записать кадр панорамы на диск: %1").arg(out.errorString());
        out.close();
        QFile::remove(*file);
        return false;
    }
    return true;
}

// Gains g that make overlapping frames equally bright: the least squares of
// N_ij (g_i m_ij - g_j m_ji)² over every overlapping pair (m_ij the mean luma of frame i where it
// overlaps j, N_ij the overlap's size), with a faint pull of every gain towards 1 that fixes the
// overall level. OpenCV's GainCompensator solves the same system, but with a pull towards 1 so
// strong that a step of a tenth in brightness between rows of fields is only halved.
std::vector<double> Panorama::gainsFor(const QRect& b) const {
    const int n = int(placed.size());
    std::vector<cv::Mat> small;
    std::vector<QRect> rects;
    for (const Placed& p : placed) {
        const QImage grey = p.small.convertToFormat(QImage::Format_Grayscale8);
        small.push_back(cv::Mat(grey.height(), grey.width(), CV_8U,
                                const_cast<uchar*>(grey.constBits()), size_t(grey.bytesPerLine()))
                            .clone());
        rects.push_back(QRect(QPoint(int(std::lround((p.position.x() - b.left()) * smallScale)),
                                     int(std::lround((p.position.y() - b.top()) * smallScale))),
                              QSize(grey.width(), grey.height())));
    }
    cv::Mat a = cv::Mat::zeros(n, n, CV_64F), rhs = cv::Mat::zeros(n, 1, CV_64F);
    constexpr double kPull = 1e-3;
    for (int i = 0; i < n; ++i) {
        a.at<double>(i, i) += kPull * rects[i].width() * rects[i].height() * 255.0 * 255.0;
        rhs.at<double>(i) += kPull * rects[i].width() * rects[i].height() * 255.0 * 255.0;
        for (int j = 0; j < n; ++j) {
            const QRect common = rects[i].intersected(rects[j]);
            if (i == j || common.width() < 8 || common.height() < 8)
                continue;
            const auto meanIn = [&](int k) {
                const QRect r = common.translated(-rects[k].topLeft());
                return cv::mean(small[size_t(k)](cv::Rect(r.x(), r.y(), r.width(), r.height())))[0];
            };
            const double mi = meanIn(i), mj = meanIn(j), area = common.width() * common.height();
            // d/dg_i of N (g_i mi - g_j mj)²
            a.at<double>(i, i) += area * mi * mi;
            a.at<double>(i, j) -= area * mi * mj;
        }
    }
    cv::Mat g;
    std::vector<double> gains(size_t(n), 1.0);
    if (cv::solve(a, rhs, g, cv::DECOMP_CHOLESKY))
        for (int i = 0; i < n; ++i)
            gains[size_t(i)] = g.at<double>(i);
    return gains;
}

QImage Panorama::frameOf(const Placed& p) const {
    QFile in(p.file);
    if (!in.open(QIODevice::ReadOnly))
        return QImage();
    const QByteArray rows = qUncompress(in.readAll());
    QImage frame(size, QImage::Format_RGB888);
    if (rows.size() != size.width() * size.height() * 3)
        return QImage();
    for (int y = 0; y < size.height(); ++y)
        memcpy(frame.scanLine(y), rows.constData() + size_t(y) * size.width() * 3,
               size_t(size.width()) * 3);
    return frame;
}

int Panorama::nearest(const QPointF& position) const {
    int best = -1;
    double bestDistance = 0;
    for (int i = 0; i < placed.size(); ++i) {
        const QPointF d = placed[i].position - position;
        // Measured in fields, so that a wide frame's sideways neighbour counts like the one
        // above it.
        const double distance = std::hypot(d.x() / size.width(), d.y() / size.height());
        if (best < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

bool Panorama::locate(const ShiftTracker::View& view, int reference, QPointF* position) const {
    // Expected where the view was last seen.
    const ShiftTracker::Match m =
        ShiftTracker::match(placed[reference].view, view, placed[reference].position - where);
    qCDebug(lcPanorama, "peak %.3f against frame %d", m.response, reference);
    if (m.response < options.minResponse)
        return false;
    // What is at p in the reference is at p + shift in the new frame, so the view moved the
    // other way.
    *position = placed[reference].position - m.shift;
    return true;
}

Panorama::Step Panorama::add(const QImage& frame) {
    return add(frame, frame.size(), [&frame] { return frame; });
}

bool Panorama::fits(const QPointF& position) const {
    const QPoint corner(qFloor(position.x()), qFloor(position.y()));
    const QRect grown = bounds().united(QRect(corner, size + QSize(1, 1)));
    return qint64(grown.width()) * grown.height() <= options.maxPixels;
}

Panorama::Step Panorama::add(const QImage& reduced, QSize frameSize,
                             const std::function<QImage()>& full) {
    Step step;
    if (reduced.isNull() || frameSize.isEmpty() || (!size.isEmpty() && frameSize != size)) {
        step.state = current;
        step.field = field();
        return step;
    }
    const ShiftTracker::View view = ShiftTracker::view(reduced, frameSize);
    // Places the frame at `at`, or tells why it cannot be.
    const auto place = [&](QPointF at) {
        const QImage frame = full();
        QString file;
        if (frame.size() != frameSize || !keep(frame, &file)) {
            if (frame.size() != frameSize)
                trouble = QStringLiteral("Кадр для панорамы не получен.");
            qCWarning(lcPanorama).noquote() << "frame not placed:" << trouble;
            step.refused = true;
            return false;
        }
        const QImage small =
            frame
                .scaled(QSize(std::max(1, int(std::lround(frameSize.width() * smallScale))),
                              std::max(1, int(std::lround(frameSize.height() * smallScale)))),
                        Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                .convertToFormat(QImage::Format_RGB888);
        placed.append({at, view, small, file});
        trouble.clear();
        step.placed = true;
        return true;
    };
    if (placed.isEmpty()) {
        size = frameSize;
        smallScale = std::min(1.0, double(kSmallWidth) / size.width());
        if (!place(QPointF())) {
            size = QSize();
            step.state = current;
            return step;
        }
        current = State::Tracking;
        where = QPointF();
    } else if (current == State::Tracking) {
        QPointF found;
        if (locate(view, nearest(where), &found) &&
            std::abs(found.x() - where.x()) <= size.width() / 2.0 &&
            std::abs(found.y() - where.y()) <= size.height() / 2.0) {
            where = found;
        } else {
            current = State::Lost;
            qCInfo(lcPanorama, "lost the place after %d frames", int(placed.size()));
        }
    } else {
        // Lost: the coarse planes of every placed frame, newest first, the strongest match wins;
        // only that one is measured finely.
        double bestResponse = 0;
        int best = -1;
        for (int i = int(placed.size()) - 1; i >= 0; --i) {
            const ShiftTracker::Match m =
                ShiftTracker::match(placed[i].view, view, QPointF(), ShiftTracker::kCoarseOnly);
            if (m.response >= options.minResponse && m.response > bestResponse) {
                bestResponse = m.response;
                best = i;
            }
        }
        if (best >= 0) {
            const ShiftTracker::Match m = ShiftTracker::match(placed[best].view, view);
            if (m.response >= options.minResponse) {
                where = placed[best].position - m.shift;
                current = State::Tracking;
                step.found = true;
                qCInfo(lcPanorama, "found the place again (peak %.2f)", m.response);
            }
        }
    }
    if (current == State::Tracking && !step.placed) {
        const QPointF d = placed[nearest(where)].position - where;
        if (std::abs(d.x()) >= options.placeShare * size.width() ||
            std::abs(d.y()) >= options.placeShare * size.height()) {
            if (!fits(where)) {
                trouble = limitText(options.maxPixels);
                step.refused = true;
            } else {
                place(where);
            }
        }
    }
    step.state = current;
    step.field = field();
    return step;
}

bool Panorama::undoLast() {
    if (placed.isEmpty())
        return false;
    QFile::remove(placed.last().file);
    placed.removeLast();
    trouble.clear();
    if (placed.isEmpty()) {
        clear();
        return true;
    }
    // Tracking goes on from the frame before; the next live frame is matched against it.
    where = placed.last().position;
    current = State::Tracking;
    return true;
}

void Panorama::clear() {
    removeTiles();
    placed.clear();
    size = QSize();
    current = State::Empty;
    where = QPointF();
    trouble.clear();
}

QList<QPointF> Panorama::positions() const {
    QList<QPointF> out;
    for (const Placed& p : placed)
        out.append(p.position);
    return out;
}

QRect Panorama::bounds() const {
    QRect r;
    for (const Placed& p : placed) {
        const QPoint corner(qFloor(p.position.x()), qFloor(p.position.y()));
        r = r.united(QRect(corner, size + QSize(1, 1)));
    }
    return r;
}

QImage Panorama::preview(double scale) const {
    if (placed.isEmpty())
        return QImage();
    scale = std::min(scale, smallScale);
    const QRect b = bounds();
    QImage out(QSize(std::max(1, int(b.width() * scale)), std::max(1, int(b.height() * scale))),
               QImage::Format_RGB32);
    out.fill(Qt::black);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (const Placed& p : placed) {
        const QRectF target((p.position - QPointF(b.topLeft())) * scale, QSizeF(size) * scale);
        painter.drawImage(target, p.small);
    }
    return out;
}

QImage Panorama::blend(QString* error, const Progress& progress) const {
    const auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return QImage();
    };
    if (placed.isEmpty())
        return fail(QStringLiteral("Нет ни одного кадра панорамы."));
    const QRect b = bounds();
    const int n = int(placed.size());
    QImage mosaic(b.width(), b.height(), QImage::Format_RGB888);
    if (mosaic.isNull())
        return fail(QStringLiteral("Не хватает памяти для панорамы %1 × %2 пикселей.")
                        .arg(b.width())
                        .arg(b.height()));
    // 1. A gain per frame from the overlaps, on the small pictures.
    const std::vector<double> gain = gainsFor(b);

    // 2. The mosaic in bands of rows. Every frame reaching a band (with its margin) is read,
    //    moved by its fraction of a pixel onto whole pixels, its gain applied, and fed into the
    //    band's feather blender cut to the band; one frame open at a time.
    const int bandRows = int(std::clamp<qint64>(options.bandBytes / (17ll * b.width()), 64, 8192));
    std::vector<QRect> areas;  // each frame's moved picture, in mosaic pixels
    for (const Placed& p : placed)
        areas.push_back(
            QRect(QPoint(qFloor(p.position.x()) - b.left(), qFloor(p.position.y()) - b.top()),
                  size + QSize(1, 1)));
    int feeds = 0, fed = 0;
    for (int top = 0; top < b.height(); top += bandRows)
        for (const QRect& a : areas)
            feeds += a.top() < top + bandRows + kBandMargin && a.bottom() >= top - kBandMargin;
    for (int top = 0; top < b.height(); top += bandRows) {
        const int bottom = std::min(b.height(), top + bandRows);  // past the band's last row
        const int from = std::max(0, top - kBandMargin);
        const int to = std::min(b.height(), bottom + kBandMargin);
        cv::detail::FeatherBlender blender(kSharpness);
        blender.prepare(cv::Rect(0, from, b.width(), to - from));
        bool any = false;
        for (int i = 0; i < n; ++i) {
            const QRect& a = areas[size_t(i)];
            const int y0 = std::max(a.top(), from), y1 = std::min(a.bottom() + 1, to);
            if (y0 >= y1)
                continue;
            const Placed& p = placed[i];
            const QImage frame = frameOf(p);
            if (frame.isNull())
                return fail(QStringLiteral("Не удалось прочитать кадр панорамы с диска."));
            const cv::Mat rgb(frame.height(), frame.width(), CV_8UC3,
                              const_cast<uchar*>(frame.constBits()), size_t(frame.bytesPerLine()));
            const double fx = p.position.x() - qFloor(p.position.x());
            const double fy = p.position.y() - qFloor(p.position.y());
            const cv::Size out(a.width(), a.height());
            const cv::Mat move = (cv::Mat_<double>(2, 3) << 1, 0, fx, 0, 1, fy);
            cv::Mat moved, mask(frame.height(), frame.width(), CV_8U, cv::Scalar(255)), movedMask;
            cv::warpAffine(rgb, moved, move, out, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
            cv::warpAffine(mask, movedMask, move, out, cv::INTER_NEAREST, cv::BORDER_CONSTANT);
            // The interpolated edge holds the black border; leave it out.
            cv::erode(movedMask, movedMask, cv::Mat());
            const cv::Range rows(y0 - a.top(), y1 - a.top());
            cv::Mat scaled;
            moved.rowRange(rows).convertTo(scaled, CV_16SC3, gain[size_t(i)]);
            blender.feed(scaled, movedMask.rowRange(rows).clone(), cv::Point(a.left(), y0));
            any = true;
            if (progress && !progress(double(++fed) / (feeds + 1)))
                return fail(QStringLiteral("Сборка панорамы отменена."));
        }
        if (!any) {
            for (int y = top; y < bottom; ++y)
                memset(mosaic.scanLine(y), 0, size_t(b.width()) * 3);
            continue;
        }
        cv::Mat result, resultMask;
        blender.blend(result, resultMask);
        for (int y = top; y < bottom; ++y) {
            const cv::Vec3s* row = result.ptr<cv::Vec3s>(y - from);
            uchar* line = mosaic.scanLine(y);
            for (int x = 0; x < b.width(); ++x)
                for (int c = 0; c < 3; ++c)
                    line[3 * x + c] = uchar(std::clamp<int>(row[x][c], 0, 255));
        }
    }
    if (progress)
        progress(1.0);
    qCInfo(lcPanorama, "blended %d frames into %dx%d in bands of %d rows", n, b.width(), b.height(),
           bandRows);
    return mosaic;
}

bool Panorama::savePng(QImage mosaic, const QString& path, double micronsPerPixel, int objective,
                       const QString& calibratedAt, QString* error) {
    if (mosaic.isNull()) {
        if (error)
            *error = QStringLiteral("Нет изображения панорамы.");
        return false;
    }
    if (micronsPerPixel > 0)
        ScaleBar::setScaleText(mosaic, micronsPerPixel, objective, calibratedAt);
    return Capture::writePng(mosaic, path, error);
}

bool Panorama::saveTiff(const QImage& mosaic, const QString& path, double micronsPerPixel,
                        QString* error) {
    QString problem;
    const QByteArray tiff =
        mosaic.isNull() ? QByteArray() : scaledTiff(mosaic, micronsPerPixel, &problem);
    QString writeError;
    if (tiff.isEmpty() || !writeFileAtomically(path, tiff, &writeError)) {
        qCWarning(lcPanorama).noquote()
            << "TIFF not saved to" << path << ":" << (tiff.isEmpty() ? problem : writeError);
        if (error)
            *error = QStringLiteral("Не удалось сохранить TIFF панорамы.");
        return false;
    }
    return true;
}
