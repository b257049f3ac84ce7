/*
 * Checks NativeCameraControls against a virtual video device. The cases open the backend on the
 * node, then list, set or refresh its controls, and compare what it reports with two independent
 * witnesses: a second descriptor that reads the device, and an ioctl spy that records control
 * writes and can inject faults. Device and spy are shared between cases, so both are reset before
 * each one, and plugging and access are restored after it. One case also streams frames to see a
 * write change the picture.
 */
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>

#include "camera_controls/native_camera_controls.h"
#include "ioctl_spy.h"
#include "support/log_capture.h"
#include "virtual_microscope/virtual_microscope_control.h"

using P = CameraProperty;
using VM = VirtualMicroscopeControl;

namespace {

// Expected for an id turned down by its form alone, before anything is opened.
const QString refusedText = QStringLiteral("Подключите USB-микроскоп и начните просмотр.");
const QString goneText =
    QStringLiteral("Микроскоп отключён. Подключите его и начните просмотр снова.");

// A descriptor of the test's own on the device, to see what the camera really holds.
class Probe {
public:
    // A failed open leaves -1 here; the ioctl calls below then fail too, so value() gives its
    // sentinel and menuEntry() gives false.
    Probe() : fd(::open(VM::node().constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) {}
    ~Probe() {
        if (fd >= 0)
            ::close(fd);
    }
    bool ok() const { return fd >= 0; }
    // The sentinel -99999 stands for a failed read and lies outside the values the cases expect,
    // so a failure cannot pass for a real reading.
    int value(quint32 id) const {
        v4l2_control c{};
        c.id = id;
        return ::ioctl(fd, VIDIOC_G_CTRL, &c) == 0 ? c.value : -99999;
    }
    // Type 0 marks a failed query, since V4L2 numbers its control types from 1.
    v4l2_queryctrl query(quint32 id) const {
        v4l2_queryctrl q{};
        q.id = id;
        if (::ioctl(fd, VIDIOC_QUERYCTRL, &q) != 0)
            q.type = 0;
        return q;
    }
    // The query fails for an index the driver skips, so this also finds holes in the middle of a
    // menu, not just its end.
    bool menuEntry(quint32 id, quint32 index) const {
        v4l2_querymenu m{};
        m.id = id;
        m.index = index;
        return ::ioctl(fd, VIDIOC_QUERYMENU, &m) == 0;
    }

    const int fd;
};

// The live picture, streamed through a descriptor of its own like the capture session does.
class Stream {
public:
    // Failed checks leave a case early, so the destructor is what guarantees that mappings and
    // descriptor are given back.
    ~Stream() { stop(); }
    // Each step may fail and return false halfway. The descriptor and the buffers mapped so far
    // stay in the members, and stop() releases exactly those.
    bool start() {
        fd = ::open(VM::node().constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        format.fmt.pix.width = 640;
        format.fmt.pix.height = 480;
        // Must stay a JPEG format, because next() decodes each buffer as one.
        format.fmt.pix.pixelformat = V4L2_PIX_FMT_MJPEG;
        v4l2_requestbuffers request{};
        // Four is only a request: the driver writes the number it granted back into this field,
        // and the loop below runs to that number.
        request.count = 4;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        // The format goes first because the size of the buffers depends on it.
        if (::ioctl(fd, VIDIOC_S_FMT, &format) != 0 || ::ioctl(fd, VIDIOC_REQBUFS, &request) != 0)
            return false;
        for (quint32 i = 0; i < request.count; ++i) {
            v4l2_buffer b{};
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            b.index = i;
            if (::ioctl(fd, VIDIOC_QUERYBUF, &b) != 0)
                return false;
            void* p = ::mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, b.m.offset);
            if (p == MAP_FAILED)
                return false;
            // Buffers are appended in index order, so the list position equals the driver's buffer
            // index; next() relies on this to find the data of a dequeued buffer.
            buffers.append({p, b.length});
            // The driver fills only buffers that are queued, so each one is handed over before
            // streaming starts.
            if (::ioctl(fd, VIDIOC_QBUF, &b) != 0)
                return false;
        }
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        return ::ioctl(fd, VIDIOC_STREAMON, &type) == 0;
    }
    // Waits up to three seconds for a frame. A timeout, a failed dequeue or data that does not
    // decode all give a null image.
    QImage next() {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 3000) != 1)
            return {};
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        if (::ioctl(fd, VIDIOC_DQBUF, &b) != 0)
            return {};
        const auto* data = static_cast<const uchar*>(buffers[int(b.index)].first);
        // Decoding produces an image with pixels of its own, so the buffer can go back to the
        // driver right after. Only bytesused bytes belong to the frame; the mapping may be longer.
        QImage image = QImage::fromData(data, int(b.bytesused), "JPEG");
        ::ioctl(fd, VIDIOC_QBUF, &b);
        return image;
    }
    // Mean grey level of the picture a few frames on, so frames made before a change are gone.
    double brightnessSoon() {
        QImage image;
        for (int i = 0; i < 4; ++i)
            image = next();
        // A mean grey level lies between 0 and 255, so -1 cannot be mistaken for a very dark
        // picture.
        if (image.isNull())
            return -1;
        // Shrinking to 64 by 48 leaves 3072 pixels to add up, and the grey format has one byte per
        // pixel, which lets the loop index a scan line by x.
        const QImage small = image.scaled(64, 48).convertToFormat(QImage::Format_Grayscale8);
        double sum = 0;
        for (int y = 0; y < small.height(); ++y)
            for (int x = 0; x < small.width(); ++x)
                sum += small.constScanLine(y)[x];
        return sum / (small.width() * small.height());
    }
    // Can be called at any stage: without a descriptor it returns at once, and after a partial
    // start it unmaps only what was mapped. Streaming stops before the unmapping, so the driver is
    // done with the buffers by then.
    void stop() {
        if (fd < 0)
            return;
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        ::ioctl(fd, VIDIOC_STREAMOFF, &type);
        for (const auto& b : buffers)
            ::munmap(b.first, b.second);
        buffers.clear();
        ::close(fd);
        // Marks the stream as stopped, so the destructor does not close the same number a second
        // time.
        fd = -1;
    }

private:
    int fd = -1;
    // Address and length of each mapping; munmap needs both.
    QList<QPair<void*, size_t>> buffers;
};

