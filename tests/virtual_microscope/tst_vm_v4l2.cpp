// The virtual microscope through the plain V4L2 interface, as the camera controls backend and
// libavdevice use it: controls, streaming on one descriptor while another changes controls,
// readiness, faults and counters.
#include "virtual_microscope/virtual_microscope_control.h"

#include <QImage>
#include <QtTest>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

// Repeats a call that a signal interrupted, so callers never see EINTR and can compare errno with
// the device's own answer. Any other failure comes back at once as a negative result with errno
// untouched.
int xioctl(int fd, unsigned long request, void* arg) {
    int rc;
    do
        rc = ioctl(fd, request, arg);
    while (rc < 0 && errno == EINTR);
    return rc;
}

// One streaming descriptor with mapped buffers.
struct Stream {
    // -1 stands for no descriptor; close() tests for it, so closing after a failed open or a
    // second time does nothing.
    int fd = -1;
    // The position in this list is the buffer index the driver uses: next() looks up a dequeued
    // frame by buf.index, so mappings have to be added in index order.
    std::vector<std::pair<void*, size_t>> maps;
    // The errno of the last call that failed. A format the device adjusted and a wait that timed
    // out also return false but leave this as it was.
    int lastError = 0;

    // A failed QVERIFY returns from the test function early; the destructor then still gives up
    // the stream, which would otherwise keep the device busy for the next test.
    ~Stream() { close(); }

    // Follows the order V4L2 asks for: format, buffer request, mapping and queuing, stream on. The
    // format comes first because it decides the buffer size. On failure, whatever was opened or
    // mapped so far stays in the members until close() or the destructor releases it.
    bool open(uint32_t fourcc, uint32_t width, uint32_t height, int buffers = 4,
              int flags = O_RDWR | O_NONBLOCK | O_CLOEXEC) {
        fd = ::open(VirtualMicroscopeControl::node().constData(), flags);
        if (fd < 0)
            return fail();
        v4l2_format fmt = {};
        fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        fmt.fmt.pix.width = width;
        fmt.fmt.pix.height = height;
        fmt.fmt.pix.pixelformat = fourcc;
        // S_FMT may succeed with a different size or pixel format, writing its choice back into
        // fmt, so success alone does not mean the request was met; the comparison below does.
        if (xioctl(fd, VIDIOC_S_FMT, &fmt) < 0)
            return fail();
        if (fmt.fmt.pix.width != width || fmt.fmt.pix.height != height ||
            fmt.fmt.pix.pixelformat != fourcc)
            return false;
        v4l2_requestbuffers req = {};
        req.count = buffers;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        // The driver writes the number of buffers it granted back into req.count, and the loop
        // below runs to that number, not to the one asked for.
        if (xioctl(fd, VIDIOC_REQBUFS, &req) < 0)
            return fail();
        for (uint32_t i = 0; i < req.count; ++i) {
            v4l2_buffer buf = {};
            buf.index = i;
            buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buf.memory = V4L2_MEMORY_MMAP;
            // Fills in the length and the offset that mmap needs for this buffer; the same struct
            // is then used to queue it.
            if (xioctl(fd, VIDIOC_QUERYBUF, &buf) < 0)
                return fail();
            void* p =
                mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, buf.m.offset);
            if (p == MAP_FAILED)
                return fail();
            // Recorded before the buffer is queued, so a failure of QBUF still leaves the mapping
            // where close() finds it.
            maps.push_back({p, buf.length});
            if (xioctl(fd, VIDIOC_QBUF, &buf) < 0)
                return fail();
        }
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        return xioctl(fd, VIDIOC_STREAMON, &type) == 0 || fail();
    }

    // Has to be called straight after the failing call, before anything else can change errno. It
    // returns false so that callers can report and leave in one statement.
    bool fail() {
        lastError = errno;
        return false;
    }

    // Waits for readiness like a socket notifier, then dequeues; the frame's bytes are copied.
    bool next(QByteArray* frame, v4l2_buffer* out = nullptr, int timeoutMs = 3000) {
        pollfd p = {fd, POLLIN, 0};
        // Both a timeout (0) and an error (-1) count as no frame.
        if (poll(&p, 1, timeoutMs) != 1)
            return false;
        v4l2_buffer buf = {};
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        if (xioctl(fd, VIDIOC_DQBUF, &buf) < 0)
            return fail();
        // The copy has to be made before the buffer is queued again, because from then on the
        // device may write the next picture into it. bytesused is the length of this frame, while
        // the mapping is as long as the largest one.
        if (frame)
            *frame = QByteArray(static_cast<const char*>(maps[buf.index].first), buf.bytesused);
        // Taken before QBUF, which writes to the same struct, so the caller gets the sequence,
        // timestamp and flags of the dequeued frame.
        if (out)
            *out = buf;
        // Handing the buffer back at once keeps the device supplied; without it the stream would
        // run dry after as many frames as there are buffers.
        return xioctl(fd, VIDIOC_QBUF, &buf) == 0 || fail();
    }

    // Unmaps before closing, because a mapping outlives the descriptor it was made from and
    // closing alone would leave the memory mapped. Clearing both members lets the same object be
    // opened again, as oneStreamingOwnerAtATime() does.
    void close() {
        for (auto& m : maps)
            munmap(m.first, m.second);
        maps.clear();
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

// Averages the grey value, 0 to 255, over the area. QRect's bottom() and right() are inclusive,
// hence the <=: a 640 by 120 area at the origin runs over rows 0 to 119, which matches the 76800
// pixels divided by. The area must not be empty and must lie inside the image.
double meanLuma(const QImage& image, const QRect& area) {
    double sum = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            sum += qGray(image.pixel(x, y));
    return sum / (area.width() * area.height());
}

struct ControlCase {
    uint32_t id;
    uint32_t type;
    int minimum, maximum, step, def;
};

}  // namespace

