#include "stacking/stack_alignment.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Mean absolute difference over the part of the reference `margin` pixels in from each edge;
// the same part for every candidate, so their costs compare fairly.
double cost(const ImagePlane& reference, const ImagePlane& moved, QPoint d, int margin) {
    const int x0 = margin, x1 = reference.width - margin;
    const int y0 = margin, y1 = reference.height - margin;
    if (x1 <= x0 || y1 <= y0)
        return std::numeric_limits<double>::max();
    double sum = 0;
    for (int y = y0; y < y1; ++y) {
        const float* r = reference.row(y);
        const float* m = moved.row(y + d.y()) + d.x();
        float line = 0;
        for (int x = x0; x < x1; ++x)
            line += std::fabs(r[x] - m[x]);
        sum += line;
    }
    return sum / (double(x1 - x0) * double(y1 - y0));
}

QPoint search(const ImagePlane& reference, const ImagePlane& moved, QPoint centre, int range,
              int margin) {
    // Every candidate must stay inside the moved image over the compared part.
    margin = std::max({margin, std::abs(centre.x()) + range + 1, std::abs(centre.y()) + range + 1});
    QPoint best = centre;
    double bestCost = std::numeric_limits<double>::max();
    for (int dy = centre.y() - range; dy <= centre.y() + range; ++dy)
        for (int dx = centre.x() - range; dx <= centre.x() + range; ++dx) {
            const double c = cost(reference, moved, QPoint(dx, dy), margin);
            // Ties go to the smaller shift: a flat picture must not wander.
            if (c < bestCost ||
                (c == bestCost && QPoint(dx, dy).manhattanLength() < best.manhattanLength())) {
                bestCost = c;
                best = QPoint(dx, dy);
            }
        }
    return best;
}

}  // namespace

QPoint StackAlignment::shiftBetween(const ImagePlane& reference, const ImagePlane& moved,
                                    int maxShift) {
    if (reference.isNull() || reference.width != moved.width || reference.height != moved.height ||
        maxShift <= 0)
        return {};
    std::vector<ImagePlane> refs{reference}, moves{moved};
    // Halve until the search range is small or the picture would get too coarse to match.
    while ((maxShift >> (refs.size() - 1)) > 3 && refs.back().width >= 64 &&
           refs.back().height >= 64) {
        refs.push_back(halve(refs.back()));
        moves.push_back(halve(moves.back()));
    }
    const int levels = int(refs.size());
    const int coarseRange = (maxShift >> (levels - 1)) + 1;
    QPoint d = search(refs.back(), moves.back(), QPoint(), coarseRange, coarseRange + 1);
    for (int level = levels - 2; level >= 0; --level) {
        const int margin = (maxShift >> level) + 2;
        d = search(refs[size_t(level)], moves[size_t(level)], d * 2, 1, margin);
    }
    return d;
}

int StackAlignment::maxShiftFor(int width, int height) {
    return std::max(4, std::min(width, height) / 20);
}

QVector<QPoint> StackAlignment::chain(const QVector<QPoint>& neighbourShifts) {
    QVector<QPoint> result{QPoint()};
    for (const QPoint& d : neighbourShifts)
        result.append(result.back() + d);
    return result;
}
