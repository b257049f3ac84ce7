#pragma once

#include <QByteArray>
#include <QCameraDevice>
#include <QList>
#include <QMediaDevices>

#include "virtual_microscope/virtual_microscope_control.h"

// The camera Qt's camera stack lists for a node ("/dev/videoN"); null while it is not listed.
// Other tests' nodes come and go in the same /dev, so the list is searched, never indexed.
inline QCameraDevice listedCamera(const QByteArray& node) {
    const QList<QCameraDevice> cameras = QMediaDevices::videoInputs();
    for (const QCameraDevice& camera : cameras)
        if (camera.id() == node)
            return camera;
    return {};
}

// The virtual microscope of this run, as Qt lists it.
inline QCameraDevice listedMicroscope() {
    return listedCamera(VirtualMicroscopeControl::node());
}
