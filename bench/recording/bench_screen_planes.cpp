// What the live picture costs while recording, one frame measured alone on the calling thread
// (median of many runs, processor time of the thread):
//
//   bench_screen_planes [--jpeg FILE] [--width 1920 --height 1080] [--view 860x472] [--runs 200]
//
// The encoder decodes every recorded frame into 4:2:0 planes anyway; the screen either decodes
// the frame a second time (reduced while decoding, then shrunk to the view) or makes its picture
// from the encoder's planes (shrunk as planes, then converted). Also the range squeeze the
// encoder applies to the planes, against the byte-at-a-time loop it replaced.
//
// Without --jpeg the frame is made up: a detailed 4:2:2 picture at quality 80, about as large
// as a real camera's. Measure on one core with `taskset -c 2 bench_screen_planes`.

#include "capture/compressed_frame.h"
#include "capture/frame_decoder.h"
#include "capture/screen_decoder.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>

#include <libyuv/scale_argb.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include <time.h>

namespace {

// Processor time of the calling thread alone: time spent waiting, and work done on other threads,
// is not in it. The seconds are widened to 64 bits before the multiplication so that the product
// cannot overflow a narrower type.
qint64 threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Runs the step three times untimed first, so that cold caches and first-use allocations stay out
// of the figures, then times each run by itself and prints the median, which a few disturbed runs
// hardly move. With 200 runs that is the 101st smallest value. At least one run is required, since
// the middle element is read without a check; main clamps --runs to 1 or more.
void measure(const char* name, int runs, const std::function<void()>& step) {
    for (int i = 0; i < 3; ++i)
        step();
    std::vector<double> cpu;
    for (int i = 0; i < runs; ++i) {
        const qint64 start = threadCpuNs();
        step();
        cpu.push_back((threadCpuNs() - start) / 1e6);
    }
    std::sort(cpu.begin(), cpu.end());
    std::printf("  %-60s %7.3f ms\n", name, cpu[cpu.size() / 2]);
}

// The generator has a fixed seed, so a given size yields the same picture on each call and results
// can be compared between runs. The result is empty when compression fails.
QByteArray detailedJpeg(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(3);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const double a = std::sin(x * 0.013) * std::cos(y * 0.017);
            const double texture = std::sin(x * 0.21 + y * 0.13) * 10;
            // One of -1, 0 or 1, added alike to all three channels, so the grain changes
            // brightness and not hue.
            const int grain = int(random.bounded(3u)) - 1;
            line[x] = qRgb(std::clamp(int(120 + 80 * a + texture) + grain, 0, 255),
                           std::clamp(int(150 + 60 * a - texture) + grain, 0, 255),
                           std::clamp(int(110 - 50 * a + texture / 2) + grain, 0, 255));
        }
    }
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    QByteArray bytes;
    // The null pointer and zero size let the library allocate the output, which is why it is
    // released with tjFree. The QByteArray holds its own copy, made before that. TJPF_BGRX is the
    // byte order of Format_RGB32 on a little-endian machine.
    if (tjCompress2(handle, image.constBits(), width, int(image.bytesPerLine()), height, TJPF_BGRX,
                    &out, &size, TJSAMP_422, 80, 0) == 0)
        bytes = QByteArray(reinterpret_cast<const char*>(out), qsizetype(size));
    tjFree(out);
    tjDestroy(handle);
    return bytes;
}

