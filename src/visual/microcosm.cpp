#include "visual/microcosm.h"

#include <QPainter>

const QPixmap& Microcosm::art() {
    static const QPixmap artwork(QStringLiteral(":/assets/microcosm-v1.png"));
    return artwork;
}

const QPixmap& Microcosm::pattern() {
    static const QPixmap tile = tileFrom(art());
    return tile;
}

QPixmap Microcosm::tileFrom(const QPixmap& artwork) {
    if (artwork.isNull() || artwork.height() <= 96 + 64)
        return QPixmap();
    const QPixmap band = artwork.copy(0, 96, artwork.width(), artwork.height() - 96 - 64);
    return band.scaledToWidth(tileWidth, Qt::SmoothTransformation);
}

void Microcosm::field(QPainter& painter, const QRect& rect, const QPoint& origin) {
    field(painter, rect, origin, pattern());
}

void Microcosm::field(QPainter& painter, const QRect& rect, const QPoint& origin,
                      const QPixmap& tile) {
    if (tile.isNull())
        return;
    painter.save();
    painter.setOpacity(opacity);
    // drawTiledPixmap puts the offset at the rectangle's corner; adding the corner keeps the
    // pattern fixed to the window even when only part of a widget is painted.
    const QPointF start = QPointF(rect.topLeft() + origin + tileOffset());
    painter.drawTiledPixmap(QRectF(rect), tile, start);
    painter.restore();
}
