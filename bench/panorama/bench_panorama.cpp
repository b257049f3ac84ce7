// What the panorama costs: tracking one live frame, placing a frame finely, and blending a scan.
//
//   bench_panorama [--width 1920] [--height 1080] [--grid 3] [--frames 200] [--no-scan]
//
// The slide is drawn where a frame looks at it (soft blobs on a grain, each blob and grain a
// function of its place on the slide), so a scan of any size costs no memory for the slide. The
// view is moved over it in steps of an eighth of the field, row after row, each frame tracked as
// the live view would track it; then the scan is blended. Measure as on a small machine with
// `taskset -c 7,8 bench_panorama`; peak memory is the process's whole resident peak.

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QStringList>

#include <sys/resource.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "capture/compressed_frame.h"
#include "capture/frame_decoder.h"
#include "panorama/panorama.h"
#include "panorama/shift_tracker.h"

namespace {

int option(const QStringList& args, const QString& name, int fallback) {
    const int i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1].toInt() : fallback;
}

quint32 hash(qint64 x, qint64 y) {
    quint64 h = quint64(x) * 0x9E3779B97F4A7C15ull ^ quint64(y) * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    return quint32(h >> 32);
}

// The part of the slide at `corner` (slide pixels) of `size`, drawn `zoom` times finer, the grain
// too: a grain of whole slide pixels shifted by a quarter and averaged would be a linear
// interpolation of itself, which is no shift of it.
QImage slideAt(QPoint corner, QSize size, int zoom = 1) {
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int v =
                180 + int(hash(qint64(corner.x()) * zoom + x, qint64(corner.y()) * zoom + y) % 30);
            row[x] = qRgb(v, v - 10, v + 10);
        }
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(70, 40, 110), 3));
    painter.scale(zoom, zoom);
    painter.translate(-corner);
    // A blob in every cell of 40 × 40 pixels, reaching at most 60 pixels out of it.
    constexpr int cell = 40, reach = 60;
    const QRect seen(corner, size / zoom);
    for (int cy = (seen.top() - reach) / cell - 1; cy <= (seen.bottom() + reach) / cell; ++cy)
        for (int cx = (seen.left() - reach) / cell - 1; cx <= (seen.right() + reach) / cell; ++cx) {
            QRandomGenerator random(hash(cx, cy));
            painter.setBrush(QColor(120 + int(random.bounded(60)), 80, 160, 150));
            const double r = 10 + random.bounded(50);
            painter.drawEllipse(
                QPointF(cx * cell + random.bounded(cell), cy * cell + random.bounded(cell)), r, r);
        }
    return image;
}

// The same part at quarter pixels: drawn four times finer and averaged over 4 × 4.
QImage slideAtQuarter(QPointF corner, QSize size) {
    const QPoint whole(int(std::floor(corner.x())), int(std::floor(corner.y())));
    const int qx = int(std::lround((corner.x() - whole.x()) * 4));
    const int qy = int(std::lround((corner.y() - whole.y()) * 4));
    const QImage fine = slideAt(whole, (size + QSize(1, 1)) * 4, 4);
    QImage out(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            int r = 0, g = 0, b = 0;
            for (int k = 0; k < 16; ++k) {
                const QRgb p = fine.pixel(4 * x + qx + k % 4, 4 * y + qy + k / 4);
                r += qRed(p);
                g += qGreen(p);
                b += qBlue(p);
            }
            out.setPixel(x, y, qRgb(r / 16, g / 16, b / 16));
        }
    return out;
}

CompressedFrame jpegOf(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return CompressedFrame::fromJpeg(reinterpret_cast<const uchar*>(bytes.constData()),
                                     bytes.size(), image.size(), 0);
}

double peakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

void tracking(int width, int height, int trackFrames) {
    // Frames of a hand moving the slide: a few pixels a frame.
    std::vector<QImage> frames;
    std::vector<CompressedFrame> jpegs;
    for (int i = 0; i < 16; ++i) {
        frames.push_back(slideAt(QPoint(i * 7, i * 3), QSize(width, height)));
        jpegs.push_back(jpegOf(frames.back()));
    }
    QElapsedTimer timer;
    qint64 viewNs = 0, matchNs = 0, decodeNs = 0, fullNs = 0, jpegViewNs = 0;
    ShiftTracker::View previous = ShiftTracker::view(frames[0]);
    for (int i = 1; i <= trackFrames; ++i) {
        timer.start();
        const ShiftTracker::View now = ShiftTracker::view(frames[size_t(i % 16)]);
        viewNs += timer.nsecsElapsed();
        timer.start();
        const ShiftTracker::Match m = ShiftTracker::match(previous, now);
        matchNs += timer.nsecsElapsed();
        if (m.response < 0.5)
            std::printf("frame %d: no match (%.2f)\n", i, m.response);
        previous = now;
    }
    // What the panorama window does with a camera's frame: the JPEG decoded at a quarter, or in
    // full as the other readers of the camera's pixels do.
    FrameDecoder decoder;
    const int reduction =
        FrameDecoder::reductionFor(QSize(width, height), QSize(ShiftTracker::kFineWidth, 1));
    for (int i = 1; i <= trackFrames; ++i) {
        const CompressedFrame& jpeg = jpegs[size_t(i % 16)];
        timer.start();
        const QImage reduced = decoder.toImage(jpeg, reduction);
        decodeNs += timer.nsecsElapsed();
        timer.start();
        const ShiftTracker::View now = ShiftTracker::view(reduced, jpeg.size());
        jpegViewNs += timer.nsecsElapsed();
        timer.start();
        const QImage full = decoder.toImage(jpeg, 1);
        fullNs += timer.nsecsElapsed();
        (void)now;
        (void)full;
    }
    const double n = trackFrames;
    qint64 jpegBytes = 0;
    for (const CompressedFrame& jpeg : jpegs)
        jpegBytes += jpeg.data().size();
    std::printf(
        "JPEG of the generated frames: %.0f KB each (a camera's 1080p frame is 100 to "
        "200 KB, quicker to decode)\n",
        jpegBytes / 1024.0 / jpegs.size());
    std::printf(
        "tracking per %dx%d frame: %.2f ms from a decoded frame (reduce %.2f ms, "
        "correlate %.2f ms)\n",
        width, height, (viewNs + matchNs) / 1e6 / n, viewNs / 1e6 / n, matchNs / 1e6 / n);
    std::printf(
        "tracking per camera JPEG: %.2f ms (decode at 1/%d %.2f ms, luma %.2f ms, "
        "correlate %.2f ms); a full decode would be %.2f ms\n",
        (decodeNs + jpegViewNs + matchNs) / 1e6 / n, reduction, decodeNs / 1e6 / n,
        jpegViewNs / 1e6 / n, matchNs / 1e6 / n, fullNs / 1e6 / n);

    // The transforms alone, for a choice of library: the sizes the tracker uses.
    for (const cv::Size size : {cv::Size(256, 192), cv::Size(240, 128)}) {
        cv::Mat plane(size, CV_32F), spectrum;
        cv::randu(plane, 0, 255);
        timer.start();
        for (int i = 0; i < 200; ++i)
            cv::dft(plane, spectrum, cv::DFT_COMPLEX_OUTPUT);
        std::printf("OpenCV DFT %dx%d: %.3f ms\n", size.width, size.height,
                    timer.nsecsElapsed() / 1e6 / 200);
    }
}

