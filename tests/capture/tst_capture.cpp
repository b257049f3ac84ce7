/*
 * Checks the life of a capture session without a camera: start, first frame, live state, stall,
 * error, stop and destruction, and also PNG saving and the choice of camera format and frame rate.
 * Frames go into the session's own video sink or straight into receiveFrame() with a generation
 * number, and the results are read from signals and getters. Time comes from a number the test
 * advances by hand, so limits of 10 and 15 seconds are tested to the millisecond without waiting.
 * Frames that pass through another thread arrive only once the event loop runs, which is why some
 * checks wait and others deliberately do not.
 */
#include <QCameraDevice>
#include <QCameraFormat>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QVideoFrame>
#include <QVideoSink>
#include <QtTest>

#include "capture/capture.h"
#include "jpeg_samples.h"
#include "support/video_frames.h"

namespace {

// A valid Motion-JPEG frame whose bytes are no JPEG: it converts to a null image.
QVideoFrame brokenJpegFrame() {
    QVideoFrame frame(QVideoFrameFormat(QSize(64, 48), QVideoFrameFormat::Format_Jpeg));
    if (frame.map(QVideoFrame::WriteOnly)) {
        // A buffer filled with 0x5a holds no 0xFF byte, so a decoder finds no JPEG marker in it at
        // all.
        memset(frame.bits(0), 0x5a, frame.mappedBytes(0));
        frame.unmap();
    }
    return frame;
}

// A Motion-JPEG frame as the camera stack hands it over: the JPEG at the start of a larger
// buffer, the mode's size in its format.
QVideoFrame jpegVideoFrame(const QByteArray& jpeg, QSize size) {
    QVideoFrame frame(QVideoFrameFormat(size, QVideoFrameFormat::Format_Jpeg));
    if (frame.map(QVideoFrame::WriteOnly)) {
        // The whole buffer is cleared first, so that what follows the JPEG is zeros and not
        // leftover memory.
        memset(frame.bits(0), 0, frame.mappedBytes(0));
        // The copy is bounded by the smaller of the two sizes: a JPEG longer than the mapped
        // buffer is cut and does not write past its end.
        memcpy(frame.bits(0), jpeg.constData(),
               size_t(qMin(qsizetype(frame.mappedBytes(0)), jpeg.size())));
        frame.unmap();
    }
    return frame;
}

const QSize jpegSize(64, 48);
QByteArray goodJpeg() {
    return JpegSamples::qtJpeg(JpegSamples::quadrants(jpegSize));
}

// A capture whose clock the test sets by hand.
struct Fixture {
    // Declared before the capture: its destructor still signals into them.
    qint64 now = 100000;
    QStringList events;  // liveChanged and message, in the order they came
    Capture capture;
    // Each spy counts one signal and keeps its arguments, but cannot tell which of two different
    // signals came first. Only the events list shows that, and the tests use it to check that a
    // message follows liveChanged.
    QSignalSpy live{&capture, &Capture::liveChanged};
    QSignalSpy frames{&capture, &Capture::frame};
    QSignalSpy messages{&capture, &Capture::message};

