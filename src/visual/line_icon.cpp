/*
 * Paints small icons into transparent pixmaps with QPainter, on a grid of 24 by 24 units. lineIcon
 * sets up the scale, the pen and an empty brush, then drawShapes picks the strokes by name and may
 * change pen or brush for filled shapes. drawnIcon prepares only the pixmaps and antialiasing and
 * leaves the strokes to its caller. Nothing is cached, so a call paints afresh.
 */
#include "visual/line_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

// Draws a line at the given angle (degrees, clockwise) around the grid centre.
void rotatedLine(QPainter& p, double angle, const QPointF& from, const QPointF& to) {
    // Save and restore keep the shifted, turned axes from leaking into the next stroke. The points
    // are offsets from (12, 12) with y downwards: at 90 degrees, (0, -9) lands on (21, 12).
    p.save();
    p.translate(12, 12);
    p.rotate(angle);
    p.drawLine(from, to);
    p.restore();
}

// Outlines take their colour from the caller's pen; the color argument serves the filled shapes.
// Pen and brush changes made here are not undone, so the painter is good for one icon only.
void drawShapes(QPainter& p, const QString& name, const QColor& color) {
    if (name == QLatin1String("camera")) {
        p.drawRoundedRect(QRectF(3, 7, 18, 13), 3, 3);
        p.drawEllipse(QRectF(8.5, 10, 7, 7));
        p.drawLine(QPointF(8, 7), QPointF(9, 4));
        p.drawLine(QPointF(9, 4), QPointF(15, 4));
        p.drawLine(QPointF(15, 4), QPointF(16, 7));
    } else if (name == QLatin1String("sliders")) {
        for (double x : {5.0, 12.0, 19.0})
            p.drawLine(QPointF(x, 3), QPointF(x, 21));
        // The opaque fill lets the knobs cover the rails drawn before them; in the other order the
        // lines would cross the knobs.
        p.setBrush(QColor(0xf7, 0xfa, 0xf6));
        p.drawEllipse(QRectF(2.5, 5.5, 5, 5));
        p.drawEllipse(QRectF(9.5, 13.5, 5, 5));
        p.drawEllipse(QRectF(16.5, 7.5, 5, 5));
    } else if (name == QLatin1String("video")) {
        p.drawRoundedRect(QRectF(2, 6, 13, 12), 2, 2);
        // The path stays open at x = 15, where the right edge of the body (2 + 13) already closes
        // it.
        QPainterPath path(QPointF(15, 10));
        path.lineTo(22, 6);
        path.lineTo(22, 18);
        path.lineTo(15, 14);
        p.drawPath(path);
    } else if (name == QLatin1String("search")) {
        p.drawEllipse(QRectF(4, 4, 12, 12));
        p.drawLine(QPointF(15, 15), QPointF(21, 21));
        p.drawLine(QPointF(10, 7), QPointF(10, 13));
        p.drawLine(QPointF(7, 10), QPointF(13, 10));
    } else if (name == QLatin1String("folder")) {
        QPainterPath path(QPointF(3, 7));
        path.lineTo(3, 5);
        path.lineTo(10, 5);
        path.lineTo(12, 8);
        path.lineTo(21, 8);
        path.lineTo(21, 20);
        path.lineTo(3, 20);
        path.closeSubpath();
        p.drawPath(path);
        p.drawLine(QPointF(3, 10), QPointF(21, 10));
    } else if (name == QLatin1String("settings")) {
        p.drawEllipse(QRectF(5.5, 5.5, 13, 13));
        p.drawEllipse(QRectF(9.7, 9.7, 4.6, 4.6));
        // Eight teeth, 45 degrees apart, run from radius 6.5, the rim of the 13-unit circle, out
        // to 9.
        for (int angle = 0; angle < 360; angle += 45)
            rotatedLine(p, angle, QPointF(0, -6.5), QPointF(0, -9));
    } else if (name == QLatin1String("usb")) {
        p.drawLine(QPointF(12, 3), QPointF(12, 21));
        p.drawLine(QPointF(12, 3), QPointF(9, 6));
        p.drawLine(QPointF(12, 3), QPointF(15, 6));
        p.drawLine(QPointF(12, 15), QPointF(6, 11));
        p.drawLine(QPointF(6, 11), QPointF(6, 7));
        p.drawLine(QPointF(12, 12), QPointF(18, 9));
        p.drawRect(QRectF(16.5, 5, 3, 3));
        p.drawEllipse(QRectF(4.5, 4, 3, 3));
    } else if (name == QLatin1String("layers")) {
        // Three focal planes, one above the other: the focus series.
        for (const qreal y : {6.0, 11.0, 16.0}) {
            // A plane is 6 units high and the centres are 5 apart, so neighbours overlap by one
            // unit; without a fill both outlines stay visible.
            QPainterPath plane;
            plane.moveTo(12, y - 3);
            plane.lineTo(20, y);
            plane.lineTo(12, y + 3);
            plane.lineTo(4, y);
            plane.closeSubpath();
            p.drawPath(plane);
        }
    } else if (name == QLatin1String("rotate")) {
        // Qt counts arcs in sixteenths of a degree, counter-clockwise from three o'clock: this one
        // runs from 30 to 315 degrees and leaves a 75-degree gap on the right for the arrow head.
        p.drawArc(QRectF(4, 4, 16, 16), 30 * 16, 285 * 16);
        p.drawLine(QPointF(19, 3), QPointF(20, 9));
        p.drawLine(QPointF(20, 9), QPointF(14, 8));
    } else if (name == QLatin1String("plus")) {
        p.drawLine(QPointF(5, 12), QPointF(19, 12));
        p.drawLine(QPointF(12, 5), QPointF(12, 19));
    } else if (name == QLatin1String("minus")) {
        p.drawLine(QPointF(5, 12), QPointF(19, 12));
    } else if (name == QLatin1String("expand")) {
        for (int angle = 0; angle < 360; angle += 90) {
            // The two strokes meet in a corner at (4, 4), and the quarter turns copy it to the
            // other three.
            rotatedLine(p, angle, QPointF(-8, -3), QPointF(-8, -8));
            rotatedLine(p, angle, QPointF(-8, -8), QPointF(-3, -8));
        }
    } else if (name == QLatin1String("stop")) {
        // Without a pen the square keeps its 12 units; a 1.65 stroke would add about 0.8 on each
        // side.
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawRoundedRect(QRectF(6, 6, 12, 12), 2, 2);
    } else if (name == QLatin1String("play")) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        const QPointF triangle[] = {QPointF(7, 4), QPointF(20, 12), QPointF(7, 20)};
        p.drawPolygon(triangle, 3);
    } else if (name == QLatin1String("panorama")) {
        // A wide picture made of overlapping fields.
        p.drawRoundedRect(QRectF(2, 7, 20, 11), 2, 2);
        p.drawLine(QPointF(9, 7), QPointF(9, 18));
        p.drawLine(QPointF(15, 7), QPointF(15, 18));
    } else if (name == QLatin1String("imageOnly")) {
        // The picture alone in its window.
        p.drawRoundedRect(QRectF(3, 4, 18, 16), 2, 2);
        // The frame has to be drawn before the pen is dropped, as it is an outline and the block
        // inside is fill only.
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawRoundedRect(QRectF(6, 7, 12, 10), 1, 1);
    } else if (name == QLatin1String("panel")) {
        // A column beside a page: widens the side column.
        p.drawRoundedRect(QRectF(3, 4, 18, 16), 2, 2);
        p.drawLine(QPointF(9, 4), QPointF(9, 20));
        p.drawLine(QPointF(13, 10), QPointF(16, 12));
        p.drawLine(QPointF(16, 12), QPointF(13, 14));
    } else if (name == QLatin1String("help")) {
        p.drawEllipse(QRectF(3, 3, 18, 18));
        // The text box is taller than the circle but shares its centre (12, 12), so the sign has
        // room and stays centred.
        p.drawText(QRectF(3, 1, 18, 22), Qt::AlignCenter, QStringLiteral("?"));
    }
}

}  // namespace

QIcon lineIcon(const QString& name, const QColor& color, int size) {
    // Size 20 gives 40 by 40 pixels, which count as 20 by 20 logical ones at ratio 2; the scale of
    // 20 / 24 then fits the grid to the edges. The size must be positive, as an empty pixmap
    // cannot be painted on.
    QPixmap pixmap(2 * size, 2 * size);
    pixmap.fill(Qt::transparent);
    pixmap.setDevicePixelRatio(2);
    {
        // The inner block destroys the painter, and so finishes the painting, before the icon
        // takes the pixmap.
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(size / 24.0, size / 24.0);
        p.setPen(QPen(color, 1.65, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        drawShapes(p, name, color);
    }
    return QIcon(pixmap);
}

QIcon drawnIcon(const std::function<void(QPainter&)>& draw) {
    QIcon icon;
    // QIcon picks between the 24 and 48 pixel versions to suit the screen. The drawing runs once
    // for each, so it should give the same picture both times.
    for (int ratio : {1, 2}) {
        QPixmap pixmap(24 * ratio, 24 * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        draw(painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}