// All tests work on the one device of the run, so a test that unplugs, stalls, denies or damages
// undoes that before it ends, while changed control values are left to cleanup().
class TstVmV4l2 : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY2(VirtualMicroscopeControl::available(), "run under tools/virtual-microscope/run");
    }

    // Qt Test calls this after every test function and data row, failed ones included, so a check
    // that returns early does not pass its faults or control values on to the next test.
    void cleanup() {
        VirtualMicroscopeControl::clearFaults();
        VirtualMicroscopeControl::resetControls();
    }

    void identity() {
        const int fd = ::open(VirtualMicroscopeControl::node().constData(), O_RDWR | O_NONBLOCK);
        QVERIFY(fd >= 0);
        struct stat st = {};
        QCOMPARE(fstat(fd, &st), 0);
        QVERIFY(S_ISCHR(st.st_mode));
        QCOMPARE(major(st.st_rdev), 81u);
        v4l2_capability cap = {};
        QCOMPARE(xioctl(fd, VIDIOC_QUERYCAP, &cap), 0);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(cap.card)), QByteArray("USB Microscope"));
        // device_caps describes this node alone, whereas the capabilities field covers the whole
        // physical device. A UVC camera can have a second node for metadata, which a program
        // looking for pictures must not be given.
        QVERIFY(cap.device_caps & V4L2_CAP_VIDEO_CAPTURE);
        QVERIFY(cap.device_caps & V4L2_CAP_STREAMING);
        QVERIFY(!(cap.device_caps & V4L2_CAP_META_CAPTURE));
        // Only discrete sizes and intervals: Qt 6.4's enumeration never advances past others.
        v4l2_frmsizeenum size = {};
        size.pixel_format = V4L2_PIX_FMT_MJPEG;
        int sizes = 0;
        // Enumeration starts at index 0 and ends with EINVAL at the first index past the last
        // size, so errno after the loop tells a proper end from another failure.
        while (xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0) {
            QCOMPARE(size.type, uint32_t(V4L2_FRMSIZE_TYPE_DISCRETE));
            ++sizes;
            ++size.index;
        }
        QCOMPARE(errno, EINVAL);
        QCOMPARE(sizes, 4);
        ::close(fd);
    }

    // The inactive column holds for the default values: white balance, exposure and focus are
    // inactive because their automatic modes default to on (1, 3 and 1). Gain is active because
    // autogain defaults to 0. Changing the default of an automatic control means changing the row
    // of the control it governs.
    void controlRanges_data() {
        QTest::addColumn<uint>("id");
        QTest::addColumn<uint>("type");
        QTest::addColumn<int>("minimum");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("def");
        QTest::addColumn<bool>("inactive");
        const uint i = V4L2_CTRL_TYPE_INTEGER, b = V4L2_CTRL_TYPE_BOOLEAN;
        QTest::newRow("brightness")
            << uint(V4L2_CID_BRIGHTNESS) << i << -64 << 64 << 1 << 0 << false;
        QTest::newRow("contrast") << uint(V4L2_CID_CONTRAST) << i << 0 << 64 << 1 << 32 << false;
        QTest::newRow("saturation")
            << uint(V4L2_CID_SATURATION) << i << 0 << 128 << 1 << 64 << false;
        QTest::newRow("sharpness") << uint(V4L2_CID_SHARPNESS) << i << 0 << 7 << 1 << 2 << false;
        QTest::newRow("gamma") << uint(V4L2_CID_GAMMA) << i << 72 << 500 << 1 << 100 << false;
        QTest::newRow("white balance")
            << uint(V4L2_CID_WHITE_BALANCE_TEMPERATURE) << i << 2800 << 6500 << 10 << 4600 << true;
        QTest::newRow("gain") << uint(V4L2_CID_GAIN) << i << 0 << 100 << 1 << 0 << false;
        QTest::newRow("exposure") << uint(V4L2_CID_EXPOSURE_ABSOLUTE) << i << 3 << 2047 << 1 << 250
                                  << true;
        QTest::newRow("focus") << uint(V4L2_CID_FOCUS_ABSOLUTE) << i << 0 << 1023 << 1 << 300
                               << true;
        QTest::newRow("backlight")
            << uint(V4L2_CID_BACKLIGHT_COMPENSATION) << i << 0 << 2 << 1 << 1 << false;
        QTest::newRow("auto brightness")
            << uint(V4L2_CID_AUTOBRIGHTNESS) << b << 0 << 1 << 1 << 0 << false;
        QTest::newRow("auto white balance")
            << uint(V4L2_CID_AUTO_WHITE_BALANCE) << b << 0 << 1 << 1 << 1 << false;
        QTest::newRow("autogain") << uint(V4L2_CID_AUTOGAIN) << b << 0 << 1 << 1 << 0 << false;
        // The range 0 to 3 only bounds the menu; which entries exist is checked in
        // exposureMenuListsOneAndThree(). The default 3 is aperture priority, an automatic
        // exposure mode.
        QTest::newRow("exposure menu") << uint(V4L2_CID_EXPOSURE_AUTO) << uint(V4L2_CTRL_TYPE_MENU)
                                       << 0 << 3 << 1 << 3 << false;
        QTest::newRow("focus auto") << uint(V4L2_CID_FOCUS_AUTO) << b << 0 << 1 << 1 << 1 << false;
    }

    // Runs once per row and relies on the controls standing at their defaults, which the cleanup()
    // after the previous row provides.
    void controlRanges() {
        QFETCH(uint, id);
        QFETCH(uint, type);
        QFETCH(int, minimum);
        QFETCH(int, maximum);
        QFETCH(int, step);
        QFETCH(int, def);
        QFETCH(bool, inactive);
        const int fd =
            ::open(VirtualMicroscopeControl::node().constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(fd >= 0);
        v4l2_queryctrl q = {};
        q.id = id;
        QCOMPARE(xioctl(fd, VIDIOC_QUERYCTRL, &q), 0);
        QCOMPARE(q.type, type);
        QCOMPARE(q.minimum, minimum);
        QCOMPARE(q.maximum, maximum);
        QCOMPARE(q.step, step);
        QCOMPARE(q.default_value, def);
        QCOMPARE(bool(q.flags & V4L2_CTRL_FLAG_INACTIVE), inactive);
        QVERIFY(!(q.flags & (V4L2_CTRL_FLAG_DISABLED | V4L2_CTRL_FLAG_READ_ONLY)));
        // 12345 lies outside every range in the table, so a G_CTRL that reports success without
        // filling in a value fails the comparison with the default.
        v4l2_control c = {id, 12345};
        QCOMPARE(xioctl(fd, VIDIOC_G_CTRL, &c), 0);
        QCOMPARE(c.value, def);
        ::close(fd);
    }

    // Writes each value, compares the error, and reads accepted values back. A value outside
    // minimum and maximum gives ERANGE; one inside the range that names no menu entry gives
    // EINVAL. For the exposure menu, 4 is therefore ERANGE and 2 is EINVAL.
    void controlWritesAndRefusals() {
        const int fd = ::open(VirtualMicroscopeControl::node().constData(), O_RDWR | O_NONBLOCK);
        QVERIFY(fd >= 0);
        struct Case {
            uint32_t id;
            int value;
            int error;   // 0: accepted
            int stored;  // the value read back when accepted
        };
        // The order matters to the checks after the loop: the last white balance accepted has to
        // be 5000, and the exposure menu has to be left at 1, which is manual.
        const Case cases[] = {
            {V4L2_CID_BRIGHTNESS, 64, 0, 64},
            {V4L2_CID_BRIGHTNESS, 65, ERANGE, 0},
            {V4L2_CID_BRIGHTNESS, -65, ERANGE, 0},
            // Off the step of 10: rounded to the nearer step, as uvcvideo does.
            {V4L2_CID_WHITE_BALANCE_TEMPERATURE, 5005, 0, 5010},
            {V4L2_CID_WHITE_BALANCE_TEMPERATURE, 5004, 0, 5000},
            {V4L2_CID_WHITE_BALANCE_TEMPERATURE, 6500, 0, 6500},
            {V4L2_CID_WHITE_BALANCE_TEMPERATURE, 5000, 0, 5000},
            {V4L2_CID_AUTOGAIN, 2, ERANGE, 0},
            {V4L2_CID_EXPOSURE_AUTO, 0, EINVAL, 0},  // entries 0 and 2 are absent
            {V4L2_CID_EXPOSURE_AUTO, 2, EINVAL, 0},
            {V4L2_CID_EXPOSURE_AUTO, 4, ERANGE, 0},
            {V4L2_CID_EXPOSURE_AUTO, 1, 0, 1},
            {V4L2_CID_ZOOM_ABSOLUTE, 1, EINVAL, 0},  // no such control
            {V4L2_CID_USER_CLASS, 0, EINVAL, 0},     // a class has no value
        };
        for (const Case& k : cases) {
            v4l2_control c = {k.id, k.value};
            // Cleared so that the message for an accepted write does not show an error left by an
            // earlier row.
            errno = 0;
            const int rc = xioctl(fd, VIDIOC_S_CTRL, &c);
            const QString what = QStringLiteral("id %1 value %2: rc %3 errno %4")
                                     .arg(k.id, 0, 16)
                                     .arg(k.value)
                                     .arg(rc)
                                     .arg(errno);
            QVERIFY2(k.error ? rc < 0 && errno == k.error : rc == 0, qPrintable(what));
            if (k.error)
                continue;
            v4l2_control back = {k.id, 0};
            QCOMPARE(xioctl(fd, VIDIOC_G_CTRL, &back), 0);
            QCOMPARE(back.value, k.stored);
        }
        // Manual exposure makes the absolute exposure active; the value read back is the one
        // written, on another descriptor too.
        v4l2_queryctrl q = {};
        q.id = V4L2_CID_EXPOSURE_ABSOLUTE;
        QCOMPARE(xioctl(fd, VIDIOC_QUERYCTRL, &q), 0);
        QVERIFY(!(q.flags & V4L2_CTRL_FLAG_INACTIVE));
        // Control values belong to the device, not to the descriptor that wrote them, so a fresh
        // descriptor has to see 5000 as well.
        const int other = ::open(VirtualMicroscopeControl::node().constData(), O_RDWR);
        QVERIFY(other >= 0);
        v4l2_control c = {V4L2_CID_WHITE_BALANCE_TEMPERATURE, 0};
        QCOMPARE(xioctl(other, VIDIOC_G_CTRL, &c), 0);
        QCOMPARE(c.value, 5000);
        ::close(other);
        ::close(fd);
    }

    void exposureMenuListsOneAndThree() {
        const int fd = ::open(VirtualMicroscopeControl::node().constData(), O_RDWR | O_NONBLOCK);
        QVERIFY(fd >= 0);
        QList<int> present;
        for (int index = 0; index <= 3; ++index) {
            v4l2_querymenu m = {};
            m.id = V4L2_CID_EXPOSURE_AUTO;
            m.index = index;
            // A gap in the menu is answered with EINVAL although the index is within the control's
            // range, so a program has to try each index and skip those refused.
            if (xioctl(fd, VIDIOC_QUERYMENU, &m) == 0)
                present << index;
            else
                QCOMPARE(errno, EINVAL);
        }
        QCOMPARE(present, QList<int>({1, 3}));
        ::close(fd);
    }

    void secondDescriptorChangesTheStreamedPicture() {
        Stream s;
        QVERIFY2(s.open(V4L2_PIX_FMT_MJPEG, 640, 480), strerror(s.lastError));
        // The top quarter of the picture, 120 of 480 rows; all three measurements use the same
        // area so that they can be compared.
        const QRect top(0, 0, 640, 120);
        // The first frame made with the values written: frames already made before the change
        // still wait in the queue, as many as the machine left there.
        auto luma = [&](double* out, int brightness, int contrast) {
            QByteArray jpeg;
            VirtualMicroscopeControl::Frame made;
            for (int taken = 0;
                 !made.valid || made.brightness != brightness || made.contrast != contrast;
                 ++taken) {
                // Far more than the queue holds: the values never show.
                if (taken == 100 || !s.next(&jpeg))
                    return false;
                // Asked for after each dequeue; the loop ends once brightness and contrast both
                // match, and the JPEG taken last is the one measured.
                made = VirtualMicroscopeControl::newestFrame();
            }
            const QImage image = QImage::fromData(jpeg, "JPG");
            if (image.size() != QSize(640, 480))
                return false;
            *out = meanLuma(image, top);
            return true;
        };
        double normal = 0, bright = 0, flat = 0;
        // 0 and 32 are the default brightness and contrast, so this is the reference for the two
        // changes below.
        QVERIFY(luma(&normal, 0, 32));
        const int controls =
            ::open(VirtualMicroscopeControl::node().constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(controls >= 0);
        v4l2_control c = {V4L2_CID_BRIGHTNESS, 64};
        // The descriptor used here does not stream: setting controls needs no ownership of the
        // stream, and the picture read through s has to change all the same.
        QCOMPARE(xioctl(controls, VIDIOC_S_CTRL, &c), 0);
        QVERIFY(luma(&bright, 64, 32));
        QVERIFY2(bright > normal + 30,
                 qPrintable(QStringLiteral("%1 -> %2").arg(normal).arg(bright)));
        // Brightness goes back to 0 first, since an offset left in place would move the grey level
        // measured for contrast 0. Waiting for both values also passes over frames made between
        // the two writes, with brightness 0 and contrast still 32.
        c = {V4L2_CID_BRIGHTNESS, 0};
        QCOMPARE(xioctl(controls, VIDIOC_S_CTRL, &c), 0);
        c = {V4L2_CID_CONTRAST, 0};
        QCOMPARE(xioctl(controls, VIDIOC_S_CTRL, &c), 0);
        QVERIFY(luma(&flat, 0, 0));
        // Without contrast the picture collapses to middle grey, so the mean has to lie between
        // 120 and 136 whatever the scene shows.
        QVERIFY2(qAbs(flat - 128) < 8, qPrintable(QString::number(flat)));
        ::close(controls);
    }

    // Many UVC cameras leave the standard Huffman tables out of their Motion-JPEG frames; the
    // microscope does so on request, and decoders that know the standard tables still read them.
    void framesWithoutHuffmanTables() {
        Stream s;
        QVERIFY2(s.open(V4L2_PIX_FMT_MJPEG, 640, 480), strerror(s.lastError));
        // Whether the next frame with (or without) tables comes within more frames than the
        // queue holds, and decodes.
        const auto frameWith = [&](bool tables) {
            for (int taken = 0; taken < 100; ++taken) {
                QByteArray jpeg;
                if (!s.next(&jpeg))
                    return false;
                // FF DA starts the scan and FF C4 starts a Huffman table. Tables stand before the
                // scan that uses them, so only the bytes ahead of it are searched. Frames in the
                // other state, such as those queued before the command, are skipped.
                const qsizetype scan = jpeg.indexOf("\xff\xda");
                if (scan < 0 || (jpeg.left(scan).indexOf("\xff\xc4") >= 0) != tables)
                    continue;
                // The first frame in the wanted state decides: it has to run from the start marker
                // FF D8 to the end marker FF D9 and decode at full size.
                return jpeg.startsWith("\xff\xd8") && jpeg.endsWith("\xff\xd9") &&
                       QImage::fromData(jpeg, "JPG").size() == QSize(640, 480);
            }
            return false;
        };
        QVERIFY(frameWith(true));
        QVERIFY(VirtualMicroscopeControl::setHuffmanTables(false));
        QVERIFY(frameWith(false));
        QVERIFY(VirtualMicroscopeControl::setHuffmanTables(true));
        QVERIFY(frameWith(true));
    }

    void readinessMatchesDequeue() {
        Stream s;
        QVERIFY(s.open(V4L2_PIX_FMT_MJPEG, 640, 480));
        QByteArray frame;
        v4l2_buffer first = {}, second = {};
        QVERIFY(s.next(&frame, &first));
        QVERIFY(frame.startsWith("\xff\xd8"));
        // Take everything that waits, then the descriptor is not readable and DQBUF says EAGAIN.
        for (;;) {
            v4l2_buffer buf = {};
            buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buf.memory = V4L2_MEMORY_MMAP;
            // Dequeues directly, without poll, so that the end of the queue shows as EAGAIN on
            // this non-blocking descriptor. Each buffer goes straight back, leaving the device
            // somewhere to put the frame awaited below.
            if (xioctl(s.fd, VIDIOC_DQBUF, &buf) < 0) {
                QCOMPARE(errno, EAGAIN);
                break;
            }
            QCOMPARE(xioctl(s.fd, VIDIOC_QBUF, &buf), 0);
        }
        pollfd p = {s.fd, POLLIN, 0};
        QCOMPARE(poll(&p, 1, 0), 0);
        QVERIFY(s.next(&frame, &second));
        // Greater, not one more: the frames drained in between have used up sequence numbers.
        QVERIFY(second.sequence > first.sequence);
        // The LL makes the product 64 bits wide whatever the width of tv_sec. 12 s and 34 us
        // become 12000034.
        const qint64 t1 = first.timestamp.tv_sec * 1000000LL + first.timestamp.tv_usec;
        const qint64 t2 = second.timestamp.tv_sec * 1000000LL + second.timestamp.tv_usec;
        QVERIFY(t2 > t1);
        QVERIFY(second.flags & V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC);
    }

    // Control events come as POLLPRI (the socket behind the descriptor adds POLLIN while one
    // waits), and taking the event leaves the descriptor as unready as before: Qt takes
    // readability as the promise of a frame.
    void controlEventsComeAsPriority() {
        // Automatic white balance has to be on at the start; were it already off, switching it off
        // below would change no flag and send no event.
        QVERIFY(VirtualMicroscopeControl::resetControls());
        const QByteArray node = VirtualMicroscopeControl::node();
        const int fd = ::open(node.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        // The changes are made through a second descriptor because V4L2 does not report a control
        // change to the descriptor that made it unless the subscription asks for that.
        const int other = ::open(node.constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(fd >= 0 && other >= 0);
        v4l2_event_subscription sub = {};
        sub.type = V4L2_EVENT_CTRL;
        sub.id = V4L2_CID_WHITE_BALANCE_TEMPERATURE;
        QCOMPARE(xioctl(fd, VIDIOC_SUBSCRIBE_EVENT, &sub), 0);
        pollfd p = {fd, POLLIN | POLLPRI, 0};
        // The subscription does not ask for the initial state, so nothing waits yet. As fd never
        // streams, a frame cannot account for any readiness seen later.
        QCOMPARE(poll(&p, 1, 0), 0);

        struct Change {
            uint32_t id;
            int value;
            uint32_t changes;  // of the white balance temperature
            bool inactive;
        };
        // Automatic white balance off makes the temperature active (a flags event); a new
        // temperature is a value event.
        const Change changes[] = {
            {V4L2_CID_AUTO_WHITE_BALANCE, 0, V4L2_EVENT_CTRL_CH_FLAGS, false},
            {V4L2_CID_WHITE_BALANCE_TEMPERATURE, 5500, V4L2_EVENT_CTRL_CH_VALUE, false},
        };
        for (const Change& c : changes) {
            v4l2_control set = {c.id, c.value};
            QCOMPARE(xioctl(other, VIDIOC_S_CTRL, &set), 0);
            p.revents = 0;
            // The timeout is 0, so the event has to be waiting by the time S_CTRL returns on the
            // other descriptor.
            QCOMPARE(poll(&p, 1, 0), 1);
            QVERIFY(p.revents & POLLPRI);
            v4l2_event ev = {};
            QCOMPARE(xioctl(fd, VIDIOC_DQEVENT, &ev), 0);
            QCOMPARE(ev.type, uint32_t(V4L2_EVENT_CTRL));
            QCOMPARE(ev.id, uint32_t(V4L2_CID_WHITE_BALANCE_TEMPERATURE));
            // changes is a bit mask compared as a whole: the first event may carry only the flags
            // bit and the second only the value bit.
            QCOMPARE(ev.u.ctrl.changes, c.changes);
            QCOMPARE(bool(ev.u.ctrl.flags & V4L2_CTRL_FLAG_INACTIVE), c.inactive);
            QCOMPARE(ev.pending, 0u);
            p.revents = 0;
            QCOMPARE(poll(&p, 1, 0), 0);
            // ENOENT is how DQEVENT says that no event waits, where DQBUF would say EAGAIN.
            QCOMPARE(xioctl(fd, VIDIOC_DQEVENT, &ev), -1);
            QCOMPARE(errno, ENOENT);
        }
        v4l2_control value = {V4L2_CID_WHITE_BALANCE_TEMPERATURE, 0};
        QCOMPARE(xioctl(fd, VIDIOC_G_CTRL, &value), 0);
        QCOMPARE(value.value, 5500);
        ::close(other);
        ::close(fd);
        QVERIFY(VirtualMicroscopeControl::resetControls());
    }

    void blockingDequeueWaitsForAFrame() {
        Stream s;
        // Without O_NONBLOCK, DQBUF itself waits for the first frame, so no poll comes before it.
        QVERIFY(s.open(V4L2_PIX_FMT_YUYV, 640, 480, 2, O_RDWR | O_CLOEXEC));
        v4l2_buffer buf = {};
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        QCOMPARE(xioctl(s.fd, VIDIOC_DQBUF, &buf), 0);
        // YUYV takes two bytes per pixel and is not compressed, so every whole frame has the same
        // length, here 614400 bytes.
        QCOMPARE(buf.bytesused, 640u * 480u * 2u);
    }

    void unplugKillsEveryCall() {
        Stream s;
        QVERIFY(s.open(V4L2_PIX_FMT_MJPEG, 1280, 720));
        QByteArray frame;
        QVERIFY(s.next(&frame));
        QVERIFY(VirtualMicroscopeControl::unplug());
        QVERIFY(!QFile::exists(QString::fromLocal8Bit(VirtualMicroscopeControl::node())));
        // The reader wakes up and learns of the loss from DQBUF.
        pollfd p = {s.fd, POLLIN, 0};
        // Readable here does not promise a frame. The wake-up is needed because a reader asleep in
        // poll would otherwise never make the call that returns ENODEV.
        QCOMPARE(poll(&p, 1, 2000), 1);
        v4l2_buffer buf = {};
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        QCOMPARE(xioctl(s.fd, VIDIOC_DQBUF, &buf), -1);
        QCOMPARE(errno, ENODEV);
        v4l2_control c = {V4L2_CID_BRIGHTNESS, 0};
        QCOMPARE(xioctl(s.fd, VIDIOC_G_CTRL, &c), -1);
        QCOMPARE(errno, ENODEV);
        v4l2_capability cap = {};
        QCOMPARE(xioctl(s.fd, VIDIOC_QUERYCAP, &cap), -1);
        QCOMPARE(errno, ENODEV);
        QCOMPARE(::open(VirtualMicroscopeControl::node().constData(), O_RDWR), -1);
        QCOMPARE(errno, ENOENT);

        QVERIFY(VirtualMicroscopeControl::plug());
        QVERIFY(QFile::exists(QString::fromLocal8Bit(VirtualMicroscopeControl::node())));
        // The old descriptor stays dead; a new one streams.
        QCOMPARE(xioctl(s.fd, VIDIOC_QUERYCAP, &cap), -1);
        QCOMPARE(errno, ENODEV);
        s.close();
        Stream again;
        QVERIFY(again.open(V4L2_PIX_FMT_MJPEG, 1280, 720));
        QVERIFY(again.next(&frame));
    }

    void stallAndResume() {
        Stream s;
        QVERIFY(s.open(V4L2_PIX_FMT_MJPEG, 640, 480));
        QByteArray frame;
        QVERIFY(s.next(&frame));
        QVERIFY(VirtualMicroscopeControl::stall());
        // Drain what was made before the stall (no frame is in the making once stall returns);
        // then the descriptor is silent at once, and stays so while a frame period passes many
        // times over.
        while (VirtualMicroscopeControl::newestFrame().waiting > 0)
            QVERIFY(s.next(&frame));
        // Read after the queue is empty; an equal count after both waits shows that no frame was
        // made, not merely that none was announced.
        const quint64 produced = VirtualMicroscopeControl::counters().produced;
        QVERIFY(!s.next(&frame, nullptr, 0));
        QVERIFY(!s.next(&frame, nullptr, 300));
        QCOMPARE(VirtualMicroscopeControl::counters().produced, produced);
        QVERIFY(VirtualMicroscopeControl::resume());
        // The stream survives the stall: the same descriptor delivers again without being
        // restarted.
        QVERIFY(s.next(&frame));
    }

    void busyAndDenied() {
        // Busy and denied show at different points: a busy device fails somewhere in
        // Stream::open() with EBUSY, while a denied one refuses the open call itself with EACCES,
        // even for reading only.
        QVERIFY(VirtualMicroscopeControl::setBusy(true));
        Stream s;
        QVERIFY(!s.open(V4L2_PIX_FMT_MJPEG, 640, 480));
        QCOMPARE(s.lastError, EBUSY);
        s.close();
        QVERIFY(VirtualMicroscopeControl::setBusy(false));

        QVERIFY(VirtualMicroscopeControl::setDenied(true));
        QCOMPARE(::open(VirtualMicroscopeControl::node().constData(), O_RDONLY), -1);
        QCOMPARE(errno, EACCES);
        QVERIFY(VirtualMicroscopeControl::setDenied(false));
        const int fd = ::open(VirtualMicroscopeControl::node().constData(), O_RDONLY);
        QVERIFY(fd >= 0);
        ::close(fd);
    }

    void damagedFrames() {
        Stream s;
        QVERIFY(s.open(V4L2_PIX_FMT_MJPEG, 640, 480));
        // The first frame made after the command that is not a whole picture; frames made
        // before it may still wait.
        const auto nextDamaged = [&s](QByteArray* frame) {
            // Ten tries are more than the four buffers the stream asks for, so whole frames left
            // from before the command cannot use them up.
            for (int i = 0; i < 10; ++i)
                if (!s.next(frame) || QImage::fromData(*frame, "JPEG").size() != QSize(640, 480))
                    return true;
            return false;
        };
        QByteArray frame;
        QVERIFY(VirtualMicroscopeControl::setDamage("order"));
        QVERIFY(nextDamaged(&frame));
        // Eleven bytes in which a start of scan follows the start of image with no frame header
        // before it.
        QCOMPARE(frame, QByteArray::fromHex("ffd8ffda00037c1898ffd9"));
        QVERIFY(s.next(&frame));
        // The damage lasts until it is changed, so the frame after it is of the same kind.
        QCOMPARE(frame.size(), 11);

        QVERIFY(VirtualMicroscopeControl::setDamage("garbage"));
        QVERIFY(nextDamaged(&frame) && frame.size() > 11);
        QVERIFY(frame.startsWith("\xff\xd8") && frame.endsWith("\xff\xd9"));
        // Everything between the start and end markers is zero: four marker bytes, and the rest
        // counted.
        QCOMPARE(frame.count('\0'), frame.size() - 4);

        QVERIFY(VirtualMicroscopeControl::setDamage("size"));
        QVERIFY(nextDamaged(&frame));
        // FF C0 opens the baseline frame header. Counted from the marker come two bytes of marker,
        // two of length and one of precision, then the height at 5 and 6 and the width at 7 and 8,
        // high byte first. The header thus claims 1280 by 480 in a 640 by 480 stream.
        const int sof = frame.indexOf("\xff\xc0");
        QVERIFY(sof > 0);
        QCOMPARE(uchar(frame[sof + 7]) << 8 | uchar(frame[sof + 8]), 1280);
        QCOMPARE(uchar(frame[sof + 5]) << 8 | uchar(frame[sof + 6]), 480);

        // An unknown kind of damage is refused.
        QVERIFY(!VirtualMicroscopeControl::setDamage("sideways"));
        QVERIFY(VirtualMicroscopeControl::setDamage("off"));
        // frame still holds the damaged picture, so the loop reads at least once and stops at the
        // first whole one.
        for (int i = 0; i < 10 && QImage::fromData(frame, "JPEG").size() != QSize(640, 480); ++i)
            QVERIFY(s.next(&frame));
        QCOMPARE(QImage::fromData(frame, "JPEG").size(), QSize(640, 480));
    }

    void oneStreamingOwnerAtATime() {
        Stream first;
        QVERIFY(first.open(V4L2_PIX_FMT_MJPEG, 640, 480));
        Stream second;
        QVERIFY(!second.open(V4L2_PIX_FMT_MJPEG, 640, 480));
        QCOMPARE(second.lastError, EBUSY);
        // Gives up the descriptor of the refused attempt, so that the same object can try again
        // once the first stream is gone.
        second.close();
        // Closing the descriptor is enough to release the stream; no STREAMOFF is sent.
        first.close();
        QVERIFY(second.open(V4L2_PIX_FMT_MJPEG, 640, 480));
    }

    void countersTellOverwrittenFrames() {
        // The counters run on from earlier tests, so only differences from this reading mean
        // anything.
        const VirtualMicroscopeControl::Counters before = VirtualMicroscopeControl::counters();
        QVERIFY(before.valid);
        Stream s;
        QVERIFY(s.open(V4L2_PIX_FMT_MJPEG, 640, 480, 2));
        QByteArray frame;
        QVERIFY(s.next(&frame));
        // Nobody dequeues: both buffers fill, then newer frames replace the waiting ones.
        QTRY_VERIFY_WITH_TIMEOUT(
            VirtualMicroscopeControl::counters().overwritten >= before.overwritten + 2, 3000);
        const VirtualMicroscopeControl::Counters after = VirtualMicroscopeControl::counters();
        // At least one frame taken by next(), two overwritten and one still waiting make four.
        QVERIFY(after.produced >= before.produced + 4);
        // Overwritten frames do not count as dequeued; the only one is that taken by next().
        QCOMPARE(after.dequeued, before.dequeued + 1);
    }
};

// The guiless main creates no GUI application, so the test needs no display; QImage decodes
// without one.
QTEST_GUILESS_MAIN(TstVmV4l2)
#include "tst_vm_v4l2.moc"
