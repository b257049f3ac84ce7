#include "app/platform_ui.h"

#include <QCameraDevice>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QTranslator>

void PlatformUi::configureFonts() {
    QFont::insertSubstitution(QStringLiteral("Segoe UI"), QStringLiteral("DejaVu Sans"));
}

bool PlatformUi::installQtTranslation() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    auto* translator = new QTranslator(app);
    if (!translator->load(QStringLiteral("qtbase_ru"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    return true;
}

bool PlatformUi::isTessaCamera(const QCameraDevice& device) {
    return isTessaCamera(device.id());
}

namespace {

bool readTrimmed(const QString& path, QByteArray* out) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *out = file.readAll().trimmed();
    return true;
}

}  // namespace

bool PlatformUi::isTessaCamera(const QByteArray& id, const QString& sysfsRoot) {
    // Platforms whose camera ids are USB instance paths carry the identity in the id.
    if (id.toLower().contains("vid_055e&pid_a182"))
        return true;
    const QString usb = usbDeviceDir(id, sysfsRoot);
    if (usb.isEmpty())
        return false;
    QByteArray vendor, product;
    readTrimmed(QDir(usb).filePath(QStringLiteral("idVendor")), &vendor);
    readTrimmed(QDir(usb).filePath(QStringLiteral("idProduct")), &product);
    return vendor == "055e" && product == "a182";
}

QString PlatformUi::usbDeviceDir(const QByteArray& id, const QString& sysfsRoot) {
    const QString node = QString::fromUtf8(id);
    if (!node.startsWith(QLatin1String("/dev/video")))
        return {};

    // Only a node's own name goes into the path: an id such as "/dev/video/.." must not lead
    // the walk out of the sysfs root.
    static const QRegularExpression nodeName(
        QRegularExpression::anchoredPattern(QStringLiteral("video[0-9]+")));
    const QString name = QFileInfo(node).fileName();
    if (!nodeName.match(name).hasMatch())
        return {};
    const QString resolved =
        QFileInfo(QDir(sysfsRoot).filePath(name + QStringLiteral("/device"))).canonicalFilePath();
    if (resolved.isEmpty())
        return {};

    // The first directory up the chain that has both identity files is the USB device the video
    // interface belongs to; nothing above it says anything about this camera.
    QDir dir(resolved);
    for (;;) {
        if (dir.isRoot())
            return {};
        QByteArray vendor, product;
        if (readTrimmed(dir.filePath(QStringLiteral("idVendor")), &vendor) &&
            readTrimmed(dir.filePath(QStringLiteral("idProduct")), &product))
            return dir.absolutePath();
        if (!dir.cdUp())
            return {};
    }
}

bool PlatformUi::matchesNamePattern(const QString& description) {
    static const QRegularExpression pattern(QStringLiteral("tessa|тесса|microscope|микроскоп"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern.match(description).hasMatch();
}
