#include "app/camera_selection.h"

#include <cmath>

#include "app/platform_ui.h"

int CameraSelection::choose(const QList<CameraRecord>& cameras, const QByteArray& remembered,
                            const QByteArray& stored, const Recogniser& recognised) {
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
