#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

class QImage;
class QPainter;

// The magnifier shown beside the pointer while a point is dragged: the image pixels around the
// point, enlarged and without smoothing, with a cross-hair on the point itself.
struct Loupe {
    QRectF source;         // image pixels shown, centred on the point
    QRectF target;         // where they are drawn, widget pixels
    double magnification;  // relative to the view, 4…8

    static constexpr double side = 144;  // widget pixels
    static constexpr double gap = 24;    // from the pointer to the loupe's nearest corner

    // viewScale: widget pixels per image pixel in the view as it is.
    static Loupe at(QPointF imagePoint, QPointF pointer, double viewScale, QSizeF widget);

    void paint(QPainter& painter, const QImage& image) const;
};
