#pragma once

#include <QPointF>

// One measurement on a frozen frame; points in image pixels. Both kinds measure the distance
// between the points; a diameter is only drawn and labelled as a circle.
struct MeasurementMark {
    enum Kind : int { Distance = 0, Diameter = 1 };

    Kind kind = Distance;
    QPointF a;
    QPointF b;
};
