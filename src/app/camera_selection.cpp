/*
 * Decides which camera and which mode of a list to take, and makes the texts modes are stored and
 * shown under. The overload with stored identities first tries the identity, then passes the ids
 * on to the simpler overload, adding the accepted camera to what counts as recognised. An index of
 * -1 means that nothing suits.
 */
#include "app/camera_selection.h"

#include <cmath>

#include "app/camera_identity.h"
#include "app/platform_ui.h"

int CameraSelection::choose(const QList<CameraRecord>& cameras, const QByteArray& remembered,
                            const QByteArray& stored, const Recogniser& recognised) {
    // A remembered id hides the stored one even when its camera is gone; the choice then goes
    // straight to the first recognised camera.
    const QByteArray wanted = remembered.isEmpty() ? stored : remembered;
    if (!wanted.isEmpty()) {
        for (int i = 0; i < cameras.size(); ++i)
            if (cameras.at(i).id == wanted)
                return i;
    }
    for (int i = 0; i < cameras.size(); ++i)
        if (recognised && recognised(cameras.at(i)))
            return i;
    return -1;
}

int CameraSelection::choose(const QList<CameraRecord>& cameras, const Stored& stored,
                            const Recogniser& recognised) {
    // With an entry selected before the refill the stored identity is not consulted, so a refill
    // does not move the user to another camera.
    if (stored.remembered.isEmpty()) {
        const int known = CameraIdentity::find(cameras, stored.identity);
        if (known >= 0)
            return known;
    }
    const int accepted = CameraIdentity::find(cameras, stored.accepted);
    return choose(cameras, stored.remembered, stored.id, [&](const CameraRecord& camera) {
        return (accepted >= 0 && camera.id == cameras.at(accepted).id) ||
               (recognised && recognised(camera));
    });
}

QString CameraSelection::modeKey(const CameraRecord::Mode& mode) {
    return QStringLiteral("%1x%2@%3 %4")
        .arg(mode.size.width())
        .arg(mode.size.height())
        .arg(QString::number(double(mode.maxFps), 'g', 6),
             QVideoFrameFormat::pixelFormatToString(mode.pixelFormat));
}

int CameraSelection::findMode(const QList<CameraRecord::Mode>& modes, const QString& key) {
    if (key.isEmpty())
        return -1;
    for (int i = 0; i < modes.size(); ++i)
        if (modeKey(modes.at(i)) == key)
            return i;
    return -1;
}

bool CameraSelection::recognised(const CameraRecord& camera, const QString& sysfsRoot) {
    return PlatformUi::isTessaCamera(camera.id, sysfsRoot) ||
           PlatformUi::matchesNamePattern(camera.description);
}

QString CameraSelection::modeText(const CameraRecord::Mode& mode) {
    return QStringLiteral("%1 × %2 · %3 к/с · %4")
        .arg(mode.size.width())
        .arg(mode.size.height())
        .arg(static_cast<long long>(std::lround(mode.maxFps)))
        .arg(QVideoFrameFormat::pixelFormatToString(mode.pixelFormat));
}

bool CameraSelection::contains(const QList<CameraRecord>& cameras, const QByteArray& id) {
    for (const CameraRecord& camera : cameras)
        if (camera.id == id)
            return true;
    return false;
}