    Fixture() {
        // The capture reads the member anew at every call, so a plain f.now += 1000 makes a second
        // pass for it.
        capture.setClock([this] { return now; });
        QObject::connect(&capture, &Capture::liveChanged, &capture,
                         [this](bool on) { events << QString("live %1").arg(on); });
        QObject::connect(&capture, &Capture::message, &capture,
                         [this](const QString& text) { events << text; });
    }
    // The signals of the start itself, such as the message about waiting for the first frame, are
    // thrown away, so a test counts from zero. Calling it again later in a test also forgets what
    // the previous session sent.
    void start() {
        capture.startWithoutCamera("Тесса");
        clearSpies();
    }
    void clearSpies() {
        live.clear();
        frames.clear();
        messages.clear();
        events.clear();
    }
    // Needs a running session, since the sink is null without one. Called on the capture's own
    // thread, the frame is handled before the call returns, so a test may check the result on the
    // next line.
    void push(QSize size = QSize(64, 48)) {
        capture.videoSink()->setVideoFrame(solidVideoFrame(size, QColor(200, 40, 90)));
    }
    // The frame format says 64 × 48 whatever the JPEG's own header says, which lets a test send a
    // JPEG that contradicts its format.
    void pushJpeg(const QByteArray& jpeg) {
        capture.videoSink()->setVideoFrame(jpegVideoFrame(jpeg, jpegSize));
    }
    QString lastMessage() const {
        return messages.isEmpty() ? QString() : messages.last().at(0).toString();
    }
};

// Ends a session that had frames and then got none for more than 10 s.
const QString stallText =
    "Передача изображения прервалась. Проверьте подключение и подключитесь снова.";
// Ends a session whose first usable frame has not come more than 15 s after the start.
const QString noFramesText =
    "Кадры не получены за 15 секунд. Проверьте режим микроскопа и подключение.";

// The pixel format defaults to JPEG because only such modes can be chosen; raw ones are passed
// explicitly where a test wants them turned down.
CaptureFormat mode(int w, int h, float fps,
                   QVideoFrameFormat::PixelFormat pixel = QVideoFrameFormat::Format_Jpeg) {
    CaptureFormat f;
    f.resolution = QSize(w, h);
    f.minFps = fps;
    f.maxFps = fps;
    f.pixelFormat = pixel;
    return f;
}

using Modes = QList<CaptureFormat>;
constexpr auto yuyv = QVideoFrameFormat::Format_YUYV;

}  // namespace

// QtTest runs the private slots one after another and calls a slot once for each row of its _data
// partner. The session tests each build their own capture, so no state passes from one to the
// next.
class TestCapture : public QObject {
    Q_OBJECT
private slots:
    // Stopping with no session running still raises the generation by one and sends
    // liveChanged(false) and a null picture, so listeners are reset in either case. No message
    // comes, as there is nothing to explain.
    void stopWhenIdleStillSignals() {
        Fixture f;
        const quint64 before = f.capture.generation();
        f.capture.stop();
        QCOMPARE(f.capture.generation(), before + 1);
        QCOMPARE(f.live.count(), 1);
        QCOMPARE(f.live.at(0).at(0).toBool(), false);
        QCOMPARE(f.frames.count(), 1);
        QVERIFY(f.frames.at(0).at(0).value<QImage>().isNull());
        QVERIFY(f.messages.isEmpty());
        QVERIFY(!f.capture.isRunning());
        QCOMPARE(f.capture.source(), Capture::Source::None);
    }

    // A refused start is not without effect: the running session is ended first, and only then is
    // the reason reported. Exactly one null picture shows that the session ended once, not twice.
    void nullDeviceEndsTheSessionAndRefuses() {
        Fixture f;
        f.start();
        QVERIFY(f.capture.isRunning());
        QVERIFY(!f.capture.startUsb(QCameraDevice(), QCameraFormat()));
        QCOMPARE(f.events, QStringList({"live 0",
                                        "USB-камера не выбрана. Подключите микроскоп и "
                                        "обновите список."}));
        QCOMPARE(f.frames.count(), 1);
        QVERIFY(!f.capture.isRunning());
        QCOMPARE(f.capture.source(), Capture::Source::None);
        QVERIFY(f.capture.videoSink() == nullptr);
        QVERIFY(!f.capture.watchdogActive());
    }

    void framesMakeTheSessionLive() {
        Fixture f;
        f.capture.startWithoutCamera("Тесса");
        QCOMPARE(f.lastMessage(), QString("USB: Тесса. Ожидание первого кадра…"));
        QVERIFY(f.capture.isRunning());
        QVERIFY(!f.capture.isLive());
        QCOMPARE(f.capture.source(), Capture::Source::Usb);
        QVERIFY(f.capture.watchdogActive());
        QVERIFY(!f.capture.hasCurrentFrame());
        QVERIFY(!f.capture.hasCurrentUsbFrame());
        // Cleared here so that the two events expected below are those of the first frame alone,
        // without the waiting message.
        f.clearSpies();

        f.push(QSize(64, 48));
        QCOMPARE(f.events, QStringList({"live 1", "Изображение получено: 64 × 48."}));
        QCOMPARE(f.frames.count(), 1);
        const QImage image = f.frames.at(0).at(0).value<QImage>();
        QCOMPARE(image.size(), QSize(64, 48));
        QCOMPARE(image.pixelColor(10, 10), QColor(200, 40, 90));
        QVERIFY(f.capture.isLive());
        QVERIFY(f.capture.hasCurrentFrame());
        QVERIFY(f.capture.hasCurrentUsbFrame());
        QCOMPARE(f.capture.latestFrame(), image);

        // Later frames: only the frame signal.
        f.push(QSize(32, 16));
        // Still the two events of the first frame: the change of size from 64 × 48 to 32 × 16 is
        // not announced by a message.
        QCOMPARE(f.events.size(), 2);
        QCOMPARE(f.frames.count(), 2);
        QCOMPARE(f.capture.latestFrame().size(), QSize(32, 16));

        f.capture.stop();
        QVERIFY(f.capture.latestFrame().isNull());
        QVERIFY(!f.capture.isLive());
        QVERIFY(!f.capture.hasCurrentFrame());
        QVERIFY(!f.capture.hasCurrentUsbFrame());
        QVERIFY(f.frames.last().at(0).value<QImage>().isNull());
        QVERIFY(!f.capture.watchdogActive());
        QCOMPARE(f.capture.nominalFps(), 30.0);
    }