// Placement error of the fine step at known fractions of a pixel: OpenCV's peak as it is, and
// after the patch is moved and measured again.
void subPixel(QSize size) {
    const QPointF start(300, 200);
    std::vector<QPointF> moves;
    for (int fy = 0; fy < 4; ++fy)
        for (int fx = 0; fx < 4; ++fx)
            moves.push_back(QPointF(53 + fx / 4.0, -31 - fy / 4.0));
    const ShiftTracker::View from = ShiftTracker::view(slideAtQuarter(start, size));
    std::vector<ShiftTracker::View> to;
    for (const QPointF& move : moves)
        to.push_back(ShiftTracker::view(slideAtQuarter(start + move, size)));
    for (int refinements : {0, ShiftTracker::kRefinements}) {
        double sum = 0, worst = 0, biasX = 0, biasY = 0;
        for (size_t i = 0; i < moves.size(); ++i) {
            const ShiftTracker::Match m = ShiftTracker::match(from, to[i], QPointF(), refinements);
            const QPointF error = m.shift + moves[i];
            const double e = std::hypot(error.x(), error.y());
            sum += e;
            worst = std::max(worst, e);
            biasX += std::abs(error.x());
            biasY += std::abs(error.y());
        }
        std::printf(
            "sub-pixel at %dx%d, %s: error %.3f px on average, %.3f px at most "
            "(|x| %.3f, |y| %.3f)\n",
            size.width(), size.height(),
            refinements > 0 ? "peak summed between pixels" : "OpenCV's peak", sum / moves.size(),
            worst, biasX / moves.size(), biasY / moves.size());
    }
}

int scan(int width, int height, int grid) {
    // Fields overlap by a quarter.
    const int stepX = width * 3 / 4, stepY = height * 3 / 4;
    Panorama panorama;
    QElapsedTimer timer;
    timer.start();
    int added = 0;
    const auto add = [&](int x, int y) {
        panorama.add(slideAt(QPoint(x, y), QSize(width, height)));
        ++added;
    };
    for (int row = 0; row < grid; ++row) {
        for (int k = 0; k <= (grid - 1) * 8; ++k)
            add((row % 2 == 0 ? k : (grid - 1) * 8 - k) * stepX / 8, row * stepY);
        if (row + 1 < grid)
            for (int k = 1; k < 8; ++k)
                add((row % 2 == 0 ? (grid - 1) * 8 : 0) * stepX / 8, row * stepY + k * stepY / 8);
    }
    std::printf(
        "scan %dx%d: %d frames tracked, %d placed, %.0f ms with drawing the slide, "
        "peak %.0f MiB\n",
        grid, grid, added, panorama.count(), timer.nsecsElapsed() / 1e6, peakMiB());
    const double before = peakMiB();
    timer.start();
    QString error;
    const QImage mosaic = panorama.blend(&error);
    if (mosaic.isNull()) {
        std::printf("blend failed: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("blend %dx%d: %dx%d (%.1f Mpx) in %.0f ms, peak %.0f MiB (%.0f before)\n", grid,
                grid, mosaic.width(), mosaic.height(),
                mosaic.width() * double(mosaic.height()) / 1e6, timer.nsecsElapsed() / 1e6,
                peakMiB(), before);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int width = option(args, QStringLiteral("--width"), 1920);
    const int height = option(args, QStringLiteral("--height"), 1080);
    const int grid = option(args, QStringLiteral("--grid"), 3);
    const int trackFrames = option(args, QStringLiteral("--frames"), 200);
    if (trackFrames > 0) {
        tracking(width, height, trackFrames);
        subPixel(QSize(640, 360));
        subPixel(QSize(width, height));
    }
    return args.contains(QStringLiteral("--no-scan")) ? 0 : scan(width, height, grid);
}
