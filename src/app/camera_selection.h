#pragma once

#include <functional>

#include "app/camera_record.h"

// The rules of the camera list, over plain records.
class CameraSelection {
public:
    using Recogniser = std::function<bool(const CameraRecord&)>;

    // Index to select after a refill: the camera whose id is `remembered` (the entry selected
    // before the refill) or, when that is empty, `stored` (the settings); failing that, the first
    // recognised microscope; -1 when there is none.
    static int choose(const QList<CameraRecord>& cameras, const QByteArray& remembered,
                      const QByteArray& stored, const Recogniser& recognised);

    // The firm USB test below `sysfsRoot` or the name pattern.
    static bool recognised(const CameraRecord& camera, const QString& sysfsRoot);

    // Entry of the mode list: "1280 × 720 · 30 к/с · Jpeg".
    static QString modeText(const CameraRecord::Mode& mode);

    // Whether any camera has this id; an empty id matches a camera with an empty id.
    static bool contains(const QList<CameraRecord>& cameras, const QByteArray& id);
};