    void unusableFramesAreIgnored() {
        Fixture f;
        f.start();
        const quint64 g = f.capture.generation();
        f.capture.receiveFrame(g, QVideoFrame());  // invalid
        const QVideoFrame broken = brokenJpegFrame();
        // These two checks secure the premise: the frame passes isValid() and fails only in the
        // conversion, a different case from the invalid frame above.
        QVERIFY(broken.isValid());
        QVERIFY(broken.toImage().isNull());
        // A null conversion neither makes the session live nor feeds the watchdog.
        f.now += 9000;
        f.capture.receiveFrame(g, broken);
        QVERIFY(f.frames.isEmpty());
        QVERIFY(!f.capture.isLive());
        // Now 9000 + 6001 = 15001 ms since the start, just over the limit. Had the broken frame
        // restarted the clock, only 6001 ms would count and the session would still run.
        f.now += 6001;
        f.capture.checkWatchdog();
        QVERIFY(!f.capture.isRunning());
        QCOMPARE(f.lastMessage(), noFramesText);
    }

    void firstJpegShownOnArrival() {
        Fixture f;
        f.start();
        f.pushJpeg(goodJpeg());
        // Decoded as it came, not after a trip through the screen's thread (which would need the
        // event loop to deliver it).
        QCOMPARE(f.frames.count(), 1);
        QCOMPARE(f.events, QStringList({"live 1", "Изображение получено: 64 × 48."}));
        const QImage image = f.frames.at(0).at(0).value<QImage>();
        QCOMPARE(image.size(), jpegSize);
        // JPEG is lossy, so colours may differ by less than 30 in their worst channel. The two
        // closest quadrant colours, blue and grey, are 82 apart, so swapped or mirrored quadrants
        // would still fail.
        for (int i = 0; i < 4; ++i)
            QVERIFY(JpegSamples::distance(image.pixelColor(JpegSamples::centreOf(i, jpegSize)),
                                          JpegSamples::quadrant[i]) < 30);
        // The frames after it take that thread.
        f.pushJpeg(goodJpeg());
        // Unchanged straight after the push, because the second picture needs the event loop;
        // QTRY_COMPARE below runs it until the picture arrives.
        QCOMPARE(f.frames.count(), 1);
        QTRY_COMPARE(f.frames.count(), 2);
        QCOMPARE(f.frames.at(1).at(0).value<QImage>().size(), jpegSize);
    }

    void damagedFramesCountAsNone_data() {
        QTest::addColumn<QByteArray>("damaged");
        QTest::newRow("scan before the frame header") << JpegSamples::scanBeforeFrameHeader();
        QTest::newRow("no scan") << JpegSamples::cutBeforeScan(goodJpeg());
        QTest::newRow("bogus Huffman table") << JpegSamples::bogusHuffmanTable(goodJpeg());
        // The JPEG declares 128 × 48 while the video frame's format says 64 × 48; such a frame has
        // to be dropped like the others.
        QTest::newRow("header of another size")
            << JpegSamples::declaringSize(goodJpeg(), QSize(128, 48));
    }

