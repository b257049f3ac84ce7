// Times each step of the compressed frame path on one frame, many times over on the calling
// thread, and prints the median per frame (processor time of the thread, and wall time):
//
//   bench_frame_path [--jpeg FILE] [--width 1920] [--height 1080] [--runs 200]
//
// Without --jpeg the frame is made up: a detailed picture (fine texture and grain, as a
// specimen under the microscope gives) in 4:2:2 at quality 80, which compresses to about the
// size of a real camera's frame. The YUYV steps use a frame of the same size.
//
// Measure on one core with `taskset -c 2 bench_frame_path`.

#include "capture/compressed_frame.h"
#include "capture/frame_decoder.h"
#include "capture/frame_queue.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include <time.h>

namespace {

// Counts only the processor time of the calling thread, so waiting and work on other threads are
// left out. Only the difference of two readings means anything.
qint64 threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Takes the values by copy because sorting reorders them. An even count averages the two middle
// values: 200 runs give the mean of sorted entries 99 and 100. At least one value is required,
// which the minimum of one run in main ensures.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs the step untimed first, then times each run separately, so that the median can discount
// single runs disturbed by the rest of the system.
void measure(const char* name, int runs, const std::function<void()>& step) {
    for (int i = 0; i < 3; ++i)  // caches, allocations, lazily made tables
        step();
    std::vector<double> cpu, wall;
    QElapsedTimer timer;
    for (int i = 0; i < runs; ++i) {
        // The processor clock is read outermost, so its interval also takes in the wall timer's
        // calls.
        const qint64 cpu0 = threadCpuNs();
        timer.start();
        step();
        wall.push_back(timer.nsecsElapsed() / 1e6);
        cpu.push_back((threadCpuNs() - cpu0) / 1e6);
    }
    std::printf("  %-52s %8.3f %8.3f\n", name, median(cpu), median(wall));
}

// Smooth shapes under a fine texture and grain.
QImage detailedPicture(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    // The fixed seed gives the same grain on every start, which keeps the compressed size and the
    // timings comparable between runs of the program.
    QRandomGenerator random(3);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const double a = std::sin(x * 0.013) * std::cos(y * 0.017);
            const double texture = std::sin(x * 0.21 + y * 0.13) * 10;
            // One value of -1, 0 or 1 is shared by the three channels, so the grain varies
            // brightness rather than colour.
            const int grain = int(random.bounded(3u)) - 1;
            // With a and texture at their extremes red stays within 29 to 211 (120 ± 80 ± 10 ± 1),
            // so the clamp matters only if these constants are changed.
            const int r = std::clamp(int(120 + 80 * a + texture) + grain, 0, 255);
            const int g = std::clamp(int(150 + 60 * a - texture) + grain, 0, 255);
            const int b = std::clamp(int(110 - 50 * a + texture / 2) + grain, 0, 255);
            line[x] = qRgb(r, g, b);
        }
    }
    return image;
}

