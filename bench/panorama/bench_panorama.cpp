// What the panorama costs: tracking one live frame, and blending a scan.
//
//   bench_panorama [--width 1920] [--height 1080] [--grid 3] [--frames 200]
//
// The slide is generated (soft blobs on a grain, as large as the scan needs), the view moved over
// it in steps of an eighth of the field, row after row, each frame tracked as the live view would
// track it. Then the grid's frames are blended. Measure as on a small machine with
// `taskset -c 0,1 bench_panorama`; peak memory is the process's whole resident peak.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QStringList>

#include <sys/resource.h>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "panorama/panorama.h"
#include "panorama/shift_tracker.h"

namespace {

int option(const QStringList& args, const QString& name, int fallback) {
    const int i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1].toInt() : fallback;
}

QImage slide(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int v = 180 + int(random.bounded(30));
            row[x] = qRgb(v, v - 10, v + 10);
        }
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(70, 40, 110), 3));
    for (int i = 0; i < width / 40 * height / 40; ++i) {
        painter.setBrush(QColor(120 + int(random.bounded(60)), 80, 160, 150));
        const double r = 10 + random.bounded(50);
        painter.drawEllipse(QPointF(random.bounded(width), random.bounded(height)), r, r);
    }
    return image;
}

double peakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int width = option(args, QStringLiteral("--width"), 1920);
    const int height = option(args, QStringLiteral("--height"), 1080);
    const int grid = option(args, QStringLiteral("--grid"), 3);
    const int trackFrames = option(args, QStringLiteral("--frames"), 200);

    // Fields overlap by a quarter; the slide is the grid's size and a margin.
    const int stepX = width * 3 / 4, stepY = height * 3 / 4;
    const QImage big = slide(width + stepX * (grid - 1) + 64, height + stepY * (grid - 1) + 64);
    std::printf("slide %dx%d, fields %dx%d, grid %dx%d\n", big.width(), big.height(), width, height,
                grid, grid);

    // 1. Tracking: the view and the match against the previous frame, per live frame.
    {
        const int step = width / 8;
        std::vector<QImage> frames;
        for (int i = 0; i < 16; ++i)
            frames.push_back(
                big.copy(QRect((i % 8) * step / 4, (i / 8) * step / 4, width, height)));
        ShiftTracker::View previous = ShiftTracker::view(frames[0]);
        QElapsedTimer timer;
        qint64 viewNs = 0, matchNs = 0;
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
        std::printf("tracking per frame: %.2f ms (reduce %.2f ms, correlate %.2f ms)\n",
                    (viewNs + matchNs) / 1e6 / trackFrames, viewNs / 1e6 / trackFrames,
                    matchNs / 1e6 / trackFrames);
    }

    // 2. A scan of grid × grid fields, moved in eighths of the field, then blended.
    Panorama panorama;
    QElapsedTimer timer;
    timer.start();
    int added = 0;
    for (int row = 0; row < grid; ++row) {
        for (int k = 0; k <= (grid - 1) * 8; ++k) {
            const int col = row % 2 == 0 ? k : (grid - 1) * 8 - k;
            panorama.add(big.copy(QRect(col * stepX / 8, row * stepY, width, height)));
            ++added;
        }
        if (row + 1 < grid)
            for (int k = 1; k < 8; ++k) {
                const int col = row % 2 == 0 ? (grid - 1) * 8 : 0;
                panorama.add(
                    big.copy(QRect(col * stepX / 8, row * stepY + k * stepY / 8, width, height)));
                ++added;
            }
    }
    std::printf("scan: %d frames tracked, %d placed, %.0f ms, peak %.0f MiB\n", added,
                panorama.count(), timer.nsecsElapsed() / 1e6, peakMiB());
    const double before = peakMiB();
    timer.start();
    QString error;
    const QImage mosaic = panorama.blend(&error);
    if (mosaic.isNull()) {
        std::printf("blend failed: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("blend: %dx%d (%.1f Mpx) in %.0f ms, peak %.0f MiB (%.0f before)\n", mosaic.width(),
                mosaic.height(), mosaic.width() * double(mosaic.height()) / 1e6,
                timer.nsecsElapsed() / 1e6, peakMiB(), before);
    return 0;
}