// The squeeze as it was: 32-bit arithmetic, which the compiler leaves byte by byte.
void squeezeBefore(uchar* plane, int stride, int width, int height, unsigned scale,
                   unsigned offset) {
    // Fixed point with 16 fractional bits; the extra half in the offset rounds to nearest. For
    // scale 219 and offset 16 the factor is 56283, so 0 becomes 16 and 255 becomes (255 * 56283 +
    // 1081344) >> 16 = 235.
    const unsigned factor = (scale << 16) / 255;
    const unsigned add = (offset << 16) + (1u << 15);
    for (int row = 0; row < height; ++row) {
        uchar* p = plane + qsizetype(stride) * row;
        for (int x = 0; x < width; ++x)
            p[x] = uchar((p[x] * factor + add) >> 16);
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString jpegPath;
    int width = 1920, height = 1080, runs = 200;
    QSize view(860, 472);
    const QStringList args = app.arguments();
    // Arguments are read as name and value pairs: an unknown name is skipped together with its
    // value, and a last name without a value is ignored.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--jpeg")
            jpegPath = args[i + 1];
        else if (args[i] == "--width")
            width = args[i + 1].toInt();
        else if (args[i] == "--height")
            height = args[i + 1].toInt();
        else if (args[i] == "--runs")
            runs = std::max(1, args[i + 1].toInt());
        else if (args[i] == "--view") {
            const QStringList parts = args[i + 1].split('x');
            if (parts.size() == 2)
                view = QSize(parts[0].toInt(), parts[1].toInt());
        }
    }
    QByteArray jpeg;
    if (!jpegPath.isEmpty()) {
        QFile file(jpegPath);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(jpegPath));
            return 1;
        }
        jpeg = file.readAll();
        tjhandle handle = tjInitDecompress();
        int sub = 0, space = 0;
        // The file's own dimensions replace --width and --height, because the planes below are
        // sized from them.
        tjDecompressHeader3(handle, reinterpret_cast<const uchar*>(jpeg.constData()),
                            static_cast<unsigned long>(jpeg.size()), &width, &height, &sub, &space);
        tjDestroy(handle);
    } else {
        jpeg = detailedJpeg(width, height);
    }
    const QSize size(width, height);
    const CompressedFrame frame = CompressedFrame::fromJpeg(
        reinterpret_cast<const uchar*>(jpeg.constData()), jpeg.size(), size, 0);
    if (frame.isNull()) {
        std::fprintf(stderr, "no JPEG\n");
        return 1;
    }
    const int reduction = FrameDecoder::reductionFor(size, view);
    std::printf("JPEG %dx%d, %lld bytes, shown at %dx%d (decoded at 1/%d), median of %d runs\n",
                width, height, static_cast<long long>(jpeg.size()), view.width(), view.height(),
                reduction, runs);

    FrameDecoder decoder;
    // Chroma is halved both ways and rounded up, so an odd width of 1921 still gets 961 samples
    // for its last column.
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    std::vector<uchar> y(size_t(width) * height), u(size_t(cw) * ch), v(u.size());
    // Besides being timed, this fills y, u and v, which the later steps read.
    measure("the encoder's decode to 4:2:0 planes (paid either way)", runs,
            [&] { decoder.toI420(frame, y.data(), width, u.data(), cw, v.data(), cw); });

    // Allocating the view-sized image is part of each timed run.
    measure("screen, second decode: reduced JPEG decode, shrunk to the view", runs, [&] {
        const QImage image = decoder.toImage(frame, reduction);
        QImage fitted(view, QImage::Format_RGB32);
        libyuv::ARGBScale(image.constBits(), int(image.bytesPerLine()), image.width(),
                          image.height(), fitted.bits(), int(fitted.bytesPerLine()), view.width(),
                          view.height(), libyuv::kFilterBox);
    });

    // Declared before the decoder that is given its address, so it is destroyed after it. The
    // callback drops the picture, so no painting is counted.
    QObject context;
    ScreenDecoder screen(&context, [](const QImage&, quint64) {});
    screen.claim(frame);
    screen.decode(frame, reduction, view, 1);
    decoder.toI420(frame, y.data(), width, u.data(), cw, v.data(), cw);
    measure("screen from the encoder's planes: shrunk as planes, converted", runs, [&] {
        screen.fromPlanes(frame, y.data(), width, u.data(), cw, v.data(), cw,
                          FrameDecoder::colourOf(frame));
    });

    // One buffer for all three planes, luma first: at 1920x1080, U starts at byte 2073600 and V at
    // 2592000.
    std::vector<uchar> planes(y.size() + 2 * u.size());
    // The squeezes work in place, so each run needs fresh planes; a second pass over the same data
    // would turn 235 into 218.
    const auto refill = [&] {
        std::copy(y.begin(), y.end(), planes.begin());
        std::copy(u.begin(), u.end(), planes.begin() + qsizetype(y.size()));
        std::copy(v.begin(), v.end(), planes.begin() + qsizetype(y.size() + u.size()));
    };
    uchar* py = planes.data();
    uchar* pu = py + y.size();
    uchar* pv = pu + u.size();
    measure("copying the planes (subtract from the two below)", runs, refill);
    measure("range squeeze, byte at a time (before)", runs, [&] {
        refill();
        // Luma is squeezed to 16..235 and both chroma planes to 16..240, hence the different
        // scales.
        squeezeBefore(py, width, width, height, 219, 16);
        squeezeBefore(pu, cw, cw, ch, 224, 16);
        squeezeBefore(pv, cw, cw, ch, 224, 16);
    });
    measure("range squeeze, 16-bit blocks (now)", runs, [&] {
        refill();
        // Takes the luma dimensions only, with all three planes handled in one call.
        FrameDecoder::toVideoRange(py, width, pu, cw, pv, cw, width, height);
    });
    return 0;
}
