#include <fcntl.h>
#include <unistd.h>

#include <QTest>
#include <cerrno>
#include <utility>

#include "camera_controls/file_descriptor.h"

namespace {

bool isOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

// Two fresh descriptors of a pipe; the test closes what the wrapper does not.
struct Pipe {
    Pipe() { ok = ::pipe2(ends, O_CLOEXEC) == 0; }
    ~Pipe() {
        for (int fd : ends)
            if (isOpen(fd))
                ::close(fd);
    }
    bool ok = false;
    int ends[2] = {-1, -1};
};

}  // namespace

// The test is single-threaded, so a number that was closed cannot be handed out again behind
// its back before it checks.
class TestFileDescriptor : public QObject {
    Q_OBJECT

private slots:
    void closesWhenItGoesOrIsReplaced() {
        Pipe pipe;
        QVERIFY(pipe.ok);
        const int first = pipe.ends[0];
        const int second = pipe.ends[1];
        {
            FileDescriptor held(first);
            QCOMPARE(held.get(), first);
            QVERIFY(held.isOpen());
            held.reset(first);  // taking the same number again must not close it
            QVERIFY(isOpen(first));
            held.reset(second);
            QVERIFY(!isOpen(first));
            QVERIFY(isOpen(second));
            QCOMPARE(held.get(), second);
        }
        QVERIFY(!isOpen(second));

        FileDescriptor none;
        QVERIFY(!none.isOpen());
        QCOMPARE(none.get(), -1);
        none.reset();  // nothing to close
        QCOMPARE(none.get(), -1);
    }

    void movingAndReleasingHandOverWithoutClosing() {
        Pipe pipe;
        QVERIFY(pipe.ok);
        const int first = pipe.ends[0];
        const int second = pipe.ends[1];

        FileDescriptor a(first);
        FileDescriptor b(std::move(a));
        QCOMPARE(a.get(), -1);
        QCOMPARE(b.get(), first);
        QVERIFY(isOpen(first));

        // Assigning over a held descriptor closes the one it held.
        FileDescriptor c(second);
        c = std::move(b);
        QVERIFY(!isOpen(second));
        QCOMPARE(c.get(), first);
        QCOMPARE(b.get(), -1);
        auto& self = c;
        c = std::move(self);
        QCOMPARE(c.get(), first);
        QVERIFY(isOpen(first));

        const int released = c.release();
        QCOMPARE(released, first);
        QCOMPARE(c.get(), -1);
        QVERIFY(isOpen(first));  // the caller owns it now; the pipe fixture closes it
    }
};

QTEST_GUILESS_MAIN(TestFileDescriptor)
#include "tst_file_descriptor.moc"
