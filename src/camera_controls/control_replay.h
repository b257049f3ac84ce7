#pragma once

#include <QList>
#include <QStringList>

#include "camera_controls/camera_control_backend.h"

// An image parameter as the user left it on a camera: a manual value, or its automatic mode.
struct StoredCameraControl {
    quint32 id = 0;  // V4L2 control id
    int value = 0;
    bool automatic = false;
};

// Writes stored parameters into an open backend. Automatic modes go first and manual values
// after them, so that an automatic mode switched on cannot take over a value written before it.
// Returns how many the camera took; the labels (or ids) of the ones it refused go to *failed.
int replayControls(CameraControlBackend& backend, const QList<StoredCameraControl>& stored,
                   QStringList* failed);