// Compresses a 32-bit image whose bytes lie as B G R x, which is Format_RGB32 on a little-endian
// machine. The library allocates the output because out starts null; it is copied into the
// QByteArray before tjFree releases it. A failed compression returns an empty array.
QByteArray encode(const QImage& image, int subsampling, int quality) {
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    QByteArray bytes;
    if (tjCompress2(handle, image.constBits(), image.width(), int(image.bytesPerLine()),
                    image.height(), TJPF_BGRX, &out, &size, subsampling, quality, 0) == 0)
        bytes = QByteArray(reinterpret_cast<const char*>(out), qsizetype(size));
    tjFree(out);
    tjDestroy(handle);
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString jpegPath;
    int width = 1920, height = 1080, runs = 200;
    const QStringList args = app.arguments();
    // Options are read as name and value pairs: a last name without a value is ignored, and an
    // unknown name is skipped together with its value.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--jpeg"))
            jpegPath = args[i + 1];
        else if (args[i] == QLatin1String("--width"))
            width = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--height"))
            height = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--runs"))
            runs = std::max(1, args[i + 1].toInt());
    }

    QByteArray jpeg;
    if (!jpegPath.isEmpty()) {
        QFile file(jpegPath);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "bench_frame_path: cannot read %s\n", qPrintable(jpegPath));
            return 1;
        }
        jpeg = file.readAll();
        // Decoded here only for its dimensions, which replace any given by --width and --height.
        const QImage probe = QImage::fromData(jpeg, "JPEG");
        width = probe.width();
        height = probe.height();
    } else {
        jpeg = encode(detailedPicture(width, height), TJSAMP_422, 80);
    }
    const QSize size(width, height);
    // The driver's buffer: the JPEG at its start, the rest whatever was there before.
    QByteArray buffer(qsizetype(width) * height * 2, char(0));
    // The buffer has two bytes per pixel, 4147200 at 1920x1080, and the copy is bounded by the
    // smaller of the two sizes.
    std::memcpy(buffer.data(), jpeg.constData(), size_t(std::min(buffer.size(), jpeg.size())));
    const auto* bufferBytes = reinterpret_cast<const uchar*>(buffer.constData());

    const CompressedFrame frame = CompressedFrame::fromJpeg(bufferBytes, buffer.size(), size, 0);
    if (frame.isNull()) {
        std::fprintf(stderr, "bench_frame_path: no whole JPEG in the frame\n");
        return 1;
    }
    FrameDecoder decoder;
    const QSize view(839, 472);  // the live view of the default window, a 16:9 frame in it
    std::printf("Frame %dx%d, JPEG %lld bytes; median of %d runs, ms per frame on this thread\n",
                width, height, static_cast<long long>(jpeg.size()), runs);
    std::printf("  %-52s %8s %8s\n", "", "CPU", "wall");

    measure("copy cut at the end marker (from a 4 MB buffer)", runs, [&] {
        // The length passed is that of the whole buffer, not of the JPEG, as a caller holding only
        // the driver's buffer would have it.
        const CompressedFrame copy = CompressedFrame::fromJpeg(bufferBytes, buffer.size(), size, 0);
        Q_UNUSED(copy);
    });
    FrameQueue queue;
    // Each push is paired with a pop, so frames do not pile up over the runs.
    measure("queue: push and pop", runs, [&] {
        queue.push(frame);
        queue.pop();
    });
    measure("today: QImage::fromData (what toImage does)", runs, [&] {
        const QImage image = QImage::fromData(frame.data(), "JPEG");
        Q_UNUSED(image);
    });
    measure("today: QImage::fromData, then to RGB32", runs, [&] {
        const QImage image =
            QImage::fromData(frame.data(), "JPEG").convertToFormat(QImage::Format_RGB32);
        Q_UNUSED(image);
    });
    for (int reduction : {1, 2, 4}) {
        const QSize out = FrameDecoder::reducedSize(size, reduction);
        // Kept in a variable because measure receives only a pointer into its bytes, which must
        // stay valid until the result is printed.
        const QByteArray name = QStringLiteral("JPEG to RGB32, 1/%1 (%2x%3)")
                                    .arg(reduction)
                                    .arg(out.width())
                                    .arg(out.height())
                                    .toUtf8();
        measure(name.constData(), runs, [&] {
            const QImage image = decoder.toImage(frame, reduction);
            Q_UNUSED(image);
        });
    }
    // Only reports which reduction the view would get; all three were measured above regardless.
    std::printf("  (the view %dx%d takes 1/%d)\n", view.width(), view.height(),
                FrameDecoder::reductionFor(size, view));
    // Rounded up so that an odd last column or row keeps its chroma: 1920x1080 gives 960x540, and
    // a width of 839 gives 420.
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    // Allocated once, outside the timed steps, and overwritten by all the plane conversions below.
    // Rows have no padding, so the strides passed are the plane widths.
    std::vector<uchar> y(size_t(width) * height), u(size_t(cw) * ch), v(u.size());
    measure("JPEG to 4:2:0 planes", runs,
            [&] { decoder.toI420(frame, y.data(), width, u.data(), cw, v.data(), cw); });
    // The same picture compressed again with chroma already halved in both directions, to compare
    // with the source frame's own subsampling.
    const QByteArray jpeg420 = encode(decoder.toImage(frame), TJSAMP_420, 85);
    const CompressedFrame frame420 = CompressedFrame::fromJpeg(
        reinterpret_cast<const uchar*>(jpeg420.constData()), jpeg420.size(), size, 0);
    measure("JPEG to 4:2:0 planes, from a 4:2:0 JPEG", runs,
            [&] { decoder.toI420(frame420, y.data(), width, u.data(), cw, v.data(), cw); });

    // YUYV of the same size.
    QByteArray yuyv(qsizetype(width) * height * 2, char(0));
    // Even bytes are luma, a ramp from 16 to 235 that rises every seven bytes; odd bytes are
    // chroma from 128 to 136. Byte 14 becomes 14 / 7 + 16 = 18, and byte 15 becomes 128 + 6 = 134.
    for (qsizetype i = 0; i < yuyv.size(); ++i)
        yuyv[i] = char((i % 4 == 0 || i % 4 == 2) ? (i / 7) % 220 + 16 : 128 + (i % 9));
    const auto* yuyvBytes = reinterpret_cast<const uchar*>(yuyv.constData());
    // The stride is width * 2 because the rows are packed without padding.
    const CompressedFrame raw =
        CompressedFrame::fromYuyv(yuyvBytes, yuyv.size(), size, width * 2, 0);
    std::printf("YUYV %dx%d, %lld bytes\n", width, height, static_cast<long long>(yuyv.size()));
    measure("copy of the YUYV frame", runs, [&] {
        const CompressedFrame copy =
            CompressedFrame::fromYuyv(yuyvBytes, yuyv.size(), size, width * 2, 0);
        Q_UNUSED(copy);
    });
    for (int reduction : {1, 2, 4}) {
        const QByteArray name = QStringLiteral("YUYV to RGB32, 1/%1").arg(reduction).toUtf8();
        measure(name.constData(), runs, [&] {
            const QImage image = decoder.toImage(raw, reduction);
            Q_UNUSED(image);
        });
    }
    measure("YUYV to 4:2:0 planes", runs,
            [&] { decoder.toI420(raw, y.data(), width, u.data(), cw, v.data(), cw); });
    return 0;
}
