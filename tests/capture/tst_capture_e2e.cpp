// The capture session on Qt's real camera stack, against the virtual microscope.
#include <QCameraDevice>
#include <QCameraFormat>
#include <QGuiApplication>
#include <QMediaDevices>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>

#include "capture/capture.h"
#include "support/listed_camera.h"
#include "virtual_microscope/virtual_microscope_control.h"

namespace {

// Reads the steady clock, which does not jump when the system time is set, so that the age of a
// frame moves by the test's own skips alone.
qint64 steadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A capture on the real clock, which the test can move forward to reach the watchdog's limits.
struct Fixture {
    // Added to the steady time in the clock handed to the capture: raising it makes the last frame
    // look that much older at once, with no real waiting.
    qint64 skipped = 0;
    QStringList messages;
    // Declared after the skip and the messages, which its clock and message handler use, so that
    // it is destroyed before them; declared before the spies, which need its address when they are
    // initialised.
    Capture capture;
    QSignalSpy live{&capture, &Capture::liveChanged};
    QSignalSpy frames{&capture, &Capture::frame};

    Fixture() {
        // Both lambdas hold this, so a Fixture has to stay where it was built.
        capture.setClock([this] { return steadyMs() + skipped; });
        QObject::connect(&capture, &Capture::message, &capture,
                         [this](const QString& text) { messages << text; });
    }
    // Runs the event loop until the session is live and returns false after 15 seconds of real
    // time, which the skipped time does not shorten. The caller must check the result.
    bool waitLive() {
        return QTest::qWaitFor([this] { return capture.isLive(); }, 15000);
    }
};

}  // namespace

class TestCaptureE2e : public QObject {
    Q_OBJECT
private slots:
    // When a check here fails, Qt Test skips the test functions. The camera may be listed late,
    // hence the wait.
    void initTestCase() {
        QVERIFY2(VirtualMicroscopeControl::available(), "run under tools/virtual-microscope/run");
        QTRY_VERIFY_WITH_TIMEOUT(!listedMicroscope().isNull(), 5000);
    }

    // Qt Test runs this after each test function, also a failed one, so a stall, a busy camera or
    // an unplugged one does not reach the next test. The wait matters because the tests ask for
    // the listed camera as soon as they begin.
    void cleanup() {
        VirtualMicroscopeControl::clearFaults();
        QTRY_VERIFY_WITH_TIMEOUT(!listedMicroscope().isNull(), 5000);
    }

    void automaticModeIsTheLargestMjpegWithin1080p() {
        const QCameraFormat format = Capture::preferredUsbFormat(listedMicroscope());
        QVERIFY(!format.isNull());
        QCOMPARE(format.resolution(), QSize(1920, 1080));
        QCOMPARE(format.pixelFormat(), QVideoFrameFormat::Format_Jpeg);
        QCOMPARE(format.maxFrameRate(), 30.0f);
    }

    void liveSessionSaveAndStop() {
        Fixture f;
        // A null format leaves the choice to the capture, which takes the automatic mode: hence
        // the 1920 × 1080 expected below.
        QVERIFY(f.capture.startUsb(listedMicroscope(), QCameraFormat()));
        QCOMPARE(f.capture.source(), Capture::Source::Usb);
        // Checked without a wait: the message has to be out by the time startUsb() returns.
        QCOMPARE(f.messages.last(), QString("USB: USB Microscope. Ожидание первого кадра…"));
        QVERIFY(f.waitLive());
        QCOMPARE(f.messages.last(), QString("Изображение получено: 1920 × 1080."));
        QCOMPARE(f.capture.latestFrame().size(), QSize(1920, 1080));
        QVERIFY(f.capture.hasCurrentFrame());
        QCOMPARE(f.capture.nominalFps(), 30.0);
        // Counted from here, so that five further frames show a stream that goes on after the one
        // that made the session live.
        const int before = f.frames.count();
        QTRY_VERIFY_WITH_TIMEOUT(f.frames.count() >= before + 5, 5000);

        QTemporaryDir dir;
        const QString path = dir.filePath("Tessa-test.png");
        QString error;
        QVERIFY2(f.capture.savePng(path, &error), qPrintable(error));
        QCOMPARE(QImage(path).size(), QSize(1920, 1080));

        f.capture.stop();
        // The stop is announced by a last frame signal with a null image, sent before stop()
        // returns.
        QVERIFY(f.frames.last().at(0).value<QImage>().isNull());
        // Taken after the null image, so that it is part of the count and a later frame would
        // raise it.
        const int ended = f.frames.count();
        // Frames already under way (decoding for the screen) are dropped: nothing may follow the
        // stop, and the wait gives a late one many frame periods to show.
        QTest::qWait(300);
        QCOMPARE(f.frames.count(), ended);
        // The rate of the ended session can still be read after the stop.
        QCOMPARE(f.capture.nominalFps(), 30.0);

        // The same object starts again, on a new camera.
        QVERIFY(f.capture.startUsb(listedMicroscope(), QCameraFormat()));
        QVERIFY(f.waitLive());
        f.capture.stop();
    }

