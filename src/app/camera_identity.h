#pragma once

#include <QList>
#include <QString>

#include "app/camera_record.h"

class Settings;

// What a camera is known by across re-plugs and restarts: its USB vendor and product, its serial
// where it has one, and its card name. Two identical cameras without a serial are told apart by
// the USB port they hang on; a camera with no USB identity at all falls back to its node path.
// The stored per-camera settings (mode, image parameters, the user's choice) are keyed by it.
class CameraIdentity {
public:
    // Fills the USB fields of `camera` from sysfs below `sysfsRoot`; false when the camera has no
    // USB device there (the fields are then left empty).
    static bool readUsb(const QString& sysfsRoot, CameraRecord* camera);

    // The key of cameras[index] among the cameras present now.
    static QString key(const QList<CameraRecord>& cameras, int index);
    // The same, knowing what is stored: a camera left alone of its kind by its twin keeps the
    // key it had beside it (its port) when something is stored under that key, so the twin's
    // leaving does not take its mode and image parameters away.
    static QString key(const QList<CameraRecord>& cameras, int index, const Settings& stored);

    // The camera a stored key names: the one with exactly that key, else one of the same kind
    // (vendor, product, serial, card), preferring the stored port; -1 when none.
    static int find(const QList<CameraRecord>& cameras, const QString& stored);

private:
    static QString baseKey(const CameraRecord& camera);
    static QString portKey(const CameraRecord& camera);
};
