// The sysfs view of a run (--webcam --usb-serial SN-0042 --usb-port 2-1.3): what a program that
// identifies cameras through /sys finds for the virtual devices, how it follows unplug, plug and
// a change of identity, and that the view stays inside the run's private mount namespace.
#include "virtual_microscope/virtual_microscope_control.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace {

using VM = VirtualMicroscopeControl;

QString minorOf(const QByteArray& node) {
    return QString::fromLatin1(node.mid(int(qstrlen("/dev/video"))));
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QString classEntry(const QByteArray& node) {
    return QStringLiteral("/sys/class/video4linux/video") + minorOf(node);
}

// The USB device the video interface belongs to, as the program finds it.
QString usbDevice(const QByteArray& node) {
    const QString interface =
        QFileInfo(classEntry(node) + QStringLiteral("/device")).canonicalFilePath();
    return interface.isEmpty() ? QString() : QFileInfo(interface).path();
}

}  // namespace

class TstVmSysfs : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(VM::available());
        QVERIFY2(VM::hasSysfs(), "no sysfs view: the launcher needs a private mount namespace");
    }

    void nodeAndUsbChain() {
        const QByteArray node = VM::node();
        const QString n = minorOf(node);
        QCOMPARE(readAll(QStringLiteral("/sys/dev/char/81:%1/uevent").arg(n)),
                 QStringLiteral("MAJOR=81\nMINOR=%1\nDEVNAME=video%1\n").arg(n).toLatin1());
        QCOMPARE(readAll(classEntry(node) + QStringLiteral("/name")),
                 QByteArray("USB Microscope\n"));
        QCOMPARE(readAll(classEntry(node) + QStringLiteral("/dev")),
                 QStringLiteral("81:%1\n").arg(n).toLatin1());
        QCOMPARE(QFileInfo(QStringLiteral("/sys/dev/char/81:") + n).canonicalFilePath(),
                 QFileInfo(classEntry(node)).canonicalFilePath());

        // Port 2-1.3: bus 2, behind the hub on port 1 of the root hub.
        const QString device = usbDevice(node);
        QVERIFY2(device.startsWith(QStringLiteral("/sys/devices/")), qPrintable(device));
        QVERIFY2(device.endsWith(QStringLiteral("/usb2/2-1/2-1.3")), qPrintable(device));
        QCOMPARE(readAll(device + QStringLiteral("/idVendor")), QByteArray("055e\n"));
        QCOMPARE(readAll(device + QStringLiteral("/idProduct")), QByteArray("a182\n"));
        QCOMPARE(readAll(device + QStringLiteral("/serial")), QByteArray("SN-0042\n"));
        QCOMPARE(readAll(device + QStringLiteral("/busnum")), QByteArray("2\n"));
        QCOMPARE(readAll(device + QStringLiteral("/devpath")), QByteArray("1.3\n"));
        const QString hub = QFileInfo(device).path();
        QCOMPARE(readAll(hub + QStringLiteral("/bDeviceClass")), QByteArray("09\n"));
        QVERIFY(readAll(hub + QStringLiteral("/idVendor")) != QByteArray("055e\n"));

        // The webcam, on a port of its own, has a webcam's ids.
        const QString webcam = usbDevice(VM::webcamNode());
        QVERIFY(!webcam.isEmpty());
        QVERIFY(webcam != device);
        QCOMPARE(readAll(webcam + QStringLiteral("/idVendor")), QByteArray("046d\n"));

        // uvcvideo's bus_info names the same port.
        const int fd = ::open(node.constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(fd >= 0);
        v4l2_capability cap = {};
        QCOMPARE(::ioctl(fd, VIDIOC_QUERYCAP, &cap), 0);
        ::close(fd);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(cap.bus_info)),
                 QByteArray("usb-virtual-microscope.0-1.3"));
    }

    void machineEntriesStayVisible() {
        QCOMPARE(readAll(QStringLiteral("/sys/dev/char/1:3/uevent")).contains("DEVNAME=null"),
                 true);
        QVERIFY(QFileInfo::exists(QStringLiteral("/sys/class/mem/null/dev")));
        QVERIFY(QDir(QStringLiteral("/sys/devices/platform"))
                    .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                    .size() > 1);
    }

    void viewIsPrivate() {
        // No mount at or below /sys takes part in a peer group: nothing laid here propagates.
        QFile mountinfo(QStringLiteral("/proc/self/mountinfo"));
        QVERIFY(mountinfo.open(QIODevice::ReadOnly));
        int below = 0;
        for (const QByteArray& line : mountinfo.readAll().split('\n')) {
            const QList<QByteArray> f = line.split(' ');
            if (f.size() < 7 || !(f.at(4) == "/sys" || f.at(4).startsWith("/sys/")))
                continue;
            ++below;
            QVERIFY2(!line.contains(" shared:") && !line.contains(" master:"), line.constData());
        }
        QVERIFY(below >= 4);  // sysfs and the three laid folders at least
        // The launcher, our parent, stayed in the machine's own view: no entry of ours there.
        const QString root = QStringLiteral("/proc/%1/root").arg(::getppid());
        QFile other(QStringLiteral("/proc/%1/ns/mnt").arg(::getppid()));
        if (::access(qPrintable(root + QStringLiteral("/sys")), F_OK) != 0)
            QSKIP("the launcher's view cannot be looked at from here");
        QVERIFY(QFileInfo(QStringLiteral("/proc/self/ns/mnt")).symLinkTarget() !=
                QFileInfo(other.fileName()).symLinkTarget());
        QVERIFY(QFileInfo::exists(root + QStringLiteral("/sys/dev/char/1:3")));
        QVERIFY(!QFileInfo::exists(root + classEntry(VM::node())));
        QVERIFY(
            !QFileInfo::exists(root + QStringLiteral("/sys/dev/char/81:") + minorOf(VM::node())));
        QVERIFY(!QFileInfo::exists(root +
                                   QStringLiteral("/sys/devices/platform/virtual-microscope.0")));
    }

    void entriesFollowUnplugAndPlug() {
        const QByteArray node = VM::node();
        const QString devnum =
            QString::fromLatin1(readAll(usbDevice(node) + QStringLiteral("/devnum")));
        QVERIFY(VM::unplug());
        QVERIFY(!QFileInfo::exists(classEntry(node)));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/sys/dev/char/81:") + minorOf(node)));
        QVERIFY(!QFileInfo::exists(
            QStringLiteral("/sys/devices/platform/virtual-microscope.0/usb2/2-1/2-1.3")));
        QVERIFY(VM::plug());
        QVERIFY(QFileInfo::exists(classEntry(node)));
        // Plugged in again, the device has a new address on its bus.
        QVERIFY(QString::fromLatin1(readAll(usbDevice(node) + QStringLiteral("/devnum"))) !=
                devnum);
    }

    void innerRunLeavesTheEntries() {
        // A launcher started inside this run's command, its device on the same port: it sees its
        // own entries, and when it ends this run's are still there as they were.
        const QByteArray node = VM::node();
        const QString uevent = QStringLiteral("/sys/dev/char/81:%1/uevent").arg(minorOf(node));
        const QByteArray before = readAll(uevent);
        QProcess inner;
        inner.start(QFileInfo(QString::fromLocal8Bit(qgetenv("VIRTUAL_MICROSCOPE_CTL"))).path() +
                        QStringLiteral("/run"),
                    {QStringLiteral("--usb-port"), QStringLiteral("2-1.3"), QStringLiteral("--"),
                     QStringLiteral("sh"), QStringLiteral("-c"),
                     QStringLiteral("cat /sys/class/video4linux/video${VIRTUAL_MICROSCOPE#/dev/"
                                    "video}/device/../serial")});
        QVERIFY(inner.waitForFinished(60000));
        QCOMPARE(inner.exitCode(), 0);
        QCOMPARE(inner.readAllStandardOutput(), QByteArray("VM-MS-0001\n"));
        QCOMPARE(readAll(uevent), before);
        QCOMPARE(readAll(usbDevice(node) + QStringLiteral("/serial")), QByteArray("SN-0042\n"));
    }

    void identityChanges() {
        const QByteArray node = VM::node();
        QVERIFY(VM::setSerial("SN-0043"));
        QCOMPARE(readAll(usbDevice(node) + QStringLiteral("/serial")), QByteArray("SN-0043\n"));
        QVERIFY(VM::setPort("3-2"));
        QVERIFY2(usbDevice(node).endsWith(QStringLiteral("/usb3/3-2")),
                 qPrintable(usbDevice(node)));
        QVERIFY(!QFileInfo::exists(
            QStringLiteral("/sys/devices/platform/virtual-microscope.0/usb2/2-1/2-1.3")));
        QVERIFY(VM::setUsbId("055e:a183"));
        QCOMPARE(readAll(usbDevice(node) + QStringLiteral("/idProduct")), QByteArray("a183\n"));
        // Unplugged, a change waits for the next plug.
        QVERIFY(VM::unplug());
        QVERIFY(VM::setPort("2-1.3"));
        QVERIFY(!QFileInfo::exists(classEntry(node)));
        QVERIFY(VM::plug());
        QVERIFY(usbDevice(node).endsWith(QStringLiteral("/usb2/2-1/2-1.3")));
        QVERIFY(VM::setUsbId("055e:a182"));
        QVERIFY(VM::setSerial("SN-0042"));
        QVERIFY(!VM::setPort("2-0"));
        QVERIFY(!VM::setUsbId("55e:a182"));
    }
};

QTEST_GUILESS_MAIN(TstVmSysfs)
#include "tst_vm_sysfs.moc"
