#pragma once

#include <QByteArray>
#include <QString>

class QCameraDevice;

// Small platform facts the main window relies on: the interface font and the test that tells our
// microscope apart from the other cameras of the computer.
class PlatformUi {
public:
    // The style sheets ask for "Segoe UI"; Linux desktops rarely have it, so let it fall back to
    // DejaVu Sans rather than Qt's own default. Call once, before the first widget.
    static void configureFonts();

    // Qt's own texts (file dialogs, standard buttons) in Russian, like the rest of the interface,
    // whatever the system locale. False, and English texts, when the translation is not
    // installed. Needs the application object; call before the first dialog.
    static bool installQtTranslation();

    // The firm test: the USB identity 055e:a182, found in the id itself or by walking up the
    // device's sysfs chain below `sysfsRoot`.
    static bool isTessaCamera(const QCameraDevice& device);
    static bool isTessaCamera(const QByteArray& id, const QString& sysfsRoot = sysfsRootDefault());

    // The sysfs folder of the USB device a /dev/videoN node belongs to (the first folder up its
    // device chain with both idVendor and idProduct); empty when there is none.
    static QString usbDeviceDir(const QByteArray& id,
                                const QString& sysfsRoot = sysfsRootDefault());

    // The loose test on the camera's description.
    static bool matchesNamePattern(const QString& description);

    static QString sysfsRootDefault() { return QStringLiteral("/sys/class/video4linux/"); }
};
