#include "capture/compressed_frame.h"

#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <cstring>

namespace {

bool standalone(uchar marker) {
    // TEM and the restart markers carry no length.
    return marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7);
}

}  // namespace

std::optional<qsizetype> CompressedFrame::jpegLength(const uchar* data, qsizetype bytes) {
    if (!data || bytes < 4 || data[0] != 0xff || data[1] != 0xd8)
        return std::nullopt;
    qsizetype pos = 2;
    while (pos + 1 < bytes) {
        if (data[pos] != 0xff)
            return std::nullopt;  // not a marker where one must be
        const uchar marker = data[pos + 1];
        if (marker == 0xff) {  // fill byte before a marker
            ++pos;
            continue;
        }
        if (marker == 0xd9)
            return pos + 2;
        if (standalone(marker)) {
            pos += 2;
            continue;
        }
        if (pos + 3 >= bytes)
            return std::nullopt;
        const int length = (data[pos + 2] << 8) | data[pos + 3];
        if (length < 2)
            return std::nullopt;
        pos += 2 + length;
        if (marker != 0xda)
            continue;
        // Entropy-coded data after a start of scan runs to the next marker that is neither a
        // stuffed zero nor a restart.
        // This runs on the GUI thread for every frame: memchr skips the long runs without a
        // 0xff several times faster than a byte loop.
        while (pos + 1 < bytes) {
            const void* ff = std::memchr(data + pos, 0xff, size_t(bytes - 1 - pos));
            if (!ff) {
                pos = bytes - 1;
                break;
            }
            pos = static_cast<const uchar*>(ff) - data;
            if (data[pos + 1] != 0x00 && !(data[pos + 1] >= 0xd0 && data[pos + 1] <= 0xd7))
                break;
            ++pos;
        }
    }
    return std::nullopt;
}

CompressedFrame CompressedFrame::fromJpeg(const uchar* data, qsizetype bytes, QSize size,
                                          qint64 timeUs) {
    const std::optional<qsizetype> length = jpegLength(data, bytes);
    CompressedFrame frame;
    if (!length || size.isEmpty())
        return frame;
    frame.bytes = QByteArray(reinterpret_cast<const char*>(data), *length);
    frame.frameSize = size;
    frame.arrival = timeUs;
    frame.frameFormat = Format::Jpeg;
    return frame;
}

CompressedFrame CompressedFrame::fromYuyv(const uchar* data, qsizetype bytes, QSize size,
                                          int bytesPerLine, qint64 timeUs) {
    CompressedFrame frame;
    // 4:2:2 pairs two pixels per four bytes, so the width must be even.
    if (!data || size.isEmpty() || size.width() % 2 != 0)
        return frame;
    const qsizetype row = qsizetype(size.width()) * 2;
    if (bytesPerLine < row || qsizetype(bytesPerLine) * (size.height() - 1) + row > bytes)
        return frame;
    frame.bytes.resize(row * size.height());
    char* out = frame.bytes.data();
    if (bytesPerLine == row) {
        std::memcpy(out, data, size_t(row) * size.height());
    } else {
        for (int y = 0; y < size.height(); ++y)
            std::memcpy(out + row * y, data + qsizetype(bytesPerLine) * y, size_t(row));
    }
    frame.frameSize = size;
    frame.arrival = timeUs;
    frame.frameFormat = Format::Yuyv;
    return frame;
}

CompressedFrame CompressedFrame::fromImage(const QImage& image, qint64 timeUs) {
    CompressedFrame frame;
    if (image.isNull())
        return frame;
    frame.picture = image;
    frame.frameSize = image.size();
    frame.arrival = timeUs;
    frame.frameFormat = Format::Image;
    return frame;
}

CompressedFrame CompressedFrame::fromVideoFrame(const QVideoFrame& videoFrame, qint64 timeUs) {
    const QVideoFrameFormat::PixelFormat format = videoFrame.pixelFormat();
    if (format != QVideoFrameFormat::Format_Jpeg && format != QVideoFrameFormat::Format_YUYV)
        return CompressedFrame();
    QVideoFrame mapped = videoFrame;  // map() is not const; the copy shares the buffer
    if (!mapped.map(QVideoFrame::ReadOnly))
        return CompressedFrame();
    CompressedFrame frame;
    if (format == QVideoFrameFormat::Format_Jpeg)
        frame = fromJpeg(mapped.bits(0), mapped.mappedBytes(0), mapped.size(), timeUs);
    else
        frame = fromYuyv(mapped.bits(0), mapped.mappedBytes(0), mapped.size(),
                         mapped.bytesPerLine(0), timeUs);
    mapped.unmap();
    return frame;
}
