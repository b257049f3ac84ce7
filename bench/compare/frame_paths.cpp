// The costs of the steps one camera frame goes through in our program, each measured alone and
// next to the alternatives worth weighing, on a real frame of the camera (an MJPEG frame saved as
// a .jpg file). Used by bench/compare/run --paths; see README.md.
//
//   tessa_compare_frame_paths FRAME.jpg [VIEW_WIDTH VIEW_HEIGHT]
//
// The view size is that of the live view in the 1240 × 830 window (bench/compare/run reports it).
#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QThreadPool>

#include <csetjmp>
#include <cstdio>
#include <ctime>
#include <functional>

extern "C" {
#include <jpeglib.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace {

double processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Runs `step` repeatedly for about a second and prints its wall and processor time per run
// (processor time of all threads: Qt spreads some painting over its thread pool).
void measure(const char* name, const std::function<void()>& step) {
    step();  // caches, pools and lazily built tables
    QElapsedTimer wall;
    const double cpu0 = processCpuMs();
    wall.start();
    int runs = 0;
    while (wall.elapsed() < 1000 || runs < 10) {
        step();
        ++runs;
    }
    const double wallMs = wall.nsecsElapsed() / 1e6 / runs;
    const double cpuMs = (processCpuMs() - cpu0) / runs;
    std::printf("  %-58s %7.2f ms wall %7.2f ms CPU\n", name, wallMs, cpuMs);
}

struct JpegError {
    jpeg_error_mgr manager;
    jmp_buf jump;
};

void onJpegError(j_common_ptr info) {
    longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

// libjpeg-turbo straight into a QImage::Format_RGB32 (B G R x in memory), optionally reduced
// by its DCT scaling and with the faster, slightly less exact settings.
QImage decodeDirect(const QByteArray& data, int denominator, bool fast) {
    jpeg_decompress_struct info{};
    JpegError error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = onJpegError;
    QImage image;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return QImage();
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(data.constData()),
                 static_cast<unsigned long>(data.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_EXT_BGRX;
    info.scale_num = 1;
    info.scale_denom = static_cast<unsigned>(denominator);
    if (fast) {
        info.dct_method = JDCT_IFAST;
        info.do_fancy_upsampling = FALSE;
    }
    jpeg_start_decompress(&info);
    image = QImage(int(info.output_width), int(info.output_height), QImage::Format_RGB32);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = image.scanLine(int(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return image;
}

// What the live view does on every paint (rounded clip, antialiasing, smooth transformation of
// the full frame), or the variants: no rounded clip; a scaled copy drawn 1:1; nearest pixel.
enum class Paint { AsNow, NoRoundedClip, ScaledCopy, Nearest };

void paintView(QImage& target, const QImage& frame, Paint how) {
    QPainter painter(&target);
    painter.setRenderHint(QPainter::Antialiasing);
    if (how != Paint::NoRoundedClip) {
        QPainterPath clip;
        clip.addRoundedRect(QRectF(target.rect()), 16, 16);
        painter.setClipPath(clip);
    }
    painter.fillRect(target.rect(), QColor(0x14, 0x20, 0x2b));
    const double scale =
        qMin(double(target.width()) / frame.width(), double(target.height()) / frame.height());
    if (how == Paint::ScaledCopy) {
        const QImage scaled =
            frame.scaled(qRound(frame.width() * scale), qRound(frame.height() * scale),
                         Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        painter.drawImage(QPointF((target.width() - scaled.width()) / 2.0,
                                  (target.height() - scaled.height()) / 2.0),
                          scaled);
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform, how != Paint::Nearest);
    painter.translate(target.width() / 2.0, target.height() / 2.0);
    painter.scale(scale, scale);
    painter.drawImage(QPointF(-frame.width() / 2.0, -frame.height() / 2.0), frame);
}

// The recorder's conversion: packed RGB of the QImage to limited-range BT.709 YUV 4:2:0 at the
// same size, with a converter made once per recording as the encoder makes it.
class YuvConverter {
public:
    YuvConverter(const QImage& frame, int flags) {
        scaler =
            sws_getContext(frame.width(), frame.height(), AV_PIX_FMT_BGR0, frame.width(),
                           frame.height(), AV_PIX_FMT_YUV420P, flags, nullptr, nullptr, nullptr);
        const int* coefficients = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(scaler, coefficients, 1, coefficients, 0, 0, 1 << 16, 1 << 16);
    }
    ~YuvConverter() { sws_freeContext(scaler); }
    YuvConverter(const YuvConverter&) = delete;
    YuvConverter& operator=(const YuvConverter&) = delete;

    void convert(const QImage& frame, AVFrame* yuv) {
        const uint8_t* planes[4] = {frame.constBits(), nullptr, nullptr, nullptr};
        const int strides[4] = {int(frame.bytesPerLine()), 0, 0, 0};
        sws_scale(scaler, planes, strides, 0, frame.height(), yuv->data, yuv->linesize);
    }

private:
    SwsContext* scaler = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: %s FRAME.jpg [VIEW_WIDTH VIEW_HEIGHT]\n", argv[0]);
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const QByteArray jpeg = file.readAll();
    const QSize view = argc == 4 ? QSize(atoi(argv[2]), atoi(argv[3])) : QSize(860, 472);
    const QImage frame = QImage::fromData(jpeg, "JPG");
    if (frame.isNull() || view.isEmpty()) {
        std::fprintf(stderr, "%s is no JPEG image, or the view size is empty\n", argv[1]);
        return 1;
    }
    std::printf("Frame %d × %d, %lld bytes of JPEG; view %d × %d; %d pool threads\n", frame.width(),
                frame.height(), static_cast<long long>(jpeg.size()), view.width(), view.height(),
                QThreadPool::globalInstance()->maxThreadCount());

    std::printf("Decoding (once per frame, GUI thread):\n");
    measure("QImage::fromData, as QVideoFrame::toImage does for MJPEG",
            [&] { (void)QImage::fromData(jpeg, "JPG"); });
    measure("libjpeg-turbo straight to RGB32", [&] { (void)decodeDirect(jpeg, 1, false); });
    measure("libjpeg-turbo straight to RGB32, fast DCT and upsampling",
            [&] { (void)decodeDirect(jpeg, 1, true); });
    measure("libjpeg-turbo to RGB32 at half size (DCT scaling)",
            [&] { (void)decodeDirect(jpeg, 2, false); });

    std::printf("Painting the live view (once per frame, GUI thread and Qt's pool):\n");
    QImage target(view, QImage::Format_RGB32);
    measure("as now: rounded clip, smooth transformation of the frame",
            [&] { paintView(target, frame, Paint::AsNow); });
    measure("the same without the rounded clip",
            [&] { paintView(target, frame, Paint::NoRoundedClip); });
    measure("a smoothly scaled copy, drawn 1:1 with the rounded clip",
            [&] { paintView(target, frame, Paint::ScaledCopy); });
    measure("nearest pixel instead of smooth (for scale only)",
            [&] { paintView(target, frame, Paint::Nearest); });
    const QImage half = decodeDirect(jpeg, 2, false);
    measure("as now, from the half-size decode", [&] { paintView(target, half, Paint::AsNow); });

    std::printf("Converting for the encoder (once per frame, encoder thread):\n");
    AVFrame* yuv = av_frame_alloc();
    yuv->format = AV_PIX_FMT_YUV420P;
    yuv->width = frame.width() & ~1;
    yuv->height = frame.height() & ~1;
    av_frame_get_buffer(yuv, 0);
    const QImage rgb32 = frame.convertToFormat(QImage::Format_RGB32);
    const struct {
        const char* name;
        int flags;
    } conversions[] = {{"RGB32 to YUV 4:2:0, SWS_BICUBIC (as now)", SWS_BICUBIC},
                       {"RGB32 to YUV 4:2:0, SWS_BILINEAR", SWS_BILINEAR},
                       {"RGB32 to YUV 4:2:0, SWS_FAST_BILINEAR", SWS_FAST_BILINEAR},
                       {"RGB32 to YUV 4:2:0, SWS_POINT", SWS_POINT}};
    for (const auto& conversion : conversions) {
        YuvConverter converter(rgb32, conversion.flags);
        measure(conversion.name, [&] { converter.convert(rgb32, yuv); });
    }
    av_frame_free(&yuv);
    return 0;
}