    // A camera that sends damaged frames sends no frames: the picture stays, the clocks of the
    // 2 s display and of the watchdog run on, and a session is not live on them.
    void damagedFramesCountAsNone() {
        QFETCH(QByteArray, damaged);
        // Some of the sample helpers return an empty array when they don't find their marker; the
        // test would then run on no data instead of damaged data.
        QVERIFY(!damaged.isEmpty());
        Fixture f;
        f.start();
        f.pushJpeg(goodJpeg());
        QCOMPARE(f.frames.count(), 1);
        // Nine damaged frames one second apart bring both clocks to 9000 ms, still below 10 s, so
        // the good picture counts as current.
        for (int i = 0; i < 9; ++i) {
            f.now += 1000;
            f.pushJpeg(damaged);
        }
        // Work still under way in the screen's thread has to finish before the count is checked,
        // or a picture wrongly made from a damaged frame could turn up after the check had passed.
        f.capture.waitForScreenPictures();
        QCOMPARE(f.frames.count(), 1);
        QCOMPARE(f.capture.msSinceShownFrame(), 9000);
        QCOMPARE(f.capture.msSinceFrame(), 9000);
        QVERIFY(f.capture.hasCurrentFrame());
        // A good frame among them starts the clocks again.
        f.pushJpeg(goodJpeg());
        QTRY_COMPARE(f.frames.count(), 2);
        QCOMPARE(f.capture.msSinceShownFrame(), 0);
        for (int i = 0; i < 10; ++i) {
            f.now += 1000;
            f.pushJpeg(damaged);
            f.capture.checkWatchdog();
        }
        f.capture.waitForScreenPictures();
        QVERIFY(f.capture.isRunning());  // exactly 10 s is not yet a stall
        // The two limits part at exactly 10000 ms: the frame is already out of date, while the
        // watchdog ends the session only from 10001 ms on.
        QVERIFY(!f.capture.hasCurrentFrame());
        f.now += 1;
        // Sent just before the check that must end the session, to show that a damaged frame
        // cannot save it at the last moment.
        f.pushJpeg(damaged);
        f.capture.waitForScreenPictures();
        f.capture.checkWatchdog();
        QVERIFY(!f.capture.isRunning());
        QCOMPARE(f.lastMessage(), stallText);
        QCOMPARE(f.frames.count(), 3);  // and the null picture of the end
        QVERIFY(f.frames.last().at(0).value<QImage>().isNull());

        // Damaged from the first frame on: not live, and the first-frame deadline applies.
        f.start();
        for (int i = 0; i < 5; ++i)
            f.pushJpeg(damaged);
        f.capture.waitForScreenPictures();
        QVERIFY(!f.capture.isLive());
        QVERIFY(f.frames.isEmpty());
        QVERIFY(f.events.isEmpty());
        f.now += 15001;
        f.capture.checkWatchdog();
        QVERIFY(!f.capture.isRunning());
        QCOMPARE(f.lastMessage(), noFramesText);

        // The first good frame after damaged ones, through the screen's thread, makes it live.
        f.start();
        f.pushJpeg(damaged);
        f.pushJpeg(goodJpeg());
        QTRY_COMPARE(f.frames.count(), 1);
        QCOMPARE(f.events, QStringList({"live 1", "Изображение получено: 64 × 48."}));
        QVERIFY(f.capture.hasCurrentFrame());
    }

