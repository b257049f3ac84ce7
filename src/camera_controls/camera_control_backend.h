#pragma once

#include <QByteArray>
#include <QString>

#include "camera_controls/camera_control.h"

// Reads and changes the image parameters of one camera. Failures return false and put a Russian
// message into *error (which may be null); on success *error is left untouched.
class CameraControlBackend {
public:
    virtual ~CameraControlBackend() = default;

    // Opens the camera named by its id and reads its parameters; true when at least one parameter
    // can be offered.
    virtual bool open(const QByteArray& device, QString* error) = 0;
    // Releases the camera and forgets the parameters; safe at any time.
    virtual void close() = 0;
    // The parameters as read by the last open, refresh or set.
    virtual CameraControls controls() const = 0;
    // Reads every parameter again; true when at least one can be offered.
    virtual bool refresh(QString* error) = 0;
    // With automatic true switches the parameter's automatic mode on (value ignored); otherwise
    // writes value as a manual value, switching the automatic mode off first where it is on.
    virtual bool set(CameraProperty property, int value, bool automatic, QString* error) = 0;
    // The same for the control with this V4L2 id, also one beyond the fixed parameters. By
    // default the id is looked up among the parameters last read.
    virtual bool setControl(quint32 id, int value, bool automatic, QString* error) {
        const CameraControls list = controls();
        for (const CameraControl& c : list)
            if (c.id == id && c.property != CameraProperty::Other)
                return set(c.property, value, automatic, error);
        if (error)
            *error = QStringLiteral("Этот параметр не поддерживается камерой.");
        return false;
    }
};
