/*
 * Builds the text keys that per-camera settings are stored under, and turns a stored key back into
 * an index in the current list. The keys come from the USB fields of a record, so readUsb has to
 * fill them first. The base key describes a kind of camera; the port follows after '@' when
 * another camera present has the same base key, and find splits a stored key at that sign again.
 */
#include "app/camera_identity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/platform_ui.h"
#include "app/settings.h"

namespace {

QString readTrimmed(const QDir& dir, const QString& name) {
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A sysfs value ends in a newline, which the trimming removes. A file that cannot be opened
    // gives an empty text as well, so a camera without a serial is no error.
    return QString::fromUtf8(file.read(256)).trimmed();
}

// The separators of a key never appear inside a part, whatever a card name or serial holds.
QString part(const QString& text) {
    QString out = text.trimmed();
    // The percent sign goes first, otherwise the ones added below would be escaped again: "a:b"
    // has to become "a%3Ab", not "a%253Ab".
    out.replace(QLatin1Char('%'), QLatin1String("%25"));
    out.replace(QLatin1Char(':'), QLatin1String("%3A"));
    out.replace(QLatin1Char('@'), QLatin1String("%40"));
    return out;
}

}  // namespace

bool CameraIdentity::readUsb(const QString& sysfsRoot, CameraRecord* camera) {
    const QString usb = PlatformUi::usbDeviceDir(camera->id, sysfsRoot);
    if (usb.isEmpty())
        return false;
    const QDir dir(usb);
    camera->usbVendor = readTrimmed(dir, QStringLiteral("idVendor"));
    camera->usbProduct = readTrimmed(dir, QStringLiteral("idProduct"));
    camera->serial = readTrimmed(dir, QStringLiteral("serial"));
    // The folder of a USB device is named by its bus and port path, "1-2" or "1-2.3".
    camera->usbPort = QFileInfo(usb).fileName();
    return true;
}

QString CameraIdentity::baseKey(const CameraRecord& camera) {
    if (camera.usbVendor.isEmpty())
        return QStringLiteral("node:") + part(QString::fromUtf8(camera.id));
    // All four parts go into one arg call, which replaces the markers in a single pass. With
    // chained calls the "%3" of an escaped "%3A" would be taken for a marker.
    return QStringLiteral("usb:%1:%2:%3:%4")
        .arg(part(camera.usbVendor), part(camera.usbProduct), part(camera.serial),
             part(camera.description));
}

QString CameraIdentity::key(const QList<CameraRecord>& cameras, int index) {
    if (index < 0 || index >= cameras.size())
        return {};
    const CameraRecord& camera = cameras.at(index);
    const QString base = baseKey(camera);
    if (camera.usbVendor.isEmpty())
        return base;
    // Both twins get their port, so a key depends on which other cameras are present and changes
    // when a twin comes or goes.
    for (int i = 0; i < cameras.size(); ++i)
        if (i != index && baseKey(cameras.at(i)) == base)
            return portKey(camera);
    return base;
}

QString CameraIdentity::key(const QList<CameraRecord>& cameras, int index, const Settings& stored) {
    const QString plain = key(cameras, index);
    if (plain.isEmpty() || plain.contains(QLatin1Char('@')) ||
        cameras.at(index).usbVendor.isEmpty())
        return plain;
    const QString onPort = portKey(cameras.at(index));
    return stored.cameraMode(onPort).isEmpty() && stored.cameraControls(onPort).isEmpty() ? plain
                                                                                          : onPort;
}

QString CameraIdentity::portKey(const CameraRecord& camera) {
    return baseKey(camera) + QLatin1Char('@') + part(camera.usbPort);
}

int CameraIdentity::find(const QList<CameraRecord>& cameras, const QString& stored) {
    if (stored.isEmpty())
        return -1;
    for (int i = 0; i < cameras.size(); ++i)
        if (key(cameras, i) == stored)
            return i;
    // The same kind of camera, now alone or joined by a twin: the one on the stored port if it
    // is still there, else the first of its kind.
    const int at = stored.lastIndexOf(QLatin1Char('@'));
    // An '@' inside a name or serial is escaped in the key, so the last one found here starts the
    // port.
    const QString base = at < 0 ? stored : stored.left(at);
    const QString port = at < 0 ? QString() : stored.mid(at + 1);
    int first = -1;
    for (int i = 0; i < cameras.size(); ++i) {
        if (baseKey(cameras.at(i)) != base)
            continue;
        // The port in the stored key is already escaped, so the camera's port goes through part()
        // before the comparison.
        if (!port.isEmpty() && part(cameras.at(i).usbPort) == port)
            return i;
        if (first < 0)
            first = i;
    }
    return first;
}
