// What a camera is known by across re-plugs and restarts, and what is remembered per camera:
// identities read from sysfs trees made by the test, the rules over plain records, and the
// stored form of the per-camera settings.
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "app/camera_identity.h"
#include "app/camera_selection.h"
#include "app/settings.h"

namespace {

// Describes a camera as if its USB data had been read already. Vendor and default product are
// fixed, so two records made without a product argument are the same model and differ only in what
// the test passes. An empty serial stands for a camera that reports none.
CameraRecord usb(const char* id, const char* card, const char* serial, const char* port,
                 const char* product = "a182") {
    CameraRecord c;
    c.id = id;
    c.description = QString::fromUtf8(card);
    c.usbVendor = QStringLiteral("055e");
    c.usbProduct = QString::fromLatin1(product);
    c.serial = QString::fromUtf8(serial);
    c.usbPort = QString::fromLatin1(port);
    return c;
}

// Leaves the USB fields empty, which is how key() and find() see a camera without a USB identity
// and fall back to the node path.
CameraRecord plain(const char* id, const char* card) {
    CameraRecord c;
    c.id = id;
    c.description = QString::fromUtf8(card);
    return c;
}

// Creates the missing parent folders first. The file is closed on return, so the text is on disk
// before readUsb() looks for it. A failed QVERIFY leaves only this helper: the test is marked
// failed but its caller runs on.
void write(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// A recogniser that accepts no camera, so that an index chosen in selectionByIdentity() can come
// only from the stored values.
bool never(const CameraRecord&) {
    return false;
}

}  // namespace

class TestCameraIdentity : public QObject {
    Q_OBJECT

private slots:
    // Builds the layout readUsb() walks: class/video4linux/video0/device links to the interface
    // folder devices/usb1/1-2.3/1-2.3:1.0, and the vendor, product and serial files lie one level
    // above it, in the folder named after the port.
    void readFromSysfs() {
        QTemporaryDir tmp;
        // Ends with a slash because node names are appended to it directly, here and in the root
        // handed to readUsb().
        const QString root = tmp.filePath(QStringLiteral("class/video4linux/"));
        auto node = [&](const QString& name, const QString& port, const QByteArray& serial) {
            const QString device = tmp.filePath(QStringLiteral("devices/usb1/") + port);
            write(device + QStringLiteral("/idVendor"), "055e\n");
            write(device + QStringLiteral("/idProduct"), "a182\n");
            // A camera without a serial gets no file at all, not an empty one; readUsb() must
            // still succeed for it.
            if (!serial.isEmpty())
                write(device + QStringLiteral("/serial"), serial + "\n");
            const QString iface = device + QLatin1Char('/') + port + QStringLiteral(":1.0");
            QDir().mkpath(iface);
            QDir().mkpath(root + name);
            // The first argument is the target and the second the link. Both folders are made just
            // before, as link() does not create the parents of the link.
            QVERIFY(QFile::link(iface, root + name + QStringLiteral("/device")));
        };
        node(QStringLiteral("video0"), QStringLiteral("1-2.3"), "SN 42");
        node(QStringLiteral("video2"), QStringLiteral("1-4"), {});

        // Both cameras have the same name, vendor and product, so only serial and port can show
        // that each node led to its own device. The line end in the files must be dropped while
        // the space inside "SN 42" stays.
        CameraRecord a = plain("/dev/video0", "USB Microscope");
        QVERIFY(CameraIdentity::readUsb(root, &a));
        QCOMPARE(a.usbVendor, QStringLiteral("055e"));
        QCOMPARE(a.usbProduct, QStringLiteral("a182"));
        QCOMPARE(a.serial, QStringLiteral("SN 42"));
        QCOMPARE(a.usbPort, QStringLiteral("1-2.3"));
        CameraRecord b = plain("/dev/video2", "USB Microscope");
        QVERIFY(CameraIdentity::readUsb(root, &b));
        QCOMPARE(b.serial, QString());
        QCOMPARE(b.usbPort, QStringLiteral("1-4"));

        // A node with no entry in the tree gives false and leaves the vendor empty, so the record
        // still counts as one without a USB identity.
        CameraRecord absent = plain("/dev/video5", "HD Webcam");
        QVERIFY(!CameraIdentity::readUsb(root, &absent));
        QVERIFY(absent.usbVendor.isEmpty());
        // The entry video0 exists, yet an id that continues past the node name must be refused and
        // not resolved as a path.
        CameraRecord odd = plain("/dev/video0/..", "x");
        QVERIFY(!CameraIdentity::readUsb(root, &odd));
    }

