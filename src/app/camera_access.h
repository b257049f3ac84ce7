#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Camera nodes that exist but that the user may not open. Qt lists only the cameras it can open,
// so a microscope the user has no right to (a user outside the `video` group, the usual case on
// Linux) would otherwise be invisible.
class CameraAccess {
public:
    struct Denied {
        QByteArray node;
        int error = 0;  // errno of the refused open: EACCES or EPERM
    };

    // The video nodes in `devFolder` that are not among `listed` and refuse to open for lack of
    // rights. Nodes that refuse for any other reason (another program's, a vanished device) are
    // left out.
    static QList<Denied> deniedNodes(const QList<QByteArray>& listed,
                                     const QString& devFolder = QStringLiteral("/dev"));
};
