// Recognition of the microscope on sysfs trees made by the test, and the name pattern.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "app/camera_selection.h"
#include "app/platform_ui.h"

namespace {

void write(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

}  // namespace

class TestRecognition : public QObject {
    Q_OBJECT

private:
    QTemporaryDir tmp;

    QString root() const { return tmp.filePath(QStringLiteral("class/video4linux/")); }

    // A sysfs-like tree: devices/usb1/1-2 (the USB device, with or without identity files),
    // 1-2:1.0 (interface) and video4linux/videoN inside it; class/video4linux/videoN/device links
    // to the interface.
    void makeNode(const QString& node, const QByteArray& vendor, const QByteArray& product,
                  bool usb = true) {
        const QString usbDir = tmp.filePath(QStringLiteral("devices/%1/usb1/1-2").arg(node));
        const QString iface = usbDir + QStringLiteral("/1-2:1.0");
        QDir().mkpath(iface + QStringLiteral("/video4linux/") + node);
        if (usb) {
            write(usbDir + QStringLiteral("/idVendor"), vendor + "\n");
            write(usbDir + QStringLiteral("/idProduct"), product + "\n");
        }
        QDir().mkpath(root() + node);
        QVERIFY(QFile::link(iface, root() + node + QStringLiteral("/device")));
    }

private slots:
    void initTestCase() { QVERIFY(tmp.isValid()); }

    void usbInstancePathInUpperCase() {
        QVERIFY(PlatformUi::isTessaCamera(
            QByteArray("\\\\?\\USB#VID_055E&PID_A182&MI_00#7&1234#{65e8773d}"), root()));
        QVERIFY(
            !PlatformUi::isTessaCamera(QByteArray("\\\\?\\USB#VID_055E&PID_A183&MI_00"), root()));
    }

    void sysfsChain() {
        makeNode(QStringLiteral("video0"), "055e", "a182");
        QVERIFY(PlatformUi::isTessaCamera(QByteArray("/dev/video0"), root()));
    }

    void otherProductStopsTheWalk() {
        // A hub above the camera carries the microscope's identity: the walk must stop at the
        // first directory with both files and say no.
        makeNode(QStringLiteral("video1"), "055e", "a183");
        const QString hub = tmp.filePath(QStringLiteral("devices/video1/usb1"));
        write(hub + QStringLiteral("/idVendor"), "055e\n");
        write(hub + QStringLiteral("/idProduct"), "a182\n");
        QVERIFY(!PlatformUi::isTessaCamera(QByteArray("/dev/video1"), root()));
    }

    void oneFileAloneIsNotTheUsbDevice() {
        // The interface directory has an idVendor of its own but no idProduct: the walk goes on
        // to the USB device above it.
        makeNode(QStringLiteral("video7"), "055e", "a182");
        write(tmp.filePath(QStringLiteral("devices/video7/usb1/1-2/1-2:1.0/idVendor")), "1234\n");
        QVERIFY(PlatformUi::isTessaCamera(QByteArray("/dev/video7"), root()));
    }

    void upperCaseDigitsInSysfsDoNotMatch() {
        makeNode(QStringLiteral("video2"), "055E", "A182");
        QVERIFY(!PlatformUi::isTessaCamera(QByteArray("/dev/video2"), root()));
    }

    void noUsbAncestor() {
        makeNode(QStringLiteral("video3"), {}, {}, false);
        QVERIFY(!PlatformUi::isTessaCamera(QByteArray("/dev/video3"), root()));
    }

    void missingOrForeignIds() {
        QVERIFY(!PlatformUi::isTessaCamera(QByteArray("/dev/video9"), root()));  // no sysfs entry
        QVERIFY(!PlatformUi::isTessaCamera(QByteArray("video0"), root()));       // not a node path
        QVERIFY(!PlatformUi::isTessaCamera(QByteArray(), root()));
    }

    void traversalInTheIdStaysInsideTheRoot() {
        // Only the node's file name goes into the path: this asks for "video5", which has no
        // entry, and never for a directory outside the root.
        makeNode(QStringLiteral("video4"), "055e", "a182");
        QVERIFY(!PlatformUi::isTessaCamera(QByteArray("/dev/video/../../video5"), root()));
    }

    void dotDotAsTheNodeNameIsRefused() {
        // "/dev/video4/.." names ".." as its last part: the walk must not read the folder above
        // the root, where a microscope's device link waits.
        makeNode(QStringLiteral("video8"), "055e", "a182");
        QVERIFY(QFile::link(tmp.filePath(QStringLiteral("devices/video8/usb1/1-2/1-2:1.0")),
                            tmp.filePath(QStringLiteral("class/device"))));
        QVERIFY(!PlatformUi::isTessaCamera(QByteArray("/dev/video4/.."), root()));
        QVERIFY(PlatformUi::usbDeviceDir(QByteArray("/dev/video4/.."), root()).isEmpty());
        QVERIFY(!PlatformUi::usbDeviceDir(QByteArray("/dev/video8"), root()).isEmpty());
    }

    void namePattern_data() {
        QTest::addColumn<QString>("description");
        QTest::addColumn<bool>("recognised");
        QTest::newRow("usb microscope") << "USB Microscope" << true;
        QTest::newRow("russian") << "Микроскоп Тесса" << true;
        QTest::newRow("upper case") << "TESSA camera" << true;
        QTest::newRow("russian upper case") << "МИКРОСКОП" << true;
        QTest::newRow("webcam") << "HD Webcam" << false;
        QTest::newRow("empty") << "" << false;
    }
    void namePattern() {
        QFETCH(QString, description);
        QFETCH(bool, recognised);
        QCOMPARE(PlatformUi::matchesNamePattern(description), recognised);
        QCOMPARE(CameraSelection::recognised({"/dev/video42", description, {}}, root()),
                 recognised);
    }

    void firmTestWithoutName() {
        makeNode(QStringLiteral("video6"), "055e", "a182");
        QVERIFY(CameraSelection::recognised({"/dev/video6", "Generic UVC", {}}, root()));
    }
};

QTEST_GUILESS_MAIN(TestRecognition)
#include "tst_recognition.moc"
