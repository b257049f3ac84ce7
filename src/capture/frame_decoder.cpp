#include "capture/frame_decoder.h"

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>
#include <turbojpeg.h>

#include <QtEndian>

#include <cstring>

namespace {

// Format_RGB32 is the word 0xffRRGGBB, so B, G, R, A in memory on little endian; libjpeg-turbo
// fills A with 0xff (its X formats leave that byte undefined), and libyuv's "ARGB" is the same
// byte order.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr int kPixelFormat = TJPF_BGRA;
#else
constexpr int kPixelFormat = TJPF_ARGB;
#endif

bool validReduction(int reduction) {
    return reduction == 1 || reduction == 2 || reduction == 4 || reduction == 8;
}

int halfUp(int n) {
    return (n + 1) / 2;
}

}  // namespace

FrameDecoder::FrameDecoder() : jpeg(tjInitDecompress()) {}

FrameDecoder::~FrameDecoder() {
    if (jpeg)
        tjDestroy(static_cast<tjhandle>(jpeg));
}

int FrameDecoder::reductionFor(QSize frameSize, QSize shown) {
    if (shown.isEmpty() || frameSize.isEmpty())
        return 1;
    for (int reduction : {8, 4, 2}) {
        const QSize reduced = reducedSize(frameSize, reduction);
        if (reduced.width() >= shown.width() && reduced.height() >= shown.height())
            return reduction;
    }
    return 1;
}

QSize FrameDecoder::reducedSize(QSize frameSize, int reduction) {
    if (!validReduction(reduction))
        return QSize();
    return QSize((frameSize.width() + reduction - 1) / reduction,
                 (frameSize.height() + reduction - 1) / reduction);
}

YuvColour FrameDecoder::colourOf(const CompressedFrame& frame) {
    YuvColour colour;
    if (frame.format() == CompressedFrame::Format::Yuyv) {
        colour.range = YuvColour::Range::Limited;
        colour.chromaCentred = false;  // 4:2:2 co-sites chroma with the left luma sample
    } else if (frame.format() == CompressedFrame::Format::Image) {
        colour.range = YuvColour::Range::Limited;  // libyuv's ARGB to I420 is BT.601 video range
    }
    return colour;
}

namespace {

// x / 255, rounded down, for 0 <= x < 65535, in 16 bits.
inline quint16 divide255(quint16 x) {
    return quint16((x + 1 + (x >> 8)) >> 8);
}

// Each byte v becomes (v × scale + add) / 255, rounded down, where add carries the rounding and
// the offset. Everything stays within 16 bits and runs in blocks of a fixed length, which the
// compiler turns into vector instructions at the project's optimisation level (a loop of
// unknown length, or one through 32 bits, it leaves byte by byte: three times slower).
void squeezeRows(uchar* plane, int stride, int width, int height, quint16 scale, quint16 add) {
    constexpr int block = 16;
    for (int row = 0; row < height; ++row) {
        uchar* p = plane + qsizetype(stride) * row;
        int x = 0;
        for (; x + block <= width; x += block) {
            uchar* q = p + x;
            for (int k = 0; k < block; ++k)
                q[k] = uchar(divide255(quint16(q[k] * scale + add)));
        }
        for (; x < width; ++x)
            p[x] = uchar(divide255(quint16(p[x] * scale + add)));
    }
}

}  // namespace

void FrameDecoder::toVideoRange(uchar* y, int strideY, uchar* u, int strideU, uchar* v, int strideV,
                                int width, int height) {
    // Luma: round(v × 219 / 255) + 16 = floor((v × 219 + 127 + 16 × 255) / 255).
    squeezeRows(y, strideY, width, height, 219, 127 + 16 * 255);
    // Chroma is centred on 128: round((c - 128) × 224 / 255) + 128 = floor((c × 224 + 4095) /
    // 255), the 4095 being 127.5 + 128 × 255 - 128 × 224 without its half, which never decides
    // a floor of integers over 255.
    const int cw = halfUp(width), ch = halfUp(height);
    squeezeRows(u, strideU, cw, ch, 224, 4095);
    squeezeRows(v, strideV, cw, ch, 224, 4095);
}

bool FrameDecoder::jpegFailed(const char* step) {
    auto* handle = static_cast<tjhandle>(jpeg);
    const QString text = QStringLiteral("%1: %2").arg(
        QLatin1String(step), QString::fromLocal8Bit(tjGetErrorStr2(handle)));
    if (tjGetErrorCode(handle) == TJERR_WARNING) {
        error = text;
        return false;
    }
    // A decompressor that failed in the middle of a header stays in that state and fails every
    // frame after it the same way.
    tjDestroy(handle);
    jpeg = tjInitDecompress();
    damagedFrame(text);
    return true;
}

void FrameDecoder::damagedFrame(const QString& why) {
    error = why;
    ++damaged;
}