// The result points into the list's own storage and is null when the property is missing. Read
// what you need from it before a later open, set or refresh can replace that storage.
const CameraControl* find(const CameraControls& list, P property) {
    for (const CameraControl& c : list)
        if (c.property == property)
            return &c;
    return nullptr;
}

}  // namespace

// Each case builds its own backend, so no descriptor or control list carries over from one to the
// next. Only the device and the spy outlive a case, and init() and cleanup() bring those back to a
// known state.
class TestNativeCameraControls : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void refusedIds_data();
    void refusedIds();
    void nodeWithoutVideoCapture();
    void cameraWithoutUsableControls();
    void noWayOutLeavesTheDescriptorOpen();
    void rangesAndDefaultsReadBack();
    void automaticExposureIsStillOffered();
    void manualExposureSwitchesTheMenuFirst();
    void failedManualWriteRestoresTheMenu();
    void automaticWhenAlreadyAutomaticWritesNothing();
    void refusedValuesAreNotWritten();
    void powerLineFrequencyAndFurtherControls();
    void interruptedCallsAreRepeated();
    void unplugReportsTheDisconnection();
    void noPermission();
    void writesChangeTheStreamedPicture();
    void developerLogCarriesTheTechnicalDetail();
};

void TestNativeCameraControls::initTestCase() {
    // When this check fails, Qt Test runs none of the cases, so a missing virtual device gives one
    // clear message instead of many failures.
    QVERIFY2(VM::available(), "run under tools/virtual-microscope/run");
}

void TestNativeCameraControls::init() {
    // Drops both the recorded writes and any injected fault or added control of the previous case.
    ioctl_spy_reset();
    QVERIFY(VM::resetControls());
}

void TestNativeCameraControls::cleanup() {
    // A failed check must not leave the device unplugged or locked for the cases after it.
    VM::plug();
    VM::setDenied(false);
}

// Each row is an id that must be refused. Several begin with the real node path, so a check of the
// prefix alone would let them through.
void TestNativeCameraControls::refusedIds_data() {
    QTest::addColumn<QByteArray>("id");
    const QByteArray node = VM::node();
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("prefix without number") << QByteArrayLiteral("/dev/video");
    QTest::newRow("bare name") << QByteArrayLiteral("video0");
    QTest::newRow("trailing blank") << node + ' ';
    QTest::newRow("trailing newline") << node + '\n';
    // The explicit length keeps the zero byte; built from a plain C string the array would end
    // before it. Passed on as a C string, such an id would open the real node.
    QTest::newRow("NUL byte") << node + QByteArray("\0x", 2);
    QTest::newRow("NUL byte at the end") << node + QByteArray(1, '\0');
    // Dropping the five characters of "/dev/" leaves the bare name, so "/dev/video0" becomes
    // "/dev/video0/../video0".
    QTest::newRow("below the node") << node + "/../" + node.mid(5);
}

