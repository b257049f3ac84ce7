#pragma once

// A made-up specimen for the panorama's tests: soft blobs on a grain, the same for the same seed.
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>

struct SlideLook {
    quint32 seed = 3;
    int pixelsPerBlob = 3000;  // fewer blobs where larger
    double smallestRadius = 6;
    double radiusSpread = 30;
};

inline QImage syntheticSlide(int width, int height, const SlideLook& look = {}) {
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(look.seed);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int v = 170 + int(random.bounded(40));
            row[x] = qRgb(v, v, v);
        }
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < width * height / look.pixelsPerBlob; ++i) {
        painter.setBrush(QColor(60 + int(random.bounded(80)), 40, 120, 160));
        const double r = look.smallestRadius + random.bounded(look.radiusSpread);
        painter.drawEllipse(QPointF(random.bounded(width), random.bounded(height)), r, r);
    }
    return image;
}