    void lateEventsOfAnEndedSessionAreDropped() {
        Fixture f;
        f.start();
        // Kept so that events of this session can be replayed by hand after the next one has
        // begun.
        const quint64 old = f.capture.generation();
        // A frame on its way from a media thread while the session ends.
        QThread* sender = QThread::create([sink = f.capture.videoSink()] {
            sink->setVideoFrame(solidVideoFrame(QSize(8, 8), Qt::red));
        });
        sender->start();
        // Waiting for the thread blocks without running the event loop, so the frame is already
        // queued but not yet handled when the session stops.
        QVERIFY(sender->wait(5000));
        delete sender;
        f.capture.stop();
        f.capture.startWithoutCamera("Тесса");
        QVERIFY(f.capture.generation() != old);
        f.clearSpies();
        QCoreApplication::processEvents();  // delivers the queued frame
        // Carries out deletions asked for with deleteLater(), which processEvents() can leave
        // pending when no event loop is running, so that they too happen before the checks.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The same case without the queue: a direct call with the old generation has to be turned
        // away by its number alone.
        f.capture.receiveFrame(old, solidVideoFrame(QSize(8, 8), Qt::red));
        QVERIFY(f.frames.isEmpty());
        QVERIFY(!f.capture.isLive());

        // A camera error of the previous session changes nothing either.
        f.capture.receiveCameraError(old, "Устройство занято");
        QVERIFY(f.capture.isRunning());
        QVERIFY(f.events.isEmpty());

        // The same error for the current session ends it and says why, after liveChanged.
        f.capture.receiveCameraError(f.capture.generation(), "Устройство занято");
        QVERIFY(!f.capture.isRunning());
        QCOMPARE(f.events, QStringList({"live 0",
                                        "Ошибка USB: Устройство занято. Закройте "
                                        "другие программы камеры и проверьте доступ к "
                                        "камере в системе."}));
        // And once idle, no error is reported again.
        f.capture.receiveCameraError(f.capture.generation(), "снова");
        // The generation passed was the current one, so it is the idle state that silences this
        // error, not an outdated number.
        QCOMPARE(f.events.size(), 2);

        // Qt's own texts end with a full stop; the message keeps a single one.
        f.capture.startWithoutCamera(QStringLiteral("USB Microscope"));
        f.clearSpies();
        // The text ends in a full stop and a space; both have to go before the message adds its
        // own, or it would read "in use. . ".
        f.capture.receiveCameraError(f.capture.generation(), "Camera is in use. ");
        QCOMPARE(f.events.last(), QStringLiteral("Ошибка USB: Camera is in use. Закройте другие "
                                                 "программы камеры и проверьте доступ к камере в "
                                                 "системе."));
    }

    // The counterpart of the test above: a frame from another thread is accepted if its session
    // still runs, so the thread it comes from is no reason to drop it.
    void queuedFrameOfTheCurrentSessionArrives() {
        Fixture f;
        f.start();
        QThread* sender = QThread::create([sink = f.capture.videoSink()] {
            sink->setVideoFrame(solidVideoFrame(QSize(8, 8), Qt::red));
        });
        sender->start();
        QVERIFY(sender->wait(5000));
        delete sender;
        QVERIFY(f.frames.isEmpty());  // queued, not yet delivered
        QTRY_COMPARE(f.frames.count(), 1);
        QVERIFY(f.capture.isLive());
    }

    void watchdogBeforeTheFirstFrame() {
        Fixture f;
        f.start();
        // Exactly 15000 ms is still allowed; the one millisecond added below ends the session.
        f.now += 15000;
        f.capture.checkWatchdog();
        QVERIFY(f.capture.isRunning());
        f.now += 1;
        f.capture.checkWatchdog();
        QVERIFY(!f.capture.isRunning());
        QCOMPARE(f.events, QStringList({"live 0", noFramesText}));
        f.now += 20000;
        f.capture.checkWatchdog();  // idle: nothing more
        QCOMPARE(f.events.size(), 2);
    }

    void watchdogWhileLive() {
        Fixture f;
        f.start();
        // Frames every 5 s keep the session alive well past 15 s.
        for (int i = 0; i < 10; ++i) {
            // The clock runs to 50 s in all, but each check comes right after a frame. If the 15 s
            // still counted from the start, the fourth round, at 20 s, would end the session.
            f.now += 5000;
            f.push();
            f.capture.checkWatchdog();
        }
        QVERIFY(f.capture.isRunning());
        // Ten frames but a single liveChanged: the signal marks the change, not each frame.
        QCOMPARE(f.live.count(), 1);

        // Then the frames stop.
        f.clearSpies();
        f.now += 9999;
        QVERIFY(f.capture.hasCurrentFrame());
        QVERIFY(f.capture.hasCurrentUsbFrame());
        // From 9999 to 10000 ms since the last frame: the picture stops being current here, one
        // millisecond before the watchdog may act.
        f.now += 1;
        QVERIFY(!f.capture.hasCurrentFrame());
        QVERIFY(!f.capture.hasCurrentUsbFrame());
        QString error;
        // Saving is refused although the session still runs, because what counts is the age of the
        // frame.
        QVERIFY(!f.capture.savePng(QDir::temp().filePath("never.png"), &error));
        QCOMPARE(error, QString("Нет актуального кадра для сохранения."));
        f.capture.checkWatchdog();
        QVERIFY(f.capture.isRunning());  // exactly 10 s is not yet a stall
        f.now += 1;
        f.capture.checkWatchdog();
        QVERIFY(!f.capture.isRunning());
        QCOMPARE(f.events, QStringList({"live 0", stallText}));
        QVERIFY(f.frames.last().at(0).value<QImage>().isNull());
    }