void TestNativeCameraControls::refusedIds() {
    QFETCH(QByteArray, id);
    // "video0" exists here as a file: opening it would have given a different message.
    QTemporaryDir dir;
    QVERIFY(QFile(dir.filePath(QStringLiteral("video0"))).open(QIODevice::WriteOnly));
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));

    NativeCameraControls backend;
    QString error;
    const bool opened = backend.open(id, &error);
    // Restored before the checks, because a failing check returns at once and would leave the
    // process in a directory that is about to be deleted.
    QDir::setCurrent(previous);
    QVERIFY(!opened);
    QCOMPARE(error, refusedText);
    QVERIFY(backend.controls().isEmpty());
    QVERIFY(!backend.refresh(&error));  // nothing is held open either
}

void TestNativeCameraControls::nodeWithoutVideoCapture() {
    // Hides both the single-planar and the multi-planar capture bit; either one left standing
    // could still mark the node as a camera.
    ioctl_spy_clear_caps(V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE);
    NativeCameraControls backend;
    QString error;
    QVERIFY(!backend.open(VM::node(), &error));
    QCOMPARE(error, QStringLiteral("Устройство не предоставляет изображение камеры."));
    QVERIFY(backend.controls().isEmpty());
    QString after = QStringLiteral("unchanged");
    QVERIFY(!backend.set(P::Brightness, 0, false, &after));  // closed: nothing to write to
    QCOMPARE(ioctl_spy_count(), 0);
}

void TestNativeCameraControls::cameraWithoutUsableControls() {
    ioctl_spy_spoil_controls(1);
    NativeCameraControls backend;
    QString error;
    QVERIFY(!backend.open(VM::node(), &error));
    QCOMPARE(
        error,
        QStringLiteral("Камера недоступна или не предоставляет настройки изображения через V4L2."));
    // The controls are healthy again before the refresh, so its failure can only mean that no
    // device is held.
    ioctl_spy_spoil_controls(0);
    QVERIFY(!backend.refresh(&error));  // the failed open did not keep the device
}

// Counts the open descriptors of the process around each way an open can end: no capture
// capability, no usable controls, opening twice, close() and destruction.
void TestNativeCameraControls::noWayOutLeavesTheDescriptorOpen() {
    // The listing's own descriptor is part of every count and so cancels out in the comparisons.
    // The System filter is needed because entries for sockets and pipes are links to names that do
    // not exist as files.
    auto openDescriptors = [] {
        return QDir(QStringLiteral("/proc/self/fd"))
            .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
            .size();
    };
    QString error;
    {
        // Whatever the device layer opens once for itself is open before counting.
        NativeCameraControls warmUp;
        QVERIFY(warmUp.open(VM::node(), &error));
    }
    const int before = openDescriptors();
    {
        NativeCameraControls backend;
        ioctl_spy_clear_caps(V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE);
        QVERIFY(!backend.open(VM::node(), &error));
        // Counted while the backend is still alive, so it is the failed open that must have closed
        // the descriptor, not the destructor.
        QCOMPARE(openDescriptors(), before);
        // Brings the capture bits back. Otherwise the next open would stop at the capability check
        // again and never reach the controls.
        ioctl_spy_reset();
        ioctl_spy_spoil_controls(1);
        QVERIFY(!backend.open(VM::node(), &error));
        QCOMPARE(openDescriptors(), before);
        ioctl_spy_reset();

        // Opening again over an open device closes the first descriptor. An open device may
        // cost the process more than one descriptor (the virtual device keeps a socket pair).
        QVERIFY(backend.open(VM::node(), &error));
        const int opened = openDescriptors();
        QVERIFY(opened > before);
        QVERIFY(backend.open(VM::node(), &error));
        QCOMPARE(openDescriptors(), opened);
        backend.close();
        QCOMPARE(openDescriptors(), before);
        backend.close();  // twice is harmless
        // Left open on purpose, so that the end of this block exercises the destructor.
        QVERIFY(backend.open(VM::node(), &error));
    }
    QCOMPARE(openDescriptors(), before);  // the destructor closes it
}

