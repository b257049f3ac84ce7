/*
 * Converts between a camera parameter's value and a slider's zero-based step position, with
 * steps() as the bound both conversions clamp to, and checks whether a value lies on the
 * parameter's grid.
 */
#include "camera_controls/camera_control.h"

#include <algorithm>

namespace {

constexpr qint64 int32Max = 2147483647;

}  // namespace

int CameraControl::steps() const {
    const qint64 span = qint64(maximum) - qint64(minimum);
    // A reversed range has no grid at all; clamping below would otherwise get bounds in the
    // wrong order.
    if (span <= 0)
        return 0;
    // With a step of 2 the widest 32-bit span gives 4294967295 / 2 = 2147483647, which still fits
    // an int; only smaller steps need the cap.
    if (step > 1)
        return int(span / step);
    return int(std::min(span, int32Max));
}

int CameraControl::valueAt(int position) const {
    const qint64 p = std::clamp<qint64>(position, 0, steps());
    return int(qint64(minimum) + p * std::max<qint64>(step, 1));
}

int CameraControl::position() const {
    const qint64 p = (qint64(value) - qint64(minimum)) / std::max<qint64>(step, 1);
    return int(std::clamp<qint64>(p, 0, steps()));
}

bool CameraControl::accepts(int v) const {
    if (step <= 0)
        return false;
    if (v < minimum || v > maximum)
        return false;
    if ((qint64(v) - qint64(minimum)) % step != 0)
        return false;
    if (type != Type::Menu)
        return true;
    for (const MenuEntry& entry : menu)
        if (entry.index == v)
            return true;
    return false;
}
