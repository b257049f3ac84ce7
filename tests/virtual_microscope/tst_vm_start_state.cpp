// A run started with --unplugged --stalled: no node until plug, then a device that streams
// nothing until resume.
#include "virtual_microscope/virtual_microscope_control.h"

#include <QFile>
#include <QtTest>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

// The steps of its one test build on each other: the node has to be absent before plug(), and the
// stream has to be running before resume().
class TstVmStartState : public QObject {
    Q_OBJECT

private slots:
    void unpluggedAndStalledUntilToldOtherwise() {
        const QByteArray node = VirtualMicroscopeControl::node();
        QVERIFY(!node.isEmpty());
        QVERIFY(!QFile::exists(QString::fromLocal8Bit(node)));
        // ENOENT tells a node that is absent from one that is there but refuses, which would give
        // EACCES or EBUSY.
        QCOMPARE(::open(node.constData(), O_RDWR), -1);
        QCOMPARE(errno, ENOENT);

        QVERIFY(VirtualMicroscopeControl::plug());
        const int fd = ::open(node.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(fd >= 0);
        v4l2_format fmt = {};
        fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // Only reads the format in force; as none is set, the buffers below are sized for the
        // device's own default.
        QCOMPARE(ioctl(fd, VIDIOC_G_FMT, &fmt), 0);
        v4l2_requestbuffers req = {};
        req.count = 2;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        QCOMPARE(ioctl(fd, VIDIOC_REQBUFS, &req), 0);
        for (uint32_t i = 0; i < req.count; ++i) {
            v4l2_buffer buf = {};
            buf.index = i;
            buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buf.memory = V4L2_MEMORY_MMAP;
            // The buffers are queued without being mapped, since only bytesused is looked at
            // later.
            QCOMPARE(ioctl(fd, VIDIOC_QBUF, &buf), 0);
        }
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        QCOMPARE(ioctl(fd, VIDIOC_STREAMON, &type), 0);
        pollfd p = {fd, POLLIN, 0};
        // With buffers queued and streaming on, a timeout means no frame came in 300 ms; the
        // counter then shows that none was made either.
        QCOMPARE(poll(&p, 1, 300), 0);
        QCOMPARE(VirtualMicroscopeControl::counters().produced, 0u);

        QVERIFY(VirtualMicroscopeControl::resume());
        // The stream already started delivers now, with no second STREAMON. The 3000 ms is only an
        // upper bound, as poll returns once a frame waits.
        QCOMPARE(poll(&p, 1, 3000), 1);
        v4l2_buffer buf = {};
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        QCOMPARE(ioctl(fd, VIDIOC_DQBUF, &buf), 0);
        QVERIFY(buf.bytesused > 0);
        ::close(fd);
    }
};

QTEST_GUILESS_MAIN(TstVmStartState)
#include "tst_vm_start_state.moc"
