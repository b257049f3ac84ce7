#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <cstdint>

#include "camera_controls/camera_property.h"

// One parameter as the camera reported it when it was last read. The arithmetic works in 64 bits
// because a driver may announce a range covering the whole 32-bit domain.
struct CameraControl {
    enum class Type { Integer, Boolean, Menu };
    struct MenuEntry {
        int index = 0;
        QString name;
    };

    CameraProperty property = CameraProperty::Brightness;
    QString label;
    qint32 minimum = 0;
    qint32 maximum = 0;
    qint32 step = 1;
    qint32 defaultValue = 0;
    qint32 value = 0;
    bool manualAvailable = false;
    bool autoAvailable = false;
    bool automatic = false;
    bool defaultValid = false;
    quint32 id = 0;  // the V4L2 control id
    Type type = Type::Integer;
    QList<MenuEntry> menu;  // the entries a menu control offers, in index order

    // Number of step intervals between minimum and maximum (never negative).
    int steps() const;
    // The value on the step grid for a slider position; the position is clamped to 0..steps().
    int valueAt(int position) const;
    // The slider position of the current value, clamped to 0..steps().
    int position() const;
    // Whether the camera can take v: within the range and on the step grid, and for a menu one
    // of its entries.
    bool accepts(int v) const;
};

using CameraControls = QList<CameraControl>;

Q_DECLARE_METATYPE(CameraControl)