    void keys() {
        const CameraRecord withSerial = usb("/dev/video0", "USB Microscope", "SN1", "1-2");
        const CameraRecord twinA = usb("/dev/video2", "USB Microscope", "", "1-3");
        const CameraRecord twinB = usb("/dev/video4", "USB Microscope", "", "1-4");
        const CameraRecord webcam = plain("/dev/video6", "HD Webcam");

        // A serial tells the camera apart wherever it is plugged in; the node never counts.
        QCOMPARE(CameraIdentity::key({withSerial}, 0),
                 QStringLiteral("usb:055e:a182:SN1:USB Microscope"));
        // Only the node and the port change, as after plugging the camera in elsewhere, and the
        // key must stay equal.
        CameraRecord moved = withSerial;
        moved.id = "/dev/video9";
        moved.usbPort = QStringLiteral("3-1");
        QCOMPARE(CameraIdentity::key({moved}, 0), CameraIdentity::key({withSerial}, 0));

        // Without a serial the port is added only where a twin is present.
        QCOMPARE(CameraIdentity::key({twinA}, 0), QStringLiteral("usb:055e:a182::USB Microscope"));
        // Twins agree in vendor, product and name and have no serial. Each then gets its own port
        // as a suffix, so the key depends on the whole list and not on the one record.
        QCOMPARE(CameraIdentity::key({twinA, twinB}, 0),
                 QStringLiteral("usb:055e:a182::USB Microscope@1-3"));
        QCOMPARE(CameraIdentity::key({twinA, twinB}, 1),
                 QStringLiteral("usb:055e:a182::USB Microscope@1-4"));
        // The same model with a serial is no twin: it is already told apart, so the camera without
        // one keeps its short key.
        QCOMPARE(CameraIdentity::key({twinA, withSerial}, 0),
                 QStringLiteral("usb:055e:a182::USB Microscope"));

        // No USB identity: the node path is all there is.
        QCOMPARE(CameraIdentity::key({webcam}, 0), QStringLiteral("node:/dev/video6"));
        // An index past the end of the list gives an empty key instead of reading beyond it.
        QCOMPARE(CameraIdentity::key({webcam}, 3), QString());

        // Separators inside a name cannot make two cameras share a key.
        const CameraRecord colon = usb("/dev/video0", "A:B", "", "1-2");
        const CameraRecord serialColon = usb("/dev/video0", "B", "A", "1-2");
        QVERIFY(CameraIdentity::key({colon}, 0) != CameraIdentity::key({serialColon}, 0));
    }

    // Each row gives the cameras present, the stored key and the index find() must return, with -1
    // for no match.
    void find_data() {
        QTest::addColumn<QList<CameraRecord>>("cameras");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("expected");
        const CameraRecord twinA = usb("/dev/video2", "USB Microscope", "", "1-3");
        const CameraRecord twinB = usb("/dev/video4", "USB Microscope", "", "1-4");
        const CameraRecord other = usb("/dev/video6", "USB Microscope", "", "1-5", "a183");
        const QString base = QStringLiteral("usb:055e:a182::USB Microscope");
        // The first camera has product a183 and is passed over; the second fits the key at index 1
        // although node and port are new.
        QTest::newRow("re-plugged into another port, another node")
            << QList<CameraRecord>{other, usb("/dev/video9", "USB Microscope", "", "2-1")} << base
            << 1;
        // Two cameras fit the base key, and the suffix decides: 1-4 is the port of the second.
        QTest::newRow("twin on the stored port")
            << QList<CameraRecord>{twinA, twinB} << base + QStringLiteral("@1-4") << 1;
        // Port 1-3 is gone, but just one camera fits the rest of the key, so the port is
        // disregarded. The a183 camera does not count as a second candidate.
        QTest::newRow("stored with a port, now alone on another")
            << QList<CameraRecord>{other, twinB} << base + QStringLiteral("@1-3") << 1;
        // With no port stored there is nothing to choose between the twins by, and the first in
        // list order is taken, here the one on port 1-4.
        QTest::newRow("stored alone, a twin joined")
            << QList<CameraRecord>{twinB, twinA} << base << 0;
        QTest::newRow("another product is another camera")
            << QList<CameraRecord>{other} << base << -1;
        QTest::newRow("node fallback") << QList<CameraRecord>{plain("/dev/video6", "HD Webcam")}
                                       << QStringLiteral("node:/dev/video6") << 0;
        // An empty key must not match, even when a single camera is present.
        QTest::newRow("nothing stored") << QList<CameraRecord>{twinA} << QString() << -1;
    }
    void find() {
        QFETCH(QList<CameraRecord>, cameras);
        QFETCH(QString, stored);
        QFETCH(int, expected);
        QCOMPARE(CameraIdentity::find(cameras, stored), expected);
    }

