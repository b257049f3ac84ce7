#include "measurement/measurement_labels.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

constexpr double gap = 2;  // between two labels, so that their rounded corners do not touch
constexpr int rings = 60;  // how far a label looks for room, in steps of its height

QRectF inside(QRectF box, const QRectF& bounds) {
    // An empty range (the box does not fit) falls back to the low edge.
    const double left = std::max(bounds.left(), std::min(box.left(), bounds.right() - box.width()));
    const double top = std::max(bounds.top(), std::min(box.top(), bounds.bottom() - box.height()));
    box.moveTopLeft(QPointF(left, top));
    return box;
}

// Labels keep a gap between them; a mark's end needs only to stay uncovered.
bool free(const QRectF& box, const QList<QRectF>& labels, const QList<QRectF>& ends) {
    const QRectF padded = box.adjusted(-gap, -gap, gap, gap);
    return std::none_of(labels.begin(), labels.end(),
                        [&](const QRectF& other) { return padded.intersects(other); }) &&
           std::none_of(ends.begin(), ends.end(),
                        [&](const QRectF& end) { return box.intersects(end); });
}

}  // namespace

QRectF keepClear(QPointF point, double radius) {
    return QRectF(point.x() - radius, point.y() - radius, 2 * radius, 2 * radius);
}

QList<QRectF> placeLabels(const QList<QRectF>& preferred, const QList<QRectF>& obstacles,
                          const QRectF& bounds) {
    QList<QRectF> placed;
    for (const QRectF& wanted : preferred) {
        const QRectF start = inside(wanted, bounds);
        std::optional<QRectF> found;
        if (free(start, placed, obstacles))
            found = start;
        double best = 0;
        const auto consider = [&](const QRectF& candidate) {
            const QRectF box = inside(candidate, bounds);
            if (!free(box, placed, obstacles))
                return;
            const QPointF off = box.center() - start.center();
            const double distance = std::hypot(off.x(), off.y());
            if (!found || distance < best) {
                found = box;
                best = distance;
            }
        };
        if (!found) {
            // Flush against each label and end already there: where a crowd packs tightest.
            const auto flush = [&](const QRectF& other, double spacing) {
                consider(start.translated(0, other.bottom() + spacing - start.top()));
                consider(start.translated(0, other.top() - spacing - start.bottom()));
                consider(start.translated(other.right() + spacing - start.left(), 0));
                consider(start.translated(other.left() - spacing - start.right(), 0));
            };
            for (const QRectF& other : placed)
                flush(other, gap + 0.01);
            for (const QRectF& end : obstacles)
                flush(end, 0.01);
        }
        // Ring by ring around the wish, in steps of half its height, the nearest first.
        const double step = std::max(1.0, wanted.height() / 2);
        for (int ring = 1; ring <= rings; ++ring) {
            const double reach = ring * step * 0.9;
            if (found && best < reach)
                break;  // no place of this ring or beyond is nearer
            for (int dy = -ring; dy <= ring; ++dy)
                for (int dx = -ring; dx <= ring; ++dx)
                    if (std::max(std::abs(dx), std::abs(dy)) == ring)
                        consider(start.translated(dx * step, dy * step));
        }
        const QRectF box = found ? *found : start;
        placed.append(box);
    }
    return placed;
}