void TestNativeCameraControls::rangesAndDefaultsReadBack() {
    NativeCameraControls backend;
    // The text shows that a successful open leaves the caller's error string alone.
    QString error = QStringLiteral("untouched");
    QVERIFY(backend.open(VM::node(), &error));
    QCOMPARE(error, QStringLiteral("untouched"));
    const CameraControls list = backend.controls();
    QCOMPARE(list.size(), 12);

    // The order matters: entry i is the id expected for the property numbered i and for place i in
    // the list. A property added to the table needs its id at the same place here.
    const quint32 ids[] = {V4L2_CID_BRIGHTNESS,
                           V4L2_CID_CONTRAST,
                           V4L2_CID_SATURATION,
                           V4L2_CID_SHARPNESS,
                           V4L2_CID_GAMMA,
                           V4L2_CID_WHITE_BALANCE_TEMPERATURE,
                           V4L2_CID_GAIN,
                           V4L2_CID_EXPOSURE_ABSOLUTE,
                           V4L2_CID_FOCUS_ABSOLUTE,
                           V4L2_CID_BACKLIGHT_COMPENSATION,
                           V4L2_CID_HUE,
                           V4L2_CID_POWER_LINE_FREQUENCY};
    Probe probe;
    QVERIFY(probe.ok());
    for (int i = 0; i < list.size(); ++i) {
        const CameraControl& c = list[i];
        QCOMPARE(int(c.property), i);  // table order
        QCOMPARE(c.id, ids[i]);
        // The limits are compared with the device's own answers rather than fixed numbers, so this
        // loop holds for whatever ranges the device offers.
        const v4l2_queryctrl q = probe.query(ids[i]);
        QCOMPARE(c.minimum, q.minimum);
        QCOMPARE(c.maximum, q.maximum);
        QCOMPARE(c.step, q.step);
        QCOMPARE(c.defaultValue, q.default_value);
        QCOMPARE(c.value, probe.value(ids[i]));
        QVERIFY(c.defaultValid);
    }
    QCOMPARE(list[0].label, QStringLiteral("Яркость"));
    QCOMPARE(list[9].label, QStringLiteral("Компенсация засветки"));
    QCOMPARE(list[10].label, QStringLiteral("Оттенок"));
    // Anti-flicker is a menu, its entries in the words of the interface.
    QCOMPARE(list[11].label, QStringLiteral("Подавление мерцания"));
    QCOMPARE(list[11].type, CameraControl::Type::Menu);
    QCOMPARE(list[11].menu.size(), 3);
    QCOMPARE(list[11].menu[1].name, QStringLiteral("50 Гц"));
    QCOMPARE(list[11].menu[2].index, 2);
    // Brightness has an automatic mode that is off; contrast has none.
    QVERIFY(list[0].autoAvailable && !list[0].automatic && list[0].manualAvailable);
    // No automatic mode still means that a value can be set by hand; the two flags are
    // independent.
    QVERIFY(!list[1].autoAvailable && !list[1].automatic && list[1].manualAvailable);

    // A value written through the device shows up in the next read.
    QVERIFY(backend.set(P::Contrast, 40, false, &error));
    QCOMPARE(find(backend.controls(), P::Contrast)->value, 40);
    QCOMPARE(probe.value(V4L2_CID_CONTRAST), 40);
}

// The exposure menu of this device has only the manual and aperture priority entries. A backend
// that looked just for the fully automatic entry would conclude that there is no automatic mode,
// so the case first proves the gap and then checks that the mode is offered.
void TestNativeCameraControls::automaticExposureIsStillOffered() {
    Probe probe;
    QVERIFY(probe.menuEntry(V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL));
    QVERIFY(probe.menuEntry(V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_APERTURE_PRIORITY));
    QVERIFY(!probe.menuEntry(V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_AUTO));
    QVERIFY(!probe.menuEntry(V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_SHUTTER_PRIORITY));
    QCOMPARE(probe.value(V4L2_CID_EXPOSURE_AUTO), int(V4L2_EXPOSURE_APERTURE_PRIORITY));
    // Inactive means the value has no effect while the camera sets exposure itself. The control
    // must be listed all the same, or the user could never switch to manual.
    QVERIFY(probe.query(V4L2_CID_EXPOSURE_ABSOLUTE).flags & V4L2_CTRL_FLAG_INACTIVE);

    NativeCameraControls backend;
    QString error;
    QVERIFY(backend.open(VM::node(), &error));
    const CameraControl* exposure = find(backend.controls(), P::Exposure);
    QVERIFY(exposure);
    QVERIFY(exposure->automatic);
    QVERIFY(exposure->autoAvailable);
    QVERIFY(exposure->manualAvailable);

    // The other automatic modes are plain switches: white balance and focus start automatic.
    QVERIFY(find(backend.controls(), P::WhiteBalance)->automatic);
    QVERIFY(find(backend.controls(), P::Focus)->automatic);
    QVERIFY(!find(backend.controls(), P::Gain)->automatic);
}

