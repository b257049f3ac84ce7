#include "panorama/panorama.h"

#include <QPainter>
#include <QtMath>
#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/blenders.hpp>

#include "capture/capture.h"
#include "panorama/panorama_log.h"
#include "visual/scale_bar.h"

namespace {

// Gains are found on frames reduced to this share of their size: the means over the overlaps
// barely change, and the full frames need not all be open at once.
constexpr double kGainScale = 0.25;

QByteArray packed(const QImage& frame) {
    const QImage rgb = frame.convertToFormat(QImage::Format_RGB888);
    QByteArray rows;
    rows.reserve(rgb.width() * rgb.height() * 3);
    for (int y = 0; y < rgb.height(); ++y)
        rows.append(reinterpret_cast<const char*>(rgb.constScanLine(y)), rgb.width() * 3);
    return qCompress(rows, 1);
}

}  // namespace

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
        const QImage grey =
            frameOf(p)
                .scaled(size * kGainScale, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                .convertToFormat(QImage::Format_Grayscale8);
        small.push_back(cv::Mat(grey.height(), grey.width(), CV_8U,
                                const_cast<uchar*>(grey.constBits()), size_t(grey.bytesPerLine()))
                            .clone());
        rects.push_back(QRect(QPoint(int(std::lround((p.position.x() - b.left()) * kGainScale)),
                                     int(std::lround((p.position.y() - b.top()) * kGainScale))),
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
    const QByteArray rows = qUncompress(p.pixels);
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
    Step step;
    if (frame.isNull() || (!size.isEmpty() && frame.size() != size)) {
        step.state = current;
        step.field = field();
        return step;
    }
    const ShiftTracker::View view = ShiftTracker::view(frame);
    if (placed.isEmpty()) {
        size = frame.size();
        placed.append({QPointF(), view, packed(frame)});
        current = State::Tracking;
        where = QPointF();
        step.placed = true;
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
        // Lost: tried against every placed frame, newest first, the strongest match wins.
        double bestResponse = 0;
        for (int i = int(placed.size()) - 1; i >= 0; --i) {
            const ShiftTracker::Match m = ShiftTracker::match(placed[i].view, view);
            if (m.response >= options.minResponse && m.response > bestResponse) {
                bestResponse = m.response;
                where = placed[i].position - m.shift;
            }
        }
        if (bestResponse > 0) {
            current = State::Tracking;
            step.found = true;
            qCInfo(lcPanorama, "found the place again (peak %.2f)", bestResponse);
        }
    }
    if (current == State::Tracking && !step.placed) {
        const QPointF d = placed[nearest(where)].position - where;
        if (std::abs(d.x()) >= options.placeShare * size.width() ||
            std::abs(d.y()) >= options.placeShare * size.height()) {
            placed.append({where, view, packed(frame)});
            step.placed = true;
        }
    }
    step.state = current;
    step.field = field();
    return step;
}

bool Panorama::undoLast() {
    if (placed.isEmpty())
        return false;
    placed.removeLast();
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
    placed.clear();
    size = QSize();
    current = State::Empty;
    where = QPointF();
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
    const QRect b = bounds();
    QImage out(QSize(std::max(1, int(b.width() * scale)), std::max(1, int(b.height() * scale))),
               QImage::Format_RGB32);
    out.fill(Qt::black);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (const Placed& p : placed) {
        const QRectF target((p.position - QPointF(b.topLeft())) * scale, QSizeF(size) * scale);
        painter.drawImage(target, frameOf(p));
    }
    return out;
}

QImage Panorama::blend(QString* error, const Progress& progress) const {
    if (placed.isEmpty()) {
        if (error)
            *error = QStringLiteral("Нет ни одного кадра панорамы.");
        return QImage();
    }
    const QRect b = bounds();
    const int n = int(placed.size());
    // 1. A gain per frame from the overlaps, on reduced frames.
    const std::vector<double> gain = gainsFor(b);

    // 2. Every frame moved by its fraction of a pixel onto whole pixels, its gain applied, and
    //    fed into the feather blender, one frame open at a time.
    cv::detail::FeatherBlender blender(0.05f);
    blender.prepare(cv::Rect(0, 0, b.width(), b.height()));
    for (int i = 0; i < n; ++i) {
        const Placed& p = placed[i];
        const QImage frame = frameOf(p);
        const cv::Mat rgb(frame.height(), frame.width(), CV_8UC3,
                          const_cast<uchar*>(frame.constBits()), size_t(frame.bytesPerLine()));
        const QPoint corner(qFloor(p.position.x()) - b.left(), qFloor(p.position.y()) - b.top());
        const double fx = p.position.x() - qFloor(p.position.x());
        const double fy = p.position.y() - qFloor(p.position.y());
        const cv::Size out(frame.width() + 1, frame.height() + 1);
        const cv::Mat move = (cv::Mat_<double>(2, 3) << 1, 0, fx, 0, 1, fy);
        cv::Mat moved, mask(frame.height(), frame.width(), CV_8U, cv::Scalar(255)), movedMask;
        cv::warpAffine(rgb, moved, move, out, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        cv::warpAffine(mask, movedMask, move, out, cv::INTER_NEAREST, cv::BORDER_CONSTANT);
        // The interpolated edge holds the black border; leave it out.
        cv::erode(movedMask, movedMask, cv::Mat());
        cv::Mat scaled;
        moved.convertTo(scaled, CV_16SC3, gain[size_t(i)]);
        blender.feed(scaled, movedMask, cv::Point(corner.x(), corner.y()));
        if (progress && !progress(double(i + 1) / (n + 1))) {
            if (error)
                *error = QStringLiteral("Сборка панорамы отменена.");
            return QImage();
        }
    }
    cv::Mat result, resultMask;
    blender.blend(result, resultMask);
    QImage mosaic(b.width(), b.height(), QImage::Format_RGB888);
    for (int y = 0; y < b.height(); ++y) {
        const cv::Vec3s* row = result.ptr<cv::Vec3s>(y);
        uchar* out = mosaic.scanLine(y);
        for (int x = 0; x < b.width(); ++x)
            for (int c = 0; c < 3; ++c)
                out[3 * x + c] = uchar(std::clamp<int>(row[x][c], 0, 255));
    }
    if (progress)
        progress(1.0);
    qCInfo(lcPanorama, "blended %d frames into %dx%d", n, b.width(), b.height());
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
