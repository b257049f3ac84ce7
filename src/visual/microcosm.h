#pragma once

#include <QPixmap>
#include <QPoint>
#include <QRect>

class QPainter;

// The faint tiled microorganism backdrop. Every surface anchors the tiling to its top-level
// window, so neighbouring surfaces show one continuous field.
class Microcosm {
public:
    // The embedded artwork, loaded once; null when the resource is missing.
    static const QPixmap& art();

    // Paints the backdrop into rect of the painter's device. origin is the painted widget's
    // (0, 0) mapped to its top-level window.
    static void field(QPainter& painter, const QRect& rect, const QPoint& origin);

    // The same with an explicit tile (a null tile paints nothing).
    static void field(QPainter& painter, const QRect& rect, const QPoint& origin,
                      const QPixmap& tile);

    // The shared tile made from art() on first use.
    static const QPixmap& pattern();

    // Crops the artwork's top 96 and bottom 64 rows and scales it to 760 pixels wide.
    static QPixmap tileFrom(const QPixmap& artwork);

    static constexpr double opacity = 0.29;
    static constexpr int tileWidth = 760;
    static QPoint tileOffset() { return QPoint(45, 70); }
};
