// Merges a generated focus series and reports what each stage of it cost:
//
//   bench_stacking [--frames 20] [--width 1920] [--height 1080] [--threads 2] [--runs 3]
//                  [--shift 3] [--keep FILE]
//
// The series is a field of dots in horizontal bands, one per frame, each band sharp in its frame
// and blurred by its distance from it, with a hand's shift of up to --shift pixels per frame.
// Measure as on a small machine with `taskset -c 0,1 bench_stacking`.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QRandomGenerator>
#include <QStringList>

#include <sys/resource.h>
#include <algorithm>
#include <cstdio>

#include "stacking/focus_merge.h"
#include "stacking/image_plane.h"
#include "stacking/sharpness.h"
#include "stacking/stack_alignment.h"

namespace {

// The value is the argument right after the name, wherever the pair stands. A name that is missing
// or comes last gives the fallback, but a value that is not a number gives 0, as toInt does.
int option(const QStringList& args, const QString& name, int fallback) {
    const int i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1].toInt() : fallback;
}

// Planes 0, 1 and 2 become red, green and blue. Fractions are cut off and qRgb keeps only the low
// 8 bits, so values must lie within 0 to 255, and all three planes need the size of the first.
QImage fromPlanes(ImagePlane planes[3]) {
    QImage out(planes[0].width, planes[0].height, QImage::Format_RGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            row[x] =
                qRgb(int(planes[0].at(x, y)), int(planes[1].at(x, y)), int(planes[2].at(x, y)));
    }
    return out;
}

QList<QImage> makeSeries(int frames, int width, int height, int maxShift) {
    QImage sharp(width, height, QImage::Format_RGB32);
    sharp.fill(qRgb(205, 195, 185));
    // The fixed seed makes equal options give an equal series, so timings can be compared between
    // builds.
    QRandomGenerator random(42);
    for (int i = 0; i < width * height / 60; ++i) {
        // The bound is exclusive: x is at most width - 5, so a dot three pixels wide stays inside
        // the image. Width and height must be above 4.
        const int x = random.bounded(width - 4), y = random.bounded(height - 4);
        const int v = random.bounded(20, 140);
        for (int dy = 0; dy < 3; ++dy)
            for (int dx = 0; dx < 3; ++dx)
                sharp.setPixel(x + dx, y + dy, qRgb(v, v / 2 + 40, 255 - v));
    }
    ImagePlane base[3];
    colourPlanes(sharp, QPoint(), base);
    QList<QImage> series;
    QPoint hand;
    for (int f = 0; f < frames; ++f) {
        ImagePlane planes[3];
        for (int c = 0; c < 3; ++c)
            planes[c] = ImagePlane(width, height);
        // One band per frame, each sharp in its own frame, so every frame counts in the blend.
        for (int band = 0; band < frames; ++band) {
            // Frame 3 keeps band 3 at radius 0, while band 5 gets radius 2.
            const int radius = std::abs(f - band);
            // Multiplying before dividing makes each band end where the next begins, with no row
            // lost to rounding: 1080 rows in 7 bands give 0 to 154, 154 to 308, and the last ends
            // at 1080.
            const int y0 = band * height / frames, y1 = (band + 1) * height / frames;
            for (int c = 0; c < 3; ++c) {
                ImagePlane blurred = base[c];
                // The whole plane is blurred though only the band's rows are kept, so rows at a
                // band's edge still mix with their neighbours beyond it. 20 frames take 20 x 20 x
                // 3 = 1200 blurs, all before any timing starts.
                boxBlur(blurred, radius);
                for (int y = y0; y < y1; ++y)
                    std::copy(blurred.row(y), blurred.row(y) + width, planes[c].row(y));
            }
        }
        QImage frame = fromPlanes(planes);
        // The shift adds up from frame to frame like a drifting hand: at 3 pixels a step, frame 19
        // can be 57 pixels off on each axis.
        if (f > 0 && maxShift > 0)
            hand += QPoint(random.bounded(-maxShift, maxShift + 1),
                           random.bounded(-maxShift, maxShift + 1));
        // A rectangle starting at -hand moves the picture by +hand at unchanged size; QImage::copy
        // fills what falls outside the source with zero pixels, here black.
        series.append(hand.isNull() ? frame : frame.copy(QRect(-hand, frame.size())));
    }
    return series;
}

// User and system time of all the process's threads together, so a run on two threads can show
// more CPU than wall time.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int frames = option(args, QStringLiteral("--frames"), 20);
    const int width = option(args, QStringLiteral("--width"), 1920);
    const int height = option(args, QStringLiteral("--height"), 1080);
    const int threads = option(args, QStringLiteral("--threads"), 2);
    const int runs = option(args, QStringLiteral("--runs"), 3);
    const int shift = option(args, QStringLiteral("--shift"), 3);
    const int keep = args.indexOf(QStringLiteral("--keep"));

    std::printf("generating %d frames of %dx%d…\n", frames, width, height);
    const QList<QImage> series = makeSeries(frames, width, height, shift);

    // The stages alone, on one thread, to see where the time goes.
    QElapsedTimer t;
    t.start();
    // Needs at least two frames. Both conversions are timed together, hence the division by 2e6
    // for milliseconds per frame.
    const ImagePlane a = lumaPlane(series[0]), b = lumaPlane(series[1]);
    const double lumaMs = double(t.nsecsElapsed()) / 2e6;
    t.restart();
    StackAlignment::shiftBetween(a, b, StackAlignment::maxShiftFor(width, height));
    const double alignMs = double(t.nsecsElapsed()) / 1e6;
    t.restart();
    Sharpness::energy(a, Sharpness::radiusFor(width));
    const double energyMs = double(t.nsecsElapsed()) / 1e6;
    std::printf("one frame, one thread: luma %.1f ms, shift search %.1f ms, sharpness %.1f ms\n",
                lumaMs, alignMs, energyMs);

    double bestSeconds = 1e9;
    FocusMergeResult result;
    for (int run = 0; run < runs; ++run) {
        const double cpu0 = cpuSeconds();
        t.restart();
        result = FocusMerge::merge(series, {threads, true});
        const double seconds = double(t.nsecsElapsed()) / 1e9;
        bestSeconds = std::min(bestSeconds, seconds);
        std::printf("run %d: %d frames %dx%d on %d threads: %.2f s wall, %.2f s CPU\n", run + 1,
                    frames, width, height, threads, seconds, cpuSeconds() - cpu0);
    }
    // The yardstick is the sharpest single frame: a merge at 30 against a best frame at 20 prints
    // x1.50.
    double bestFrame = 0;
    for (const QImage& f : series)
        bestFrame = std::max(bestFrame, Sharpness::overall(f));
    rusage usage{};
    // Linux gives ru_maxrss in KiB. It is the peak of the whole process, generating the series
    // included, not of the merge alone.
    getrusage(RUSAGE_SELF, &usage);
    std::printf(
        "best of %d: %.2f s; sharpness merged %.1f, best frame %.1f (x%.2f); "
        "peak memory %ld MiB\n",
        runs, bestSeconds, Sharpness::overall(result.image), bestFrame,
        Sharpness::overall(result.image) / bestFrame, usage.ru_maxrss / 1024);
    // Index 0 is the program's own name, so only a positive index is an option. The image saved is
    // the last run's, not the fastest one's.
    if (keep > 0 && keep + 1 < args.size())
        result.image.save(args[keep + 1]);
    return 0;
}
