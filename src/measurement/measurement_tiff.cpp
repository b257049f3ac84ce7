/*
 * Encodes an image as a complete TIFF in memory. libtiff does its input and output through the
 * small callbacks, whose handle is a QBuffer over a local QByteArray. scaledTiff rejects unusable
 * input, converts to RGB888, sets the tags, writes the rows and the directory, and closes the
 * handle before it returns the bytes. A failure at a checked step gives an empty array and a
 * reason in problem.
 */
#include "measurement/measurement_tiff.h"

#include <QBuffer>

#include <tiffio.h>

#include <cmath>
#include <cstring>

namespace {

// libtiff writes through these into a buffer, so that the file is written whole or not at all.
QBuffer* bufferOf(thandle_t handle) {
    return static_cast<QBuffer*>(static_cast<void*>(handle));
}

tsize_t readBuffer(thandle_t handle, tdata_t data, tsize_t size) {
    return bufferOf(handle)->read(static_cast<char*>(data), size);
}

tsize_t writeBuffer(thandle_t handle, tdata_t data, tsize_t size) {
    return bufferOf(handle)->write(static_cast<const char*>(data), size);
}

toff_t seekBuffer(thandle_t handle, toff_t offset, int whence) {
    QBuffer* buffer = bufferOf(handle);
    // toff_t is unsigned, so the signed type turns a wrapped negative offset back into a backward
    // step.
    qint64 position = qint64(offset);
    if (whence == SEEK_CUR)
        position += buffer->pos();
    else if (whence == SEEK_END)
        position += buffer->size();
    // A seek past the end is how libtiff leaves room: the gap is filled with zeros.
    if (position > buffer->size()) {
        const qint64 end = buffer->pos();
        buffer->seek(buffer->size());
        // With 100 bytes held and a target of 108, this appends 8 zeros.
        buffer->write(QByteArray(position - buffer->size(), '\0'));
        buffer->seek(end);
    }
    return buffer->seek(position) ? toff_t(position) : toff_t(-1);
}

// The buffer belongs to scaledTiff's stack frame, so there is nothing to release here.
int closeBuffer(thandle_t) {
    return 0;
}

toff_t sizeOfBuffer(thandle_t handle) {
    return toff_t(bufferOf(handle)->size());
}

// Zero means that no mapping is available, and libtiff falls back to the read callback.
int mapNothing(thandle_t, tdata_t*, toff_t*) {
    return 0;
}

void unmapNothing(thandle_t, tdata_t, toff_t) {}

}  // namespace

// problem must not be null: it is written without a check on failure and left untouched on
// success.
QByteArray scaledTiff(const QImage& image, double micronsPerPixel, QString* problem) {
    if (image.isNull()) {
        *problem = QStringLiteral("no image to write");
        return {};
    }
    // NaN passes the comparison with zero, so the finite check has to catch it.
    if (!std::isfinite(micronsPerPixel) || micronsPerPixel <= 0) {
        *problem = QStringLiteral("no scale to write");
        return {};
    }
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    if (rgb.isNull()) {
        *problem = QStringLiteral("a %1x%2 image could not be converted to RGB")
                       .arg(image.width())
                       .arg(image.height());
        return {};
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadWrite);
    // The name only labels libtiff's messages; no such file is opened.
    TIFF* tiff = TIFFClientOpen(
        "frame.tif", "w", static_cast<thandle_t>(static_cast<void*>(&buffer)), readBuffer,
        writeBuffer, seekBuffer, closeBuffer, sizeOfBuffer, mapNothing, unmapNothing);
    if (!tiff) {
        *problem = QStringLiteral("libtiff could not start a file");
        return {};
    }
    // At 0.5 microns per pixel this is 2 pixels per micron.
    const float perMicron = float(1 / micronsPerPixel);
    // ImageJ's own header: its readers take the unit from here and the size from the resolution.
    const QByteArray description = QByteArray("ImageJ=1.11a\nunit=micron\n");
    // The chain stops at the first tag refused. The strip size is worked out from the width,
    // samples and bits already set, so it must come after them.
    bool ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(rgb.width())) &&
              TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(rgb.height())) &&
              TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3)) &&
              TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(8)) &&
              TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB)) &&
              TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG)) &&
              TIFFSetField(tiff, TIFFTAG_ORIENTATION, uint16_t(ORIENTATION_TOPLEFT)) &&
              TIFFSetField(tiff, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_LZW)) &&
              TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0)) &&
              TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, description.constData()) &&
              TIFFSetField(tiff, TIFFTAG_XRESOLUTION, perMicron) &&
              TIFFSetField(tiff, TIFFTAG_YRESOLUTION, perMicron) &&
              TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_NONE)) &&
              TIFFSetField(tiff, TIFFTAG_SOFTWARE, "Bravik Tessa");
    // Three bytes a pixel: a width of 5 needs 15 bytes, while QImage's line takes 16.
    QByteArray row(rgb.width() * 3, '\0');
    for (int y = 0; ok && y < rgb.height(); ++y) {
        // The scan line without the padding QImage keeps at the end of each line.
        std::memcpy(row.data(), rgb.constScanLine(y), size_t(row.size()));
        ok = TIFFWriteScanline(tiff, row.data(), uint32_t(y), 0) == 1;
    }
    // Written explicitly because TIFFClose returns no result to test.
    ok = ok && TIFFWriteDirectory(tiff);
    // Also reached after a failure, to free the handle while the buffer its callbacks use still
    // exists.
    TIFFClose(tiff);
    if (!ok) {
        *problem = QStringLiteral("libtiff could not write a %1x%2 frame")
                       .arg(rgb.width())
                       .arg(rgb.height());
        return {};
    }
    return bytes;
}