// The order of the two writes is the point: the exposure time is inactive until the menu is on
// manual, so the menu entry has to come first.
void TestNativeCameraControls::manualExposureSwitchesTheMenuFirst() {
    NativeCameraControls backend;
    QString error;
    QVERIFY(backend.open(VM::node(), &error));
    // Cleared after the open, so that the count covers the set call alone.
    ioctl_spy_reset();
    QVERIFY(backend.set(P::Exposure, 500, false, &error));
    QCOMPARE(ioctl_spy_count(), 2);
    QCOMPARE(ioctl_spy_write(0).id, quint32(V4L2_CID_EXPOSURE_AUTO));
    QCOMPARE(ioctl_spy_write(0).value, int(V4L2_EXPOSURE_MANUAL));
    QCOMPARE(ioctl_spy_write(1).id, quint32(V4L2_CID_EXPOSURE_ABSOLUTE));
    QCOMPARE(ioctl_spy_write(1).value, 500);

    const CameraControl* exposure = find(backend.controls(), P::Exposure);
    QVERIFY(!exposure->automatic);
    QCOMPARE(exposure->value, 500);
    Probe probe;
    QVERIFY(!(probe.query(V4L2_CID_EXPOSURE_ABSOLUTE).flags & V4L2_CTRL_FLAG_INACTIVE));

    // Back to automatic writes the menu's automatic entry, which here is aperture priority.
    ioctl_spy_reset();
    // The value 0 is not written in automatic mode: the single recorded write is the menu entry.
    QVERIFY(backend.set(P::Exposure, 0, true, &error));
    QCOMPARE(ioctl_spy_count(), 1);
    QCOMPARE(ioctl_spy_write(0).value, int(V4L2_EXPOSURE_APERTURE_PRIORITY));
    QVERIFY(find(backend.controls(), P::Exposure)->automatic);
}

// Setting exposure by hand takes two writes, and here the second one fails. The backend must undo
// the first, or the camera would be left on manual with an exposure nobody asked for.
void TestNativeCameraControls::failedManualWriteRestoresTheMenu() {
    NativeCameraControls backend;
    QString error;
    QVERIFY(backend.open(VM::node(), &error));
    ioctl_spy_reset();
    ioctl_spy_fail(V4L2_CID_EXPOSURE_ABSOLUTE, EIO);
    QVERIFY(!backend.set(P::Exposure, 500, false, &error));
    QCOMPARE(error, QStringLiteral(
                        "Камера не приняла изменение. Проверьте подключение и попробуйте снова."));
    // Three writes are attempted, but the one made to fail is not recorded: manual entry, refused
    // value, previous entry gives a count of two.
    QCOMPARE(ioctl_spy_count(), 2);  // manual entry, then the previous entry back
    QCOMPARE(ioctl_spy_write(1).id, quint32(V4L2_CID_EXPOSURE_AUTO));
    Probe probe;
    QCOMPARE(probe.value(V4L2_CID_EXPOSURE_AUTO), int(V4L2_EXPOSURE_APERTURE_PRIORITY));
    QCOMPARE(probe.value(V4L2_CID_EXPOSURE_ABSOLUTE),
             probe.query(V4L2_CID_EXPOSURE_ABSOLUTE).default_value);
    // The list was re-read and still shows the camera as it is.
    QVERIFY(find(backend.controls(), P::Exposure)->automatic);

    // A refusal for lack of rights gets the access message.
    ioctl_spy_fail(V4L2_CID_CONTRAST, EACCES);
    // The errno selects the message: EIO above gave the general refusal, EACCES gives the one
    // about access.
    QVERIFY(!backend.set(P::Contrast, 10, false, &error));
    QCOMPARE(error, QStringLiteral("Нет доступа к камере. Проверьте разрешения пользователя и "
                                   "закройте другие программы камеры."));
}

