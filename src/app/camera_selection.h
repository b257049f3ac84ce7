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

    // The same with the stable identities: when nothing was selected before the refill, the
    // camera the stored identity names comes before the stored id (a re-plugged camera may have
    // another node); and the camera the user accepted as the microscope counts as recognised.
    struct Stored {
        QByteArray remembered;
        QString identity;
        QByteArray id;
        QString accepted;
    };
    static int choose(const QList<CameraRecord>& cameras, const Stored& stored,
                      const Recogniser& recognised);

    // The key a mode is stored under, "1280x720@30 Jpeg"; the index in `modes` of a stored key,
    // or -1.
    static QString modeKey(const CameraRecord::Mode& mode);
    static int findMode(const QList<CameraRecord::Mode>& modes, const QString& key);

    // The firm USB test below `sysfsRoot` or the name pattern.
    static bool recognised(const CameraRecord& camera, const QString& sysfsRoot);

    // Entry of the mode list: "1280 × 720 · 30 к/с · Jpeg".
    static QString modeText(const CameraRecord::Mode& mode);

    // Whether any camera has this id; an empty id matches a camera with an empty id.
    static bool contains(const QList<CameraRecord>& cameras, const QByteArray& id);
};
