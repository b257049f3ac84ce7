/*
 * Finds the video nodes of a folder that the caller has not listed yet, tries to open each, and
 * keeps those refused for lack of rights.
 */
#include "app/camera_access.h"

#include <QDir>
#include <cerrno>

#include "capture/capture.h"

QList<CameraAccess::Denied> CameraAccess::deniedNodes(const QList<QByteArray>& listed,
                                                      const QString& devFolder) {
    QList<Denied> denied;
    const QDir dev(devFolder);
    // QDir::System is what lets device nodes through, since they are not regular files.
    const QStringList names =
        dev.entryList({QStringLiteral("video*")}, QDir::System | QDir::Files, QDir::Name);
    for (const QString& name : names) {
        const QByteArray node = QFile::encodeName(dev.filePath(name));
        if (listed.contains(node))
            continue;
        const int error = Capture::openError(node);
        if (error == EACCES || error == EPERM)
            denied.append({node, error});
    }
    return denied;
}