// Asking for a mode the camera is already in counts as success, with no write and no change to the
// error string.
void TestNativeCameraControls::automaticWhenAlreadyAutomaticWritesNothing() {
    NativeCameraControls backend;
    QString error = QStringLiteral("untouched");
    QVERIFY(backend.open(VM::node(), &error));
    ioctl_spy_reset();
    QVERIFY(backend.set(P::Exposure, 0, true, &error));
    QVERIFY(backend.set(P::WhiteBalance, 0, true, &error));
    QCOMPARE(ioctl_spy_count(), 0);
    QCOMPARE(error, QStringLiteral("untouched"));

    // Brightness's automatic mode is off: switching it on is one write.
    QVERIFY(backend.set(P::Brightness, 0, true, &error));
    QCOMPARE(ioctl_spy_count(), 1);
    QCOMPARE(ioctl_spy_write(0).id, quint32(V4L2_CID_AUTOBRIGHTNESS));
    QVERIFY(find(backend.controls(), P::Brightness)->automatic);
}

void TestNativeCameraControls::refusedValuesAreNotWritten() {
    NativeCameraControls backend;
    QString error;
    QVERIFY(backend.open(VM::node(), &error));
    ioctl_spy_reset();
    const QString unsupported = QStringLiteral("Это значение не поддерживается камерой.");
    // Valid values are the minimum plus a whole number of steps; five above the minimum falls
    // between two of them.
    const CameraControl* wb = find(backend.controls(), P::WhiteBalance);
    QVERIFY(!backend.set(P::WhiteBalance, wb->minimum + 5, false, &error));  // off the grid
    QCOMPARE(error, unsupported);
    QVERIFY(!backend.set(P::Contrast, 65, false, &error));  // past the maximum
    QCOMPARE(error, unsupported);
    QVERIFY(!backend.set(P::Contrast, 0, true, &error));  // contrast has no automatic mode
    QCOMPARE(error, unsupported);
    // A control beyond the fixed table is only reached by its id.
    QVERIFY(!backend.set(CameraProperty::Other, 0, false, &error));
    QCOMPARE(error, QStringLiteral("Этот параметр не поддерживается камерой."));
    // Covers all four calls above: a refusal is decided before anything is sent to the device.
    QCOMPARE(ioctl_spy_count(), 0);
}

void TestNativeCameraControls::powerLineFrequencyAndFurtherControls() {
    NativeCameraControls backend;
    QString error;
    QVERIFY(backend.open(VM::node(), &error));
    Probe probe;
    // Written and read back, through its parameter and through its id.
    QVERIFY2(backend.set(P::PowerLineFrequency, 2, false, &error), qPrintable(error));
    // Menu values are indices: 0 is off, 1 is 50 Hz and 2 is 60 Hz.
    QCOMPARE(probe.value(V4L2_CID_POWER_LINE_FREQUENCY), 2);
    QCOMPARE(find(backend.controls(), P::PowerLineFrequency)->value, 2);
    QVERIFY(backend.setControl(V4L2_CID_POWER_LINE_FREQUENCY, 0, false, &error));
    QCOMPARE(probe.value(V4L2_CID_POWER_LINE_FREQUENCY), 0);
    ioctl_spy_reset();
    // The three entries have the indices 0 to 2, so 3 is the first one past the end.
    QVERIFY(!backend.set(P::PowerLineFrequency, 3, false, &error));  // no such entry
    QCOMPARE(error, QStringLiteral("Это значение не поддерживается камерой."));
    QCOMPARE(ioctl_spy_count(), 0);
    QVERIFY(backend.set(P::Hue, -90, false, &error));
    QCOMPARE(probe.value(V4L2_CID_HUE), -90);
    VM::resetControls();

    // A standard control beyond the table: a known one under its Russian name, any other under
    // the device's own; both written by id.
    struct Case {
        quint32 id;
        // The name the spy's added control reports; label below is what the backend must show for
        // it.
        const char* deviceName;
        QString label;
    };
    for (const Case& c :
         {Case{V4L2_CID_HFLIP, "Horizontal Flip", QStringLiteral("Отразить по горизонтали")},
          Case{V4L2_CID_USER_BASE + 0x90, "Test Knob", QStringLiteral("Test Knob")}}) {
        ioctl_spy_add_control(c.id, c.deviceName);
        // Opening again makes the backend list the controls afresh, now with the added one.
        QVERIFY(backend.open(VM::node(), &error));
        const CameraControls list = backend.controls();
        // The twelve controls of the table plus the added one, which comes last.
        QCOMPARE(list.size(), 13);
        const CameraControl& extra = list.last();
        QCOMPARE(extra.property, P::Other);
        QCOMPARE(extra.id, c.id);
        QCOMPARE(extra.label, c.label);
        QCOMPARE(extra.value, 5);
        QVERIFY(backend.setControl(c.id, 7, false, &error));
        QCOMPARE(backend.controls().last().value, 7);
        QVERIFY(!backend.setControl(c.id, 11, false, &error));
        // Refused although the list holds such a control: Other can stand for several controls, so
        // it does not say which one to write.
        QVERIFY(!backend.set(P::Other, 7, false, &error));
        // Takes the added control away again; otherwise the next round would find fourteen
        // controls instead of thirteen.
        ioctl_spy_reset();
    }
    // Not offered: unknown to the device.
    QVERIFY(backend.open(VM::node(), &error));
    // The flip control existed only through the spy, so after the reset its id is as unknown as
    // any other.
    QVERIFY(!backend.setControl(V4L2_CID_HFLIP, 1, false, &error));
    QCOMPARE(error, QStringLiteral("Этот параметр не поддерживается камерой."));
}