bool FrameDecoder::jpegHeader(const CompressedFrame& frame, int* width, int* height,
                              int* subsampling, int* colourspace) {
    if (!jpeg)
        jpeg = tjInitDecompress();
    if (!jpeg) {
        error = QStringLiteral("libjpeg-turbo could not make a decompressor");
        return false;
    }
    if (tjDecompressHeader3(static_cast<tjhandle>(jpeg),
                            reinterpret_cast<const uchar*>(frame.data().constData()),
                            static_cast<unsigned long>(frame.byteCount()), width, height,
                            subsampling, colourspace) != 0 &&
        jpegFailed("reading the JPEG header"))
        return false;
    if (*width <= 0 || *height <= 0) {
        damagedFrame(QStringLiteral("the JPEG has no frame header"));
        return false;
    }
    if (*width > maxSide || *height > maxSide || qint64(*width) * *height > maxPixels) {
        damagedFrame(QStringLiteral("the JPEG declares %1x%2, beyond the %3 pixels a side and %4 "
                                    "in all that any camera sends")
                         .arg(*width)
                         .arg(*height)
                         .arg(maxSide)
                         .arg(maxPixels));
        return false;
    }
    if (QSize(*width, *height) != frame.size()) {
        damagedFrame(QStringLiteral("the JPEG is %1x%2, the frame %3x%4")
                         .arg(*width)
                         .arg(*height)
                         .arg(frame.size().width())
                         .arg(frame.size().height()));
        return false;
    }
    return true;
}

