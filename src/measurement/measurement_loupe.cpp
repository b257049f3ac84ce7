#include "measurement/measurement_loupe.h"

#include <QImage>
#include <QPainter>

#include <algorithm>

#include "visual/palette.h"

Loupe Loupe::at(QPointF imagePoint, QPointF pointer, double viewScale, QSizeF widget) {
    Loupe loupe;
    // About six screen pixels per image pixel wherever the range allows: enough to tell one
    // pixel from the next at any zoom.
    loupe.magnification = viewScale > 0 ? std::clamp(6 / viewScale, 4.0, 8.0) : 4.0;
    const double pixelsShown = side / (loupe.magnification * std::max(viewScale, 1e-9));
    loupe.source = QRectF(imagePoint.x() - pixelsShown / 2, imagePoint.y() - pixelsShown / 2,
                          pixelsShown, pixelsShown);

    // Above and to the right of the pointer, so the hand does not cover it; flipped at the edges.
    double left = pointer.x() + gap;
    double top = pointer.y() - gap - side;
    if (left + side > widget.width())
        left = pointer.x() - gap - side;
    if (top < 0)
        top = pointer.y() + gap;
    left = std::clamp(left, 0.0, std::max(0.0, widget.width() - side));
    top = std::clamp(top, 0.0, std::max(0.0, widget.height() - side));
    loupe.target = QRectF(left, top, side, side);
    return loupe;
}

void Loupe::paint(QPainter& painter, const QImage& image) const {
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(target, QColor(Palette::canvasBackground));
    painter.setClipRect(target);
    // Parts beyond the frame stay in the background colour.
    const QRectF inside = source.intersected(QRectF(image.rect()));
    if (!inside.isEmpty()) {
        const double k = target.width() / source.width();
        const QRectF drawn(target.left() + (inside.left() - source.left()) * k,
                           target.top() + (inside.top() - source.top()) * k, inside.width() * k,
                           inside.height() * k);
        painter.drawImage(drawn, image, inside);
    }

    // The cross-hair leaves the pixels right at the point free, so that they can be seen.
    const QPointF c = target.center();
    const double free = std::max(4.0, target.width() / source.width());
    const double arm = side / 2;
    const auto crossHair = [&](const QColor& colour, int width) {
        painter.setPen(QPen(colour, width));
        painter.drawLine(QPointF(c.x() - arm, c.y()), QPointF(c.x() - free, c.y()));
        painter.drawLine(QPointF(c.x() + free, c.y()), QPointF(c.x() + arm, c.y()));
        painter.drawLine(QPointF(c.x(), c.y() - arm), QPointF(c.x(), c.y() - free));
        painter.drawLine(QPointF(c.x(), c.y() + free), QPointF(c.x(), c.y() + arm));
    };
    crossHair(QColor(Palette::markHalo), 3);
    crossHair(QColor(Palette::markSelected), 1);
    painter.setClipping(false);
    painter.setPen(QPen(QColor(Palette::handleRim), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(target);
    painter.restore();
}