    void chosenMode() {
        // Stays null when the camera lists no such mode. That must fail below, since a null format
        // would start the automatic mode instead.
        QCameraFormat small;
        for (const QCameraFormat& format : listedMicroscope().videoFormats())
            if (format.resolution() == QSize(640, 480) &&
                format.pixelFormat() == QVideoFrameFormat::Format_YUYV)
                small = format;
        QVERIFY(!small.isNull());
        Fixture f;
        QVERIFY(f.capture.startUsb(listedMicroscope(), small));
        QVERIFY(f.waitLive());
        QCOMPARE(f.capture.latestFrame().size(), QSize(640, 480));
        QCOMPARE(f.messages.last(), QString("Изображение получено: 640 × 480."));
    }

    void stallEndsTheSession() {
        Fixture f;
        QVERIFY(f.capture.startUsb(listedMicroscope(), QCameraFormat()));
        QVERIFY(f.waitLive());
        QVERIFY(VirtualMicroscopeControl::stall());
        // Every frame made before the stall has arrived; a stall shorter than the limit ends
        // nothing.
        QTRY_COMPARE_WITH_TIMEOUT(VirtualMicroscopeControl::newestFrame().waiting, 0, 5000);
        // Nothing has been skipped yet, so the last frame is still recent for the watchdog.
        f.capture.checkWatchdog();
        QVERIFY(f.capture.isRunning());
        // The last frame is now at least 10001 ms old by the capture's clock, and the next check
        // ends the session.
        f.skipped = 10001;
        f.capture.checkWatchdog();
        QVERIFY(!f.capture.isRunning());
        QCOMPARE(f.messages.last(), QString("Передача изображения прервалась. Проверьте "
                                            "подключение и подключитесь снова."));
    }

    void unplugEndsTheSessionAndPlugStartsAgain() {
        Fixture f;
        QVERIFY(f.capture.startUsb(listedMicroscope(), QCameraFormat()));
        QVERIFY(f.waitLive());
        QVERIFY(VirtualMicroscopeControl::unplug());
        // Qt meets the loss, closes its descriptor and stays silent about it; the watchdog
        // notices.
        QTRY_COMPARE_WITH_TIMEOUT(VirtualMicroscopeControl::streaming(), 0, 5000);
        QVERIFY(f.capture.isRunning());
        f.skipped = 10001;
        f.capture.checkWatchdog();
        QVERIFY(!f.capture.isRunning());
        QVERIFY(f.messages.last().startsWith("Передача изображения прервалась."));
        // The camera has to be listed again before the start, which asks for a fresh device and
        // does not reuse one from before the loss.
        QVERIFY(VirtualMicroscopeControl::plug());
        QTRY_VERIFY_WITH_TIMEOUT(!listedMicroscope().isNull(), 5000);
        QVERIFY(f.capture.startUsb(listedMicroscope(), QCameraFormat()));
        QVERIFY(f.waitLive());
    }

    void noFirstFrame() {
        // Set before the session starts, or a frame could slip through and the case would become
        // that of a stream broken off.
        QVERIFY(VirtualMicroscopeControl::stall());
        Fixture f;
        QVERIFY(f.capture.startUsb(listedMicroscope(), QCameraFormat()));
        // The camera streams, and nothing comes.
        QTRY_COMPARE_WITH_TIMEOUT(VirtualMicroscopeControl::streaming(), 1, 5000);
        f.capture.checkWatchdog();
        QVERIFY(f.capture.isRunning());
        // Longer than the 10001 ms of the stall tests: the wait for a first frame has a limit of
        // its own, the 15 seconds named in the message.
        f.skipped = 15001;
        f.capture.checkWatchdog();
        QVERIFY(!f.capture.isRunning());
        // Must come before last(), which may not be called on an empty list.
        QVERIFY(!f.live.isEmpty());
        QCOMPARE(f.live.last().at(0).toBool(), false);
        QCOMPARE(f.messages.last(), QString("Кадры не получены за 15 секунд. Проверьте режим "
                                            "микроскопа и подключение."));
    }

    void busyCameraIsAnError() {
        QVERIFY(VirtualMicroscopeControl::setBusy(true));
        Fixture f;
        // The developer log has what the user's text leaves out: Qt's error code and the node.
        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression(
                QStringLiteral("^camera error CameraError \\(.+\\) on %1 in session 1$")
                    .arg(QString::fromUtf8(VirtualMicroscopeControl::node()))));
        // The result is left unchecked, as the failure is awaited below. The expected warning is
        // registered before this call because Qt Test matches messages that come after the
        // registration, and fails the test if none does.
        f.capture.startUsb(listedMicroscope(), QCameraFormat());
        QTRY_VERIFY_WITH_TIMEOUT(!f.capture.isRunning(), 5000);
        QVERIFY2(f.messages.last().startsWith("Ошибка USB: "), qPrintable(f.messages.last()));
        QVERIFY(f.messages.last().endsWith(
            ". Закройте другие программы камеры и проверьте доступ к камере в системе."));
        QCOMPARE(f.capture.source(), Capture::Source::None);
        QVERIFY(!f.capture.isLive());
        // Once the camera is free, the next session works.
        QVERIFY(VirtualMicroscopeControl::setBusy(false));
        QVERIFY(f.capture.startUsb(listedMicroscope(), QCameraFormat()));
        QVERIFY(f.waitLive());
    }
};

int main(int argc, char** argv) {
    // Has to be set before Qt Multimedia loads its backend, which reads it at that moment.
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QGuiApplication app(argc, argv);
    TestCaptureE2e test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_capture_e2e.moc"