QImage FrameDecoder::toImage(const CompressedFrame& frame, int reduction) {
    error.clear();
    if (!validReduction(reduction)) {
        error = QStringLiteral("no reduction by %1").arg(reduction);
        return QImage();
    }
    switch (frame.format()) {
        case CompressedFrame::Format::Jpeg:
            return jpegToImage(frame, reduction);
        case CompressedFrame::Format::Yuyv:
            return yuyvToImage(frame, reduction);
        case CompressedFrame::Format::Image:
            return reduction == 1
                       ? frame.image()
                       : frame.image().scaled(reducedSize(frame.size(), reduction),
                                              Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        case CompressedFrame::Format::None:
            break;
    }
    error = QStringLiteral("no frame");
    return QImage();
}

QImage FrameDecoder::jpegToImage(const CompressedFrame& frame, int reduction) {
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    if (!jpegHeader(frame, &width, &height, &subsampling, &colourspace))
        return QImage();
    const QSize size = reducedSize(QSize(width, height), reduction);
    QImage image(size, QImage::Format_RGB32);
    if (image.isNull()) {
        error =
            QStringLiteral("no memory for a %1x%2 picture").arg(size.width()).arg(size.height());
        return QImage();
    }
    // Asking for the reduced width and height makes libjpeg-turbo scale while it decodes
    // (a reduced inverse DCT), not after.
    if (tjDecompress2(static_cast<tjhandle>(jpeg),
                      reinterpret_cast<const uchar*>(frame.data().constData()),
                      static_cast<unsigned long>(frame.byteCount()), image.bits(), size.width(),
                      int(image.bytesPerLine()), size.height(), kPixelFormat, 0) != 0 &&
        jpegFailed("decoding the JPEG"))
        return QImage();
    return image;
}

QImage FrameDecoder::yuyvToImage(const CompressedFrame& frame, int reduction) {
    const QSize full = frame.size();
    const QSize size = reducedSize(full, reduction);
    QImage image(size, QImage::Format_RGB32);
    if (image.isNull()) {
        error =
            QStringLiteral("no memory for a %1x%2 picture").arg(size.width()).arg(size.height());
        return QImage();
    }
    const auto* yuyv = reinterpret_cast<const uint8_t*>(frame.data().constData());
    if (reduction == 1) {
        libyuv::YUY2ToARGB(yuyv, frame.bytesPerLine(), image.bits(), int(image.bytesPerLine()),
                           full.width(), full.height());
        return image;
    }
    // Split into 4:2:2 planes, shrink them with a box filter (each output pixel the average of
    // the ones it covers), then convert the few pixels that are left.
    const int w = full.width(), h = full.height(), cw = halfUp(w);
    const int rw = size.width(), rh = size.height(), rcw = halfUp(rw);
    const size_t fullBytes = size_t(w) * h + 2 * size_t(cw) * h;
    const size_t reducedBytes = size_t(rw) * rh + 2 * size_t(rcw) * rh;
    scratch.resize(fullBytes + reducedBytes);
    uint8_t* y = scratch.data();
    uint8_t* u = y + size_t(w) * h;
    uint8_t* v = u + size_t(cw) * h;
    uint8_t* ry = v + size_t(cw) * h;
    uint8_t* ru = ry + size_t(rw) * rh;
    uint8_t* rv = ru + size_t(rcw) * rh;
    libyuv::YUY2ToI422(yuyv, frame.bytesPerLine(), y, w, u, cw, v, cw, w, h);
    libyuv::I422Scale(y, w, u, cw, v, cw, w, h, ry, rw, ru, rcw, rv, rcw, rw, rh,
                      libyuv::kFilterBox);
    libyuv::I422ToARGB(ry, rw, ru, rcw, rv, rcw, image.bits(), int(image.bytesPerLine()), rw, rh);
    return image;
}

bool FrameDecoder::toI420(const CompressedFrame& frame, uchar* y, int strideY, uchar* u,
                          int strideU, uchar* v, int strideV) {
    error.clear();
    if (!y || !u || !v) {
        error = QStringLiteral("no planes to decode into");
        return false;
    }
    switch (frame.format()) {
        case CompressedFrame::Format::Jpeg:
            return jpegToI420(frame, y, strideY, u, strideU, v, strideV);
        case CompressedFrame::Format::Yuyv:
            return libyuv::YUY2ToI420(reinterpret_cast<const uint8_t*>(frame.data().constData()),
                                      frame.bytesPerLine(), y, strideY, u, strideU, v, strideV,
                                      frame.size().width(), frame.size().height()) == 0;
        case CompressedFrame::Format::Image: {
            const QImage image = frame.image().convertToFormat(QImage::Format_RGB32);
            return libyuv::ARGBToI420(image.constBits(), int(image.bytesPerLine()), y, strideY, u,
                                      strideU, v, strideV, image.width(), image.height()) == 0;
        }
        case CompressedFrame::Format::None:
            break;
    }
    error = QStringLiteral("no frame");
    return false;
}

bool FrameDecoder::jpegToI420(const CompressedFrame& frame, uchar* y, int strideY, uchar* u,
                              int strideU, uchar* v, int strideV) {
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    if (!jpegHeader(frame, &width, &height, &subsampling, &colourspace))
        return false;
    if (colourspace != TJCS_YCbCr && colourspace != TJCS_GRAY) {
        error = QStringLiteral("the JPEG holds no YCbCr (colour space %1)").arg(colourspace);
        return false;
    }
    const auto* data = reinterpret_cast<const uchar*>(frame.data().constData());
    const auto bytes = static_cast<unsigned long>(frame.byteCount());
    const int cw = halfUp(width), ch = halfUp(height);
    const int components = subsampling == TJSAMP_GRAY ? 1 : 3;
    // libjpeg-turbo writes whole blocks of subsampled pixels: planes of tjPlaneWidth ×
    // tjPlaneHeight, whose luma has even sides in 4:2:0 (and an even width in 4:2:2) however odd
    // the picture's are. A plane that would not fit where it goes is decoded beside it, then cut
    // (luma) or filtered down to half size in both directions (the chroma of 4:2:2 and 4:4:4,
    // which most cameras send as 4:2:2).
    int pw[3] = {}, ph[3] = {};
    for (int i = 0; i < components; ++i) {
        pw[i] = tjPlaneWidth(i, width, subsampling);
        ph[i] = tjPlaneHeight(i, height, subsampling);
        if (pw[i] <= 0 || ph[i] <= 0) {
            error = QStringLiteral("unknown JPEG subsampling %1").arg(subsampling);
            return false;
        }
    }
    const bool lumaInPlace = pw[0] == width && ph[0] == height;
    const bool chromaInPlace = components == 1 || (pw[1] == cw && ph[1] == ch);
    const size_t lumaBytes = lumaInPlace ? 0 : size_t(pw[0]) * ph[0];
    const size_t chromaBytes = chromaInPlace ? 0 : size_t(pw[1]) * ph[1];
    scratch.resize(lumaBytes + 2 * chromaBytes);
    uchar* planes[3] = {lumaInPlace ? y : scratch.data(), nullptr, nullptr};
    int strides[3] = {lumaInPlace ? strideY : pw[0], 0, 0};
    if (components == 3) {
        planes[1] = chromaInPlace ? u : scratch.data() + lumaBytes;
        planes[2] = chromaInPlace ? v : scratch.data() + lumaBytes + chromaBytes;
        strides[1] = chromaInPlace ? strideU : pw[1];
        strides[2] = chromaInPlace ? strideV : pw[2];
    }
    if (tjDecompressToYUVPlanes(static_cast<tjhandle>(jpeg), data, bytes, planes, width, strides,
                                height, 0) != 0 &&
        jpegFailed("decoding the JPEG's planes"))
        return false;
    if (!lumaInPlace)
        libyuv::CopyPlane(planes[0], strides[0], y, strideY, width, height);
    if (components == 1) {
        libyuv::SetPlane(u, strideU, cw, ch, 128);
        libyuv::SetPlane(v, strideV, cw, ch, 128);
    } else if (!chromaInPlace) {
        libyuv::ScalePlane(planes[1], pw[1], pw[1], ph[1], u, strideU, cw, ch, libyuv::kFilterBox);
        libyuv::ScalePlane(planes[2], pw[2], pw[2], ph[2], v, strideV, cw, ch, libyuv::kFilterBox);
    }
    return true;
}
