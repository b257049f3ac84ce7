/*
 * Goes over the stored list twice, once for each kind of entry, and carries on after a refusal, so
 * that one control the camera lacks does not cost the user the others.
 */
#include "camera_controls/control_replay.h"

#include "camera_controls/camera_controls_log.h"

int replayControls(CameraControlBackend& backend, const QList<StoredCameraControl>& stored,
                   QStringList* failed) {
    int written = 0;
    for (const bool automaticPass : {true, false}) {
        for (const StoredCameraControl& c : stored) {
            if (c.automatic != automaticPass)
                continue;
            QString label = QStringLiteral("0x%1").arg(c.id, 8, 16, QLatin1Char('0'));
            // Asked again for every entry, since a write just made may change what the backend
            // offers. An id that is not offered keeps its eight-digit hex form as the label.
            const CameraControls offered = backend.controls();
            for (const CameraControl& o : offered)
                if (o.id == c.id)
                    label = o.label;
            QString error;
            if (backend.setControl(c.id, c.value, c.automatic, &error)) {
                ++written;
            } else {
                qCWarning(lcControls).noquote()
                    << "stored control" << QStringLiteral("0x%1").arg(c.id, 8, 16, QLatin1Char('0'))
                    << (c.automatic ? QStringLiteral("automatic") : QString::number(c.value))
                    << "not taken:" << error;
                if (failed)
                    failed->append(label);
            }
        }
    }
    return written;
}