void TestNativeCameraControls::interruptedCallsAreRepeated() {
    NativeCameraControls backend;
    QString error;
    // From here on the spy interrupts calls, and open and set must repeat them instead of
    // reporting a failure.
    ioctl_spy_interrupt(1);
    const bool opened = backend.open(VM::node(), &error);
    const bool written = backend.set(P::Exposure, 700, false, &error);
    // Switched off before the checks and before the probe, whose own calls are not repeated when
    // interrupted.
    ioctl_spy_interrupt(0);
    QVERIFY2(opened, qPrintable(error));
    QVERIFY2(written, qPrintable(error));
    QCOMPARE(backend.controls().size(), 12);
    Probe probe;
    QCOMPARE(probe.value(V4L2_CID_EXPOSURE_AUTO), int(V4L2_EXPOSURE_MANUAL));
    QCOMPARE(probe.value(V4L2_CID_EXPOSURE_ABSOLUTE), 700);
}

void TestNativeCameraControls::unplugReportsTheDisconnection() {
    NativeCameraControls backend;
    QString error;
    QVERIFY(backend.open(VM::node(), &error));
    QVERIFY(VM::unplug());
    QVERIFY(!backend.refresh(&error));
    QCOMPARE(error, goneText);
    QVERIFY(backend.controls().isEmpty());
    // Cleared so that the next comparison cannot pass on the text left by the refresh.
    error.clear();
    // The backend has to remember why it lost the device: a write after the loss reports the
    // disconnection too, not an unsupported value.
    QVERIFY(!backend.set(P::Brightness, 10, false, &error));
    QCOMPARE(error, goneText);
    QVERIFY(!backend.open(VM::node(), &error));  // the node is gone
    QVERIFY(VM::plug());
    // The same object opens again without a close() in between, so the loss must not leave it in a
    // state that blocks reuse.
    QVERIFY(backend.open(VM::node(), &error));  // and back
}

void TestNativeCameraControls::noPermission() {
    QVERIFY(VM::setDenied(true));
    NativeCameraControls backend;
    QString error;
    const bool opened = backend.open(VM::node(), &error);
    // Access is given back before the result is judged, so a failed check cannot end the case with
    // the node still locked.
    QVERIFY(VM::setDenied(false));
    QVERIFY(!opened);
    QCOMPARE(error, QStringLiteral("Нет доступа к камере. Проверьте разрешения пользователя и "
                                   "закройте другие программы камеры."));
}

// The stream and the backend use separate descriptors, so the case also shows that a control
// written through one affects the frames read through the other.
void TestNativeCameraControls::writesChangeTheStreamedPicture() {
    Stream stream;
    QVERIFY(stream.start());
    NativeCameraControls backend;
    QString error;
    QVERIFY(backend.open(VM::node(), &error));
    const CameraControl* b = find(backend.controls(), P::Brightness);
    const int lowest = b->minimum;
    // The highest value on the step grid, which can lie below the maximum when the step does not
    // divide the range. For -64..64 in steps of 1 it is -64 + 128 = 64. Both limits are copied
    // before the writes, which may replace the list.
    const int highest = b->valueAt(b->steps());

    QVERIFY2(backend.set(P::Brightness, lowest, false, &error), qPrintable(error));
    const double dark = stream.brightnessSoon();
    QVERIFY2(backend.set(P::Brightness, highest, false, &error), qPrintable(error));
    const double bright = stream.brightnessSoon();
    QVERIFY2(dark >= 0 && bright >= 0, "no frames while streaming");
    // A gap of more than 20 grey levels out of 255 is required, so slight differences between
    // frames do not count as a change.
    QVERIFY2(bright > dark + 20, qPrintable(QStringLiteral("%1 → %2").arg(dark).arg(bright)));
}

