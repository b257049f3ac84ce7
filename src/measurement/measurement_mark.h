#pragma once

#include <QList>
#include <QPointF>

#include <optional>

// One measurement on a frozen frame; points in image pixels.
//
// A distance or a diameter is the segment a–b, as it always was (the calibration wizard's drafts
// keep them so); both measure the distance between the points, a diameter is only drawn and
// labelled as a circle. The other kinds keep their points in the list: an angle its three points
// with the vertex in the middle, a polyline and a polygon their vertices in order, a counter the
// counted points.
struct MeasurementMark {
    enum Kind : int {
        Distance = 0,
        Diameter = 1,
        Angle = 2,
        Polyline = 3,
        Polygon = 4,
        Counter = 5,
    };

    Kind kind = Distance;
    QPointF a;
    QPointF b;
    QList<QPointF> points;
    // A counter's class: an index into the classes the measuring window offers, 0 for the first.
    int group = 0;
    // Set by the measuring window when the mark is made: its number among the marks of its frame
    // (kept for good, so that undo puts a mark back under the number it had), and the objective
    // and scale its value is computed with. Without a scale the canvas's current one applies,
    // as in the wizard; a scale of 0 gives image pixels.
    int number = 0;
    int objective = 0;
    std::optional<double> micronsPerPixel = std::nullopt;

    static bool isSegment(Kind kind) { return kind == Distance || kind == Diameter; }
    static MeasurementMark path(Kind kind, const QList<QPointF>& points) {
        MeasurementMark mark;
        mark.kind = kind;
        mark.points = points;
        return mark;
    }

    // Every point that can be grabbed, in order.
    QList<QPointF> vertices() const { return isSegment(kind) ? QList<QPointF>{a, b} : points; }
    int vertexCount() const { return isSegment(kind) ? 2 : int(points.size()); }
    void setVertex(int index, QPointF point) {
        if (isSegment(kind))
            (index == 0 ? a : b) = point;
        else if (index >= 0 && index < points.size())
            points[index] = point;
    }
};
