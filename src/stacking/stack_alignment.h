#pragma once

#include <QPoint>
#include <QVector>

#include "stacking/image_plane.h"

// Translation between frames of a series. A knob turned by hand, or a focus motor that tilts the
// stage a little, moves the picture by a few pixels between frames.
class StackAlignment {
public:
    // The shift d for which moved(x + d) best matches reference(x), searched up to maxShift
    // pixels each way: coarse to fine over halved images, by the mean absolute difference.
    static QPoint shiftBetween(const ImagePlane& reference, const ImagePlane& moved, int maxShift);
    // The largest shift looked for in frames this size: a twentieth of the shorter side.
    static int maxShiftFor(int width, int height);
    // Chains the shifts of neighbouring frames into shifts against the first frame: neighbours
    // differ least in focus, so they are the pairs that match best.
    static QVector<QPoint> chain(const QVector<QPoint>& neighbourShifts);
};