    // The values of S are, in order, the entry selected before the refill, the identity key, the
    // stored node id and the key of an accepted camera. Each check fills only those it is about.
    void selectionByIdentity() {
        const CameraRecord webcam = plain("/dev/video0", "HD Webcam");
        const CameraRecord scope = usb("/dev/video5", "Generic UVC", "SN1", "2-1");
        const QString scopeKey = CameraIdentity::key({scope}, 0);
        using S = CameraSelection::Stored;
        // A stored id of the old node no longer matches; the identity still finds the camera.
        QCOMPARE(
            CameraSelection::choose({webcam, scope}, S{{}, scopeKey, "/dev/video2", {}}, never), 1);
        // The entry selected before the refill comes first.
        QCOMPARE(
            CameraSelection::choose({webcam, scope}, S{"/dev/video0", scopeKey, {}, {}}, never), 0);
        // An accepted camera counts as the microscope; without it nothing is chosen.
        QCOMPARE(CameraSelection::choose({scope, webcam},
                                         S{{}, {}, {}, QStringLiteral("node:/dev/video0")}, never),
                 1);
        // Nothing stored and nothing recognised: no camera is opened by mere position in the list.
        QCOMPARE(CameraSelection::choose({scope, webcam}, S{}, never), -1);
    }

    // The first and last modes differ only in pixel format, so the format has to be part of the
    // key for findMode() to return 2 and not 0.
    void modeKeys() {
        const QList<CameraRecord::Mode> modes{
            {QSize(1280, 720), 30, QVideoFrameFormat::Format_Jpeg},
            {QSize(1920, 1080), 29.97f, QVideoFrameFormat::Format_Jpeg},
            {QSize(1280, 720), 30, QVideoFrameFormat::Format_YUYV}};
        QCOMPARE(CameraSelection::modeKey(modes.at(0)), QStringLiteral("1280x720@30 Jpeg"));
        QCOMPARE(CameraSelection::findMode(modes, QStringLiteral("1280x720@30 YUYV")), 2);
        // A fractional rate must survive the round trip through its own key.
        QCOMPARE(CameraSelection::findMode(modes, CameraSelection::modeKey(modes.at(1))), 1);
        // There is no nearest match: a rate the camera does not offer gives -1.
        QCOMPARE(CameraSelection::findMode(modes, QStringLiteral("1280x720@15 Jpeg")), -1);
        QCOMPARE(CameraSelection::findMode(modes, QString()), -1);
    }

    void perCameraSettings() {
        // Clearing before the test matters as well as after it: a failed check returns at once and
        // skips the clearing at the end.
        QSettings raw(QStringLiteral("Bravik"), QStringLiteral("LabTessa"));
        raw.clear();
        Settings settings;
        const QString a = QStringLiteral("usb:055e:a182::USB Microscope@1-2");
        // This key contains slashes, which QSettings takes as group separators; the values of the
        // two cameras must stay apart all the same.
        const QString b = QStringLiteral("node:/dev/video0");
        QCOMPARE(settings.cameraMode(a), QString());
        QVERIFY(settings.cameraControls(a).isEmpty());

        settings.setCameraMode(a, QStringLiteral("1280x720@30 Jpeg"));
        settings.setCameraControl(a, {0x0098091a, 3200, false});
        settings.setCameraControl(a, {0x009a0902, 0, true});
        settings.setCameraControl(a, {0x0098091a, 3300, false});  // replaces the first
        settings.setCameraMode(b, QStringLiteral("640x480@30 YUYV"));
        QCOMPARE(settings.cameraMode(a), QStringLiteral("1280x720@30 Jpeg"));
        QCOMPARE(settings.cameraMode(b), QStringLiteral("640x480@30 YUYV"));
        const QList<Settings::StoredControl> stored = settings.cameraControls(a);
        QCOMPARE(stored.size(), 2);
        // The order of the stored controls is not part of the contract, so each is checked by its
        // id.
        for (const Settings::StoredControl& c : stored) {
            if (c.id == 0x0098091a)
                QVERIFY(!c.automatic && c.value == 3300);
            else
                QVERIFY(c.id == 0x009a0902 && c.automatic);
        }
        QVERIFY(settings.cameraControls(b).isEmpty());

        // Controls and mode are forgotten separately: clearing the first must leave the second.
        settings.clearCameraControls(a);
        QVERIFY(settings.cameraControls(a).isEmpty());
        QCOMPARE(settings.cameraMode(a), QStringLiteral("1280x720@30 Jpeg"));
        settings.setCameraMode(a, QString());  // the automatic choice is stored as nothing
        QCOMPARE(settings.cameraMode(a), QString());
        raw.clear();
    }

    // A relative folder is resolved against the home folder, not the working directory, and an
    // absolute one is returned unchanged. A value set through raw is seen at once by a new
    // Settings, since QSettings objects on the same store share their data within a process.
    void relativePhotoFolderIsTakenFromHome() {
        QSettings raw(QStringLiteral("Bravik"), QStringLiteral("LabTessa"));
        raw.clear();
        raw.setValue(QStringLiteral("photoDir"), QStringLiteral("Снимки/микро"));
        QCOMPARE(Settings().photoDir(), QDir::home().filePath(QStringLiteral("Снимки/микро")));
        raw.setValue(QStringLiteral("photoDir"), QStringLiteral("/srv/фото"));
        QCOMPARE(Settings().photoDir(), QStringLiteral("/srv/фото"));
        raw.clear();
    }
};

// Files, settings and plain records need no display, so a core application is enough. The moc file
// is included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestCameraIdentity)
#include "tst_camera_identity.moc"