    void watchdogTimerDrivesTheCheck() {
        Fixture f;
        f.start();
        // Only the capture's clock jumps; its timer ticks in real time, so the 3 s allowed below
        // leave room for more than one tick.
        f.now += 15001;
        // The repeating 1 s timer runs the same check.
        QTRY_VERIFY_WITH_TIMEOUT(!f.capture.isRunning(), 3000);
        QCOMPARE(f.lastMessage(), noFramesText);
    }

    void restartAfterFailure() {
        Fixture f;
        f.start();
        f.capture.receiveCameraError(f.capture.generation(), "x");
        QVERIFY(!f.capture.isRunning());
        f.start();
        f.push();
        QVERIFY(f.capture.isLive());
        // The second start() emptied the spies, so this one signal belongs to the new session and
        // not to the failure before it.
        QCOMPARE(f.live.count(), 1);
    }

    void savePng() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("photo.png");
        Fixture f;

        // No frame: nothing written, an existing file untouched, the error pointer optional.
        {
            // The inner block closes the file at its end, so its content is on disk before
            // savePng() is tried on the same path.
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("old");
        }
        QString error;
        QVERIFY(!f.capture.savePng(path, &error));
        QCOMPARE(error, QString("Нет актуального кадра для сохранения."));
        QVERIFY(!f.capture.savePng(path, nullptr));
        QFile check(path);
        QVERIFY(check.open(QIODevice::ReadOnly));
        QCOMPARE(check.readAll(), QByteArray("old"));
        // Closed before the successful save below, since on Windows an open file can keep its path
        // from being replaced.
        check.close();

        f.start();
        f.push(QSize(40, 30));
        error.clear();
        // The path still holds the bytes "old", so this also shows that an existing file is
        // replaced.
        QVERIFY2(f.capture.savePng(path, &error), qPrintable(error));
        QVERIFY(error.isEmpty());
        QImage saved(path);
        QCOMPARE(saved.size(), QSize(40, 30));
        QCOMPARE(saved.pixelColor(5, 5), QColor(200, 40, 90));

