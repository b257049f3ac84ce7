/*
 * Stands in for a camera device so that the panel can be tested without hardware. A test fills the
 * held controls and plans errors or refusals, then reads the logged writes and the counters. Each
 * write is logged first and then either refused or applied to the held controls, which are handed
 * out again while the device is open.
 */
#pragma once

#include <QList>
#include <QSet>

#include "camera_controls/camera_control_backend.h"

// A camera held in memory, for the panel's own logic; the V4L2 code is tested against the
// virtual microscope instead.
class FakeCameraBackend : public CameraControlBackend {
public:
    struct Write {
        CameraProperty property;
        int value;
        bool automatic;
    };

    CameraControls camera;         // what the camera holds
    QSet<CameraProperty> refused;  // set() fails for these
    // Every set() call in order, refused ones included: its size counts attempts, not successes.
    QList<Write> writes;
    QString openError;     // non-empty: open fails with it
    QString refreshError;  // non-empty: refresh fails with it
    int opens = 0;
    int refreshes = 0;
    bool isOpen = false;

    bool open(const QByteArray&, QString* error) override {
        ++opens;
        if (!openError.isEmpty()) {
            *error = openError;
            return false;
        }
        isOpen = true;
        return true;
    }
    void close() override { isOpen = false; }
    CameraControls controls() const override { return isOpen ? camera : CameraControls(); }
    // Leaves the held controls alone: a test edits `camera` directly, and controls() shows the
    // edit.
    bool refresh(QString* error) override {
        ++refreshes;
        if (!refreshError.isEmpty()) {
            *error = refreshError;
            return false;
        }
        return true;
    }
    bool set(CameraProperty property, int value, bool automatic, QString* error) override {
        writes.append({property, value, automatic});
        if (refused.contains(property)) {
            *error = QStringLiteral("Камера не приняла изменение.");
            return false;
        }
        for (CameraControl& c : camera) {
            if (c.property != property)
                continue;
            // Going automatic keeps the old value: a control at 3000 still reads 3000, whatever
            // value came with the call.
            c.automatic = automatic;
            if (!automatic)
                c.value = value;
        }
        return true;
    }
};

inline CameraControl makeControl(CameraProperty property, int minimum, int maximum, int step,
                                 int defaultValue, int value) {
    // Indexed by the property's number, so the order must match CameraProperty; a property
    // numbered 10 or higher has no label here.
    static const char* const labels[] = {
        "Яркость",       "Контраст", "Насыщенность", "Чёткость", "Гамма",
        "Баланс белого", "Усиление", "Экспозиция",   "Фокус",    "Компенсация засветки"};
    CameraControl c;
    c.property = property;
    c.label = QString::fromUtf8(labels[int(property)]);
    c.minimum = minimum;
    c.maximum = maximum;
    c.step = step;
    c.defaultValue = defaultValue;
    c.value = value;
    c.manualAvailable = true;
    // Needs the range and step set above: 0..10 in steps of 2 with default 7 gives false.
    c.defaultValid = c.accepts(defaultValue);
    return c;
}

inline CameraControl withAuto(CameraControl c, bool on) {
    c.autoAvailable = true;
    c.automatic = on;
    return c;
}
