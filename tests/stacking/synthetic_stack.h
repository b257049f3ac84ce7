#pragma once

#include <QImage>
#include <QList>
#include <QPoint>
#include <QRandomGenerator>

#include "stacking/image_plane.h"

// Generated focus series: a picture of dots and bars in four bands, each band at its own depth,
// and frames in which every band is blurred by its distance from the frame's focus.
namespace SyntheticStack {

inline QImage texture(int width, int height, quint32 seed) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(qRgb(200, 190, 180));
    QRandomGenerator random(seed);
    for (int i = 0; i < width * height / 40; ++i) {
        const int x = random.bounded(width), y = random.bounded(height);
        const int v = random.bounded(20, 120);
        const int size = random.bounded(1, 4);
        for (int dy = 0; dy < size && y + dy < height; ++dy)
            for (int dx = 0; dx < size && x + dx < width; ++dx)
                image.setPixel(x + dx, y + dy, qRgb(v, v / 2 + 40, 255 - v));
    }
    return image;
}

// A box blur of radius r, applied twice, on each channel.
inline QImage blurred(const QImage& image, int radius) {
    if (radius <= 0)
        return image;
    ImagePlane planes[3];
    colourPlanes(image, QPoint(), planes);
    for (ImagePlane& p : planes) {
        boxBlur(p, radius);
        boxBlur(p, radius);
    }
    QImage out(image.size(), QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            out.setPixel(x, y,
                         qRgb(int(planes[0].at(x, y) + 0.5f), int(planes[1].at(x, y) + 0.5f),
                              int(planes[2].at(x, y) + 0.5f)));
    return out;
}

// Frame `focus` (0..bands-1) of the series: band b, a horizontal stripe, is sharp at focus b.
inline QList<QImage> series(const QImage& sharp, int bands) {
    QList<QImage> frames;
    for (int focus = 0; focus < bands; ++focus) {
        QImage frame(sharp.size(), QImage::Format_RGB32);
        for (int b = 0; b < bands; ++b) {
            const QImage band = blurred(sharp, 2 * std::abs(b - focus));
            const int y0 = b * sharp.height() / bands, y1 = (b + 1) * sharp.height() / bands;
            for (int y = y0; y < y1; ++y)
                memcpy(frame.scanLine(y), band.constScanLine(y), size_t(sharp.width()) * 4);
        }
        frames.append(frame);
    }
    return frames;
}

// The image moved by `by`: what was at p is now at p + by; the uncovered edge repeats.
inline QImage moved(const QImage& image, QPoint by) {
    QImage out(image.size(), QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            out.setPixel(x, y,
                         image.pixel(std::clamp(x - by.x(), 0, image.width() - 1),
                                     std::clamp(y - by.y(), 0, image.height() - 1)));
    return out;
}

}  // namespace SyntheticStack
