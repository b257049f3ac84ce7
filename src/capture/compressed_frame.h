#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <optional>

class QVideoFrame;

// One camera frame as it came from the device, copied out of the driver's buffer: a Motion-JPEG
// frame cut at its end marker, or a raw YUYV (4:2:2) frame with its rows packed. Frames of any
// other format the camera stack delivers are carried as the picture it converts them to. The camera
// stack lends each frame in one of a handful of driver buffers and hands over the whole buffer,
// which is far larger than the JPEG in it; a copy of just the picture is small (a 1080p JPEG is
// 100 to 200 KB) and may wait as long as it must without holding the device back.
//
// Implicitly shared like QByteArray: copies are cheap and may cross threads.
class CompressedFrame {
public:
    enum class Format { None, Jpeg, Yuyv, Image };

    CompressedFrame() = default;

    // A copy of the JPEG at the start of data, cut after its end marker; null when data holds no
    // complete JPEG. size is the frame size the camera announced.
    static CompressedFrame fromJpeg(const uchar* data, qsizetype bytes, QSize size, qint64 timeUs);
    // A copy of a YUYV picture whose rows lie bytesPerLine apart; null when data is too short.
    static CompressedFrame fromYuyv(const uchar* data, qsizetype bytes, QSize size,
                                    int bytesPerLine, qint64 timeUs);
    // A picture already decoded (shared, not copied); null for a null image.
    static CompressedFrame fromImage(const QImage& image, qint64 timeUs);
    // From a frame of the camera stack, Motion-JPEG or YUYV; null for other formats or when the
    // frame cannot be read.
    static CompressedFrame fromVideoFrame(const QVideoFrame& frame, qint64 timeUs);

    // The length of the JPEG at the start of data up to and including its end marker. The
    // marker segments are skipped by their lengths, so an end marker inside them (that of an
    // Exif thumbnail) does not count; in the entropy-coded data a 0xFF byte is always followed
    // by a zero or a restart marker except where a marker begins. Nothing when data does not
    // start with a JPEG or stops before its end.
    static std::optional<qsizetype> jpegLength(const uchar* data, qsizetype bytes);

    bool isNull() const { return frameFormat == Format::None; }
    Format format() const { return frameFormat; }
    QSize size() const { return frameSize; }
    // YUYV rows are packed: width × 2 bytes each. 0 for JPEG.
    int bytesPerLine() const { return frameFormat == Format::Yuyv ? frameSize.width() * 2 : 0; }
    const QByteArray& data() const { return bytes; }
    // The picture of an Image frame; null for the others.
    const QImage& image() const { return picture; }
    qsizetype byteCount() const {
        return frameFormat == Format::Image ? picture.sizeInBytes() : bytes.size();
    }
    // When the frame arrived, in microseconds of a monotonic clock; a recording restamps it.
    qint64 timeUs() const { return arrival; }
    void setTimeUs(qint64 timeUs) { arrival = timeUs; }

private:
    QByteArray bytes;
    QImage picture;
    QSize frameSize;
    qint64 arrival = 0;
    Format frameFormat = Format::None;
};