// Walks one backend through success, failed writes, failed reads, unplugging and denied access,
// checking the log line of each. The captured log runs through the whole case, so the counts cover
// everything logged up to that point.
void TestNativeCameraControls::developerLogCarriesTheTechnicalDetail() {
    LogCapture log("tessa.controls");
    const QString node = QString::fromLocal8Bit(VM::node());
    NativeCameraControls backend;
    QString error;
    QVERIFY(backend.open(VM::node(), &error));
    QVERIFY2(log.has(QtInfoMsg, QStringLiteral("opened %1 for image controls: driver ").arg(node)),
             qPrintable(log.all()));
    // A range is written as minimum..maximum/step, so -64..64/1 runs from -64 to 64 in steps of 1.
    QVERIFY(log.has(QtInfoMsg, QStringLiteral("12 image controls on %1: brightness -64..64/1 with "
                                              "auto, contrast 0..64/1, ")
                                   .arg(node)));

    // Every failed write is logged with the request, the control, the value and the errno name.
    ioctl_spy_fail(V4L2_CID_CONTRAST, EIO);
    QVERIFY(!backend.set(P::Contrast, 10, false, &error));
    // Repeated on purpose: failed writes are logged each time, so the same line must appear twice,
    // unlike the failed reads further down.
    QVERIFY(!backend.set(P::Contrast, 10, false, &error));
    QCOMPARE(log.count(QtWarningMsg,
                       QStringLiteral("VIDIOC_S_CTRL 0x00980901 = 10 on %1 failed: EIO").arg(node)),
             2);
    // Lifts the injected write failure before the read failures are set up.
    ioctl_spy_reset();

    // Failed reads are logged once while the device stays open, though the panel re-reads it
    // every 1.2 s; what was refused, and why, comes with the empty result.
    ioctl_spy_spoil_controls(1);
    // Both refreshes meet the same failures, yet each line checked below may appear only once.
    QVERIFY(!backend.refresh(&error));
    QVERIFY(!backend.refresh(&error));
    ioctl_spy_spoil_controls(0);
    QCOMPARE(
        log.count(QtInfoMsg,
                  QStringLiteral("VIDIOC_QUERYCTRL 0x00980900 on %1 failed: EINVAL").arg(node)),
        1);
    QCOMPARE(log.count(QtWarningMsg, QStringLiteral("no usable image controls on %1").arg(node)),
             1);
    // The reason for leaving out a control is named next to it, so the log explains an empty list
    // without a second run.
    QVERIFY(log.has(QtWarningMsg, QStringLiteral("contrast (disabled or write-only)")));
    backend.close();
    QCOMPARE(log.count(QtInfoMsg, QStringLiteral("closed %1").arg(node)), 1);

    QVERIFY(backend.open(VM::node(), &error));
    QVERIFY(VM::unplug());
    QVERIFY(!backend.refresh(&error));
    // The same brightness query as before, now failing with ENODEV instead of EINVAL; this errno
    // is what marks the device as gone rather than the control as unsupported.
    QVERIFY(log.has(QtWarningMsg,
                    QStringLiteral("VIDIOC_QUERYCTRL 0x00980900 on %1 failed: ENODEV").arg(node)));
    QVERIFY(log.has(QtWarningMsg, QStringLiteral("; device gone: ENODEV")));
    backend.close();
    // The node must exist again before access is denied, or the open would fail for a missing file
    // and not with EACCES.
    QVERIFY(VM::plug());

    QVERIFY(VM::setDenied(true));
    QVERIFY(!backend.open(VM::node(), &error));
    QVERIFY(VM::setDenied(false));
    QVERIFY(log.has(QtWarningMsg,
                    QStringLiteral("cannot open %1 for image controls: EACCES").arg(node)));
    QVERIFY(!log.has(QtCriticalMsg, QString()));
}

QTEST_GUILESS_MAIN(TestNativeCameraControls)
#include "tst_native_camera_controls.moc"
