#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>

#include <turbojpeg.h>

// Pictures and JPEGs with known content for the tests of the compressed frame path.
namespace JpegSamples {

// Four flat quadrants, red, green, blue and grey from the top left clockwise: far enough from
// the edges, every pixel of a quadrant keeps its colour through any chroma subsampling.
inline const QColor quadrant[4] = {QColor(220, 30, 40), QColor(40, 200, 60), QColor(50, 70, 210),
                                   QColor(128, 128, 128)};

inline QImage quadrants(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    const int w = size.width() / 2, h = size.height() / 2;
    p.fillRect(0, 0, w, h, quadrant[0]);
    p.fillRect(w, 0, size.width() - w, h, quadrant[1]);
    p.fillRect(w, h, size.width() - w, size.height() - h, quadrant[2]);
    p.fillRect(0, h, w, size.height() - h, quadrant[3]);
    return image;
}

// The centre of quadrant i of a picture of that size.
inline QPoint centreOf(int i, QSize size) {
    const int x = (i == 0 || i == 3) ? size.width() / 4 : size.width() * 3 / 4;
    const int y = i < 2 ? size.height() / 4 : size.height() * 3 / 4;
    return QPoint(x, y);
}

// Grain all over: the entropy-coded data then holds 0xFF bytes, each stuffed with a zero.
inline QImage noisy(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = 0xff000000u | (random.generate() & 0xffffffu);
    }
    return image;
}

// Qt's own JPEG writer (4:2:0), as an image file would be.
inline QByteArray qtJpeg(const QImage& image, int quality = 90) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", quality);
    return bytes;
}

// libjpeg-turbo's writer with a chosen subsampling (TJSAMP_420, _422, _444, _GRAY): cameras
// send 4:2:2 as often as 4:2:0.
inline QByteArray turboJpeg(const QImage& picture, int subsampling, int quality = 95) {
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int pixelFormat = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? TJPF_BGRX : TJPF_XRGB;
    QByteArray bytes;
    if (tjCompress2(handle, image.constBits(), image.width(), int(image.bytesPerLine()),
                    image.height(), pixelFormat, &out, &size, subsampling, quality, 0) == 0)
        bytes = QByteArray(reinterpret_cast<const char*>(out), qsizetype(size));
    tjFree(out);
    tjDestroy(handle);
    return bytes;
}

// The JPEG without its Huffman tables, as many USB cameras send Motion-JPEG: the decoder must
// fall back on JPEG's standard Huffman tables (the ones libjpeg-turbo's writer uses).
inline QByteArray withoutHuffmanTables(const QByteArray& jpeg) {
    QByteArray out = jpeg.left(2);
    int pos = 2;
    while (pos + 4 <= jpeg.size()) {
        const auto marker = uchar(jpeg[pos + 1]);
        const int length = (uchar(jpeg[pos + 2]) << 8) | uchar(jpeg[pos + 3]);
        if (marker == 0xda) {
            out += jpeg.mid(pos);
            break;
        }
        if (marker != 0xc4)
            out += jpeg.mid(pos, 2 + length);
        pos += 2 + length;
    }
    return out;
}

// Damaged frames that libjpeg-turbo refuses outright (a warning about damaged scan data still
// gives a picture), each still a whole JPEG from its start to its end marker, as a camera's
// frame is cut.
// The smallest: a scan before any frame header.
inline QByteArray scanBeforeFrameHeader() {
    return QByteArray("\xff\xd8\xff\xda\x00\x03\x7c\x18\x98\xff\xd9", 11);
}

// The frame's headers and nothing after them: no scan.
inline QByteArray cutBeforeScan(const QByteArray& jpeg) {
    return jpeg.left(jpeg.indexOf("\xff\xda")) + QByteArray("\xff\xd9", 2);
}

// The first Huffman table claims more codes of each length than can exist.
inline QByteArray bogusHuffmanTable(const QByteArray& jpeg) {
    QByteArray out = jpeg;
    const qsizetype table = out.indexOf("\xff\xc4");
    if (table < 0)
        return QByteArray();
    // Marker, length and table class come first; then the 16 counts of codes per length.
    for (int i = 0; i < 16; ++i)
        out[table + 5 + i] = char(0xff);
    return out;
}

// The same frame with its baseline frame header declaring another size.
inline QByteArray declaringSize(const QByteArray& jpeg, QSize size) {
    QByteArray out = jpeg;
    const qsizetype header = out.indexOf("\xff\xc0");
    if (header < 0)
        return QByteArray();
    out[header + 5] = char(size.height() >> 8);
    out[header + 6] = char(size.height() & 0xff);
    out[header + 7] = char(size.width() >> 8);
    out[header + 8] = char(size.width() & 0xff);
    return out;
}

// BT.601 over the full range, which is what JFIF's YCbCr is.
inline int fullY(QColor c) {
    return qRound(0.299 * c.red() + 0.587 * c.green() + 0.114 * c.blue());
}
inline int fullCb(QColor c) {
    return qRound(128 - 0.168736 * c.red() - 0.331264 * c.green() + 0.5 * c.blue());
}
inline int fullCr(QColor c) {
    return qRound(128 + 0.5 * c.red() - 0.418688 * c.green() - 0.081312 * c.blue());
}

inline int distance(QColor a, QColor b) {
    return qMax(qAbs(a.red() - b.red()),
                qMax(qAbs(a.green() - b.green()), qAbs(a.blue() - b.blue())));
}

}  // namespace JpegSamples