        // A target that cannot be written: the message names the reason, nothing is left behind.
        const QStringList before =
            QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        // Two targets that fail differently: a file in a folder that does not exist, and the
        // folder itself. The listings before and after must match, so neither a temporary file nor
        // the folder "missing" may remain.
        for (const QString& bad : {dir.filePath("missing/photo.png"), dir.path()}) {
            error.clear();
            QVERIFY(!f.capture.savePng(bad, &error));
            QVERIFY2(error.startsWith("Не удалось сохранить PNG: "), qPrintable(error));
            // Longer than the fixed beginning, so a reason does follow the colon.
            QVERIFY(error.size() > QString("Не удалось сохранить PNG: ").size());
        }
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 before);
    }

    // The rows pin down the rule: only JPEG modes within 1920 × 1080 count, the largest area wins,
    // then the higher rate at the same size, then the earlier place in the list. With 1920 × 1080
    // at 15 and at 30 and a larger 2592 × 1944, the answer is index 2, the one at 30.
    void preferredFormat_data() {
        QTest::addColumn<Modes>("modes");
        QTest::addColumn<int>("expected");  // −1: none qualifies
        QTest::newRow("only YUYV")
            << Modes{mode(640, 480, 30, yuyv), mode(1280, 720, 10, yuyv)} << -1;
        QTest::newRow("none") << Modes{} << -1;
        QTest::newRow("largest within 1080p, faster of two")
            << Modes{mode(1280, 720, 30), mode(1920, 1080, 15), mode(1920, 1080, 30),
                     mode(2592, 1944, 15)}
            << 2;
        // Both modes have 921600 pixels. The first is kept although the second is twice as fast,
        // so rates are compared only between modes of the same resolution.
        QTest::newRow("equal area, other shape")
            << Modes{mode(1280, 720, 30), mode(960, 960, 60)} << 0;
        QTest::newRow("identical: first") << Modes{mode(800, 600, 30), mode(800, 600, 30)} << 0;
        QTest::newRow("same size, slower later")
            << Modes{mode(800, 600, 30), mode(800, 600, 15)} << 0;
        QTest::newRow("larger but slower wins")
            << Modes{mode(640, 480, 60), mode(1280, 720, 10)} << 1;
        QTest::newRow("limits inclusive") << Modes{mode(640, 480, 30), mode(1920, 1080, 5)} << 1;
        // Width and height are limited separately, not by area: 2000 × 500 has fewer pixels than
        // 1920 × 1080 and more than 640 × 480, yet it is rejected for its width.
        QTest::newRow("each limit on its own")
            << Modes{mode(640, 480, 30), mode(1921, 1080, 30), mode(1920, 1081, 30),
                     mode(2000, 500, 30), mode(500, 1100, 30)}
            << 0;
        QTest::newRow("raw larger ignored")
            << Modes{mode(1920, 1080, 30, yuyv), mode(320, 240, 30)} << 1;
        QTest::newRow("smaller later ignored")
            << Modes{mode(1280, 720, 5), mode(640, 480, 120)} << 0;
    }
    void preferredFormat() {
        QFETCH(Modes, modes);
        QFETCH(int, expected);
        const std::optional<int> chosen = Capture::preferredFormatIndex(modes);
        // An empty result becomes −1, which cannot be mistaken for an index.
        QCOMPARE(chosen.value_or(-1), expected);
    }

    void preferredFormatOfNoDevice() {
        QVERIFY(Capture::preferredUsbFormat(QCameraDevice()).isNull());
    }

    // Rates are held between 1 and 120, so 240 gives 120 and 0.5 gives 1. Zero, negative and NaN
    // count as unknown and give 30, not the lower limit.
    void nominalFps_data() {
        QTest::addColumn<double>("maxFps");
        QTest::addColumn<double>("expected");
        QTest::newRow("unknown") << 0.0 << 30.0;
        QTest::newRow("negative") << -5.0 << 30.0;
        // NaN needs a row of its own because every ordered comparison with it is false, so a test
        // such as "at most zero" does not catch it.
        QTest::newRow("nan") << qQNaN() << 30.0;
        QTest::newRow("240") << 240.0 << 120.0;
        QTest::newRow("120") << 120.0 << 120.0;
        QTest::newRow("7.5") << 7.5 << 7.5;
        QTest::newRow("30") << 30.0 << 30.0;
        QTest::newRow("1") << 1.0 << 1.0;
        QTest::newRow("0.5") << 0.5 << 1.0;
    }
    void nominalFps() {
        QFETCH(double, maxFps);
        QFETCH(double, expected);
        QCOMPARE(Capture::nominalFpsFor(maxFps), expected);
    }

    void nominalFpsWithoutCamera() {
        Capture capture;
        QCOMPARE(capture.nominalFps(), 30.0);
        // A source without a camera device reports its rate as a camera mode would.
        capture.startWithoutCamera("x", 25);
        QCOMPARE(capture.nominalFps(), 25.0);
        capture.startWithoutCamera("x", 240);
        QCOMPARE(capture.nominalFps(), 120.0);
        // Started over a running session and without a rate: the 120 of the session before must
        // not carry over.
        capture.startWithoutCamera("x");
        QCOMPARE(capture.nominalFps(), 30.0);
        capture.startWithoutCamera("x", 25);
        capture.stop();
        QCOMPARE(capture.nominalFps(), 30.0);
    }

    void destructionEndsTheSession() {
        auto* capture = new Capture;
        capture->startWithoutCamera("x");
        QStringList seen;
        // Connected only after the start, so the list holds nothing but what the destructor sends.
        connect(capture, &Capture::liveChanged, this,
                [&](bool on) { seen << QString("live %1").arg(on); });
        connect(capture, &Capture::frame, this,
                [&](const QImage& image) { seen << (image.isNull() ? "null" : "image"); });
        delete capture;
        // The list outlives the capture and can be read after the deletion. The order matters too:
        // the live state goes first, then the picture.
        QCOMPARE(seen, QStringList({"live 0", "null"}));
    }
};

// The application object has to exist before the tests run, as queued frames and the watchdog
// timer depend on its event handling. The result of qExec() becomes the exit code, which is zero
// only if no test failed.
int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    TestCapture test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_capture.moc"
