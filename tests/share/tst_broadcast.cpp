// The broadcast against a real streaming server: nginx with its RTMP module, started by the test
// on loopback, read back by ffprobe.
#include <QtTest>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QWebSocket>

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <memory>

#include "capture/capture.h"
#include "capture/capture_feed.h"
#include "recording/video_recording.h"
#include "share/broadcast.h"
#include "share/broadcast_address.h"
#include "share/broadcast_dialog.h"
#include "share/share_service.h"
#include "share/share_window.h"
#include "support/log_capture.h"

namespace {

// initTestCase looks for this path and the generated nginx.conf loads it, so a module installed
// elsewhere skips the streaming test instead of failing it.
const char* kModule = "/usr/lib/nginx/modules/ngx_rtmp_module.so";
// Also the stream name ffprobe asks nginx for. It is distinctive enough that finding it in a log
// line or notice can only mean it was let out.
const QString kKey = QStringLiteral("k3y-only-the-store-knows");
// The space, &, % and = all mean something in a URL query, so this only survives the trip through
// an address when it is percent-encoded and decoded exactly once.
const QString kPassphrase = QStringLiteral("pass phrase&only%the=store");

// Port 0 lets the system choose a free one. The probe socket closes on return, so the number is
// free at that moment but not reserved.
quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// nginx in the foreground as one process, so that killing it takes the server down at once.
struct Nginx {
    // Holds the configuration, pid file and error log. It outlives kill(), so start() can be
    // called again on the same object.
    QTemporaryDir dir;
    // Chosen once per object, not per start: a restarted server must come back at the same address
    // for the broadcast to find it again.
    quint16 port = freePort();
    // Null while no server has been started or after kill().
    std::unique_ptr<QProcess> process;

    // Returns false when the configuration cannot be written, the process does not start or no
    // connection is taken within 10 s. It may be called again after kill().
    bool start() {
        QFile conf(dir.filePath("nginx.conf"));
        if (!conf.open(QIODevice::WriteOnly))
            return false;
        // The two-argument arg() fills %1 and %2, then the port goes to the lowest marker left,
        // %3. %2 appears twice and both places get the directory.
        conf.write(QStringLiteral("load_module %1;\n"
                                  "daemon off;\nmaster_process off;\nworker_processes 1;\n"
                                  "pid %2/nginx.pid;\nerror_log %2/error.log info;\n"
                                  "events { worker_connections 64; }\n"
                                  "rtmp { server { listen 127.0.0.1:%3;\n"
                                  "  application live { live on; record off; } } }\n")
                       .arg(QLatin1String(kModule), dir.path())
                       .arg(port)
                       .toUtf8());
        // Flushes the buffered text to disk; nginx would otherwise read an empty or partial file.
        conf.close();
        process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Not one nginx left behind, even by a test that crashes.
        process->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
        // The error log is named on the command line too, so messages from before nginx has read
        // its configuration also land in the temporary directory.
        process->start(QStringLiteral("nginx"), {"-p", dir.path(), "-e", dir.filePath("error.log"),
                                                 "-c", dir.filePath("nginx.conf")});
        // Tells only that the process exists. The port is bound some time later, hence the polling
        // below.
        if (!process->waitForStarted(10000))
            return false;
        // Listening once a connection is taken.
        return QTest::qWaitFor(
            [this] {
                // A fresh socket for each try, closed again when the lambda returns; a refused
                // attempt leaves nothing behind for the next.
                QTcpSocket s;
                s.connectToHost(QHostAddress::LocalHost, port);
                return s.waitForConnected(200);
            },
            10000);
    }
    // Does nothing without a process, so a test may kill the server itself and the destructor can
    // still call this.
    void kill() {
        if (!process)
            return;
        process->kill();
        // Waits until the process is really gone, so that its port is free for the next start().
        process->waitForFinished(10000);
        process.reset();
    }
    // Runs as well when a failed QVERIFY returns from the test early.
    ~Nginx() { kill(); }
};

// What ffprobe reads of the stream nginx serves: the video stream's codec and size.
struct Probe {
    QProcess process;
    // Returns at once: ffprobe needs a live stream to read, so the caller has to go on feeding
    // frames meanwhile. The -rw_timeout is in microseconds, so 15 s without data end ffprobe by
    // itself.
    void start(quint16 port) {
        process.start(QStringLiteral("ffprobe"),
                      {"-v", "error", "-rw_timeout", "15000000", "-select_streams", "v:0",
                       "-show_entries", "stream=codec_name,width,height", "-of", "json",
                       QStringLiteral("rtmp://127.0.0.1:%1/live/%2").arg(port).arg(kKey)});
    }
    // Call it once, after the process has ended: reading drains the output. No output or broken
    // JSON gives an empty object, whose codec reads as "" and width as 0, so the comparisons fail
    // plainly.
    QJsonObject stream() {
        const QJsonArray streams =
            QJsonDocument::fromJson(process.readAllStandardOutput()).object()["streams"].toArray();
        return streams.isEmpty() ? QJsonObject() : streams.first().toObject();
    }
};

// The red channel steps by 37 modulo 256: index 0 gives 0, 1 gives 37, 7 gives 259 % 256 = 3.
// Neighbouring frames therefore always differ. The 320x240 size is what the stream checks expect
// back.
QImage picture(int index) {
    QImage image(QSize(320, 240), QImage::Format_RGB32);
    image.fill(qRgb((index * 37) % 256, 120, 200));
    return image;
}

// Counts the packets of every stream in the file, so it equals the number of frames for a file
// with video alone and one packet per frame. It returns -1 when ffprobe does not finish, which no
// frame count can match.
int packetCount(const QString& path) {
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"), {"-v", "error", "-show_packets", "-of", "json", path});
    if (!ffprobe.waitForFinished(30000))
        return -1;
    return QJsonDocument::fromJson(ffprobe.readAllStandardOutput())
        .object()["packets"]
        .toArray()
        .size();
}

// What reaches the process's standard error meanwhile, FFmpeg's and libsrt's own lines among it.
struct StandardError {
    // The redirection works on the file descriptor, so it also catches C libraries that write to
    // stderr directly and never pass through Qt's message handler.
    QTemporaryFile file;
    // The original standard error while it is redirected; -1 means there is nothing to restore.
    int saved = -1;
    bool begin() {
        if (!file.open())
            return false;
        // Text still buffered belongs to the time before the capture, so it goes out to the old
        // target first.
        fflush(stderr);
        saved = dup(STDERR_FILENO);
        return saved >= 0 && dup2(file.handle(), STDERR_FILENO) >= 0;
    }
    // Puts the original standard error back and returns what was caught. A second call finds saved
    // at -1 and returns an empty string, which lets the destructor call it unconditionally.
    QString end() {
        if (saved < 0)
            return QString();
        // Must come before dup2: buffered text would otherwise miss the file and appear on the
        // restored standard error.
        fflush(stderr);
        dup2(saved, STDERR_FILENO);
        close(saved);
        saved = -1;
        // The writes went through a duplicate of this file's descriptor, which shares its offset,
        // so reading has to go back to the start.
        file.seek(0);
        return QString::fromUtf8(file.readAll());
    }
    // Restores standard error when a failed check leaves the test between begin() and end().
    ~StandardError() { end(); }
};

}  // namespace

class TestBroadcast : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void addresses_data();
    void addresses();
    void storedEntries_data();
    void storedEntries();
    void streamsAndComesBackWhileRecording();
    void dialogKeepsKeyOutOfSettings();
    void silentServerIsGivenUp();
    void sharingWindowOpensTheDialog();
    void srtToListener();

private:
    // Set once in initTestCase. Only the nginx test asks for it; the others run without that
    // server.
    bool serverAvailable = false;
};

void TestBroadcast::initTestCase() {
    // No desktop session here: the secret store is absent, as on a build machine.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    // D-Bus can also find or launch a session bus through the X display, so removing the address
    // alone is not enough. The application object already exists here, so its windows keep the
    // platform chosen at startup.
    qunsetenv("DISPLAY");
    serverAvailable =
        QFile::exists(QLatin1String(kModule)) &&
        !QStandardPaths::findExecutable(QStringLiteral("nginx"), {"/usr/sbin"}).isEmpty();
}

// `typed` goes through split(), whose parts must equal `server`, `key` and `passphrase`; `url` and
// `shown` are then built from those parts. `url` may thus differ from `typed` in the order of
// options or in a trailing slash.
void TestBroadcast::addresses_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("passphrase");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("usable");
    QTest::newRow("rtmp with key") << "rtmp://host:1935/live/abc"
                                   << "rtmp://host:1935/live"
                                   << "abc"
                                   << ""
                                   << "rtmp://host:1935/live/abc"
                                   << "rtmp://host:1935/live/•••" << true;
    // Surrounding blanks and the last slash go. "live" stays in the server because it is the
    // application, not a key, and without a key the shown address has no bullets.
    QTest::newRow("rtmp without key, slash") << " rtmp://host/live/ "
                                             << "rtmp://host/live"
                                             << ""
                                             << ""
                                             << "rtmp://host/live"
                                             << "rtmp://host/live" << true;
    // streamid is cut out of the query and decoded, a%20b to "a b", then encoded again by join().
    // latency is no secret and stays with the server.
    QTest::newRow("srt streamid among options")
        << "srt://host:9000?latency=200&streamid=a%20b"
        << "srt://host:9000?latency=200"
        << "a b"
        << ""
        << "srt://host:9000?latency=200&streamid=a%20b"
        << "srt://host:9000?latency=200&streamid=•••" << true;
    // The passphrase is a secret, its key length is not.
    QTest::newRow("srt passphrase among options")
        << "srt://host:9000?Passphrase=p%26ss%20phrase1&pbkeylen=16&streamid=abc"
        << "srt://host:9000?pbkeylen=16"
        << "abc"
        << "p&ss phrase1"
        << "srt://host:9000?pbkeylen=16&streamid=abc&passphrase=p%26ss%20phrase1"
        << "srt://host:9000?pbkeylen=16&streamid=•••&passphrase=•••" << true;
    // With its only option taken out, the server loses the question mark as well.
    QTest::newRow("srt passphrase alone") << "srt://host:9000?passphrase=0123456789"
                                          << "srt://host:9000"
                                          << ""
                                          << "0123456789"
                                          << "srt://host:9000?passphrase=0123456789"
                                          << "srt://host:9000?passphrase=•••" << true;
    // split() passes an unusable address through unchanged; it is problem() that objects to the
    // missing port.
    QTest::newRow("srt without port") << "srt://host"
                                      << "srt://host"
                                      << ""
                                      << ""
                                      << "srt://host"
                                      << "srt://host" << false;
    // The path is not split for a foreign scheme: "live" is not mistaken for a key.
    QTest::newRow("http") << "http://host/live"
                          << "http://host/live"
                          << ""
                          << ""
                          << "http://host/live"
                          << "http://host/live" << false;
    QTest::newRow("empty") << ""
                           << ""
                           << ""
                           << ""
                           << ""
                           << "" << false;
}

void TestBroadcast::addresses() {
    QFETCH(QString, typed);
    QFETCH(QString, server);
    QFETCH(QString, key);
    QFETCH(QString, passphrase);
    QFETCH(QString, url);
    QFETCH(QString, shown);
    QFETCH(bool, usable);
    // The parts compared here are also the input of join() and shown() below, so a row checks the
    // whole way from the typed text and back.
    const BroadcastAddress::Parts parts = BroadcastAddress::split(typed);
    QCOMPARE(parts.server, server);
    QCOMPARE(parts.key, key);
    QCOMPARE(parts.passphrase, passphrase);
    QCOMPARE(BroadcastAddress::join(parts.server, parts.key, parts.passphrase), url);
    QCOMPARE(BroadcastAddress::shown(parts.server, parts.key, parts.passphrase), shown);
    // An empty problem text means the address is usable. It is asked about the server part alone,
    // after key and passphrase have been taken out.
    QCOMPARE(BroadcastAddress::problem(parts.server).isEmpty(), usable);
}

// An entry of the secret store: a key alone is stored as it always was, so entries from before
// passphrases read back as keys; a key with a passphrase reads back as both.
void TestBroadcast::storedEntries_data() {
    // An empty `text` means that the exact stored form is left open and only the way back is
    // checked.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("passphrase");
    QTest::newRow("key alone, as before") << kKey << kKey << "";
    // This key is itself JSON with a "key" member. It must come back whole, not be taken for a
    // packed entry and cut down to "a".
    QTest::newRow("key looking like an object") << R"({"key":"a","other":"b"})"
                                                << R"({"key":"a","other":"b"})"
                                                << "";
    QTest::newRow("both") << "" << kKey << kPassphrase;
    QTest::newRow("passphrase alone") << ""
                                      << "" << kPassphrase;
}

void TestBroadcast::storedEntries() {
    QFETCH(QString, text);
    QFETCH(QString, key);
    QFETCH(QString, passphrase);
    const BroadcastKeys::Secret secret{key, passphrase};
    const QString stored = BroadcastKeys::packed(secret);
    if (!text.isEmpty())
        QCOMPARE(stored, text);
    // Packing and unpacking must give both fields back, whatever the stored form looks like.
    QVERIFY(BroadcastKeys::unpacked(stored) == secret);
}

// The live image reaches nginx as H.264 at its size; nginx killed mid-broadcast gives the retry
// notice, a restarted nginx gets the stream again, a recording beside it loses no frame and the
// classroom page goes on.
void TestBroadcast::streamsAndComesBackWhileRecording() {
    if (!serverAvailable)
        QSKIP("nginx with its RTMP module (libnginx-mod-rtmp) is not installed");
    // Every line the program logs, from any thread, to look for the secrets in.
    const LogCapture logged(nullptr);

    Nginx nginx;
    QVERIFY(nginx.start());
    Capture capture;
    capture.setClock([] { return qint64(100000); });
    capture.startWithoutCamera(QStringLiteral("Тесса"), 25);
    // Counts every picture pushed. The recorder's frame count and the packets in the file are
    // compared with it at the end, so each push has to go through this counter.
    int sentToCamera = 0;
    QVERIFY(CaptureFeed::push(capture, picture(sentToCamera++)));
    ShareService service;
    connect(&capture, &Capture::compressedFrame, &service, &ShareService::offer);
    VideoRecording recording(capture);
    // A pupil's page beside it.
    QString why;
    QVERIFY2(service.start(freePort(), &why), qPrintable(why));
    QWebSocket pupil;
    int pupilFrames = 0;
    connect(&pupil, &QWebSocket::binaryMessageReceived, [&] { ++pupilFrames; });
    pupil.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/stream?code=%2")
                        .arg(service.port())
                        .arg(QString::fromLatin1(service.code()))));
    // Frames count for the pupil only once the page is connected, so the viewer has to be there
    // before the broadcast begins.
    QTRY_COMPARE(service.viewers(), 1);
    Broadcast& broadcast = service.broadcast();
    broadcast.keys().setStoreUsed(false);
    broadcast.setRetryDelays({300});
    QSignalSpy messages(&broadcast, &Broadcast::message);
    // Counts exact matches among all notices since the spy was made, so the number only grows and
    // a repeated notice can be told from a single one.
    const auto times = [&](const QString& text) {
        int n = 0;
        for (const QList<QVariant>& m : messages)
            n += m.at(0).toString() == text;
        return n;
    };
    const auto said = [&](const QString& text) { return times(text) > 0; };

    QTemporaryDir folder;
    const QString file = folder.filePath("beside.mp4");
    QVERIFY(recording.start(file));
    // Nothing is pushed after start(), so this first recorded frame is the picture pushed before
    // it. That is why sentToCamera and framesSent() can agree at the end.
    QVERIFY(QTest::qWaitFor([&] { return recording.framesSent() == 1; }, 10000));
    const QString server = QStringLiteral("rtmp://127.0.0.1:%1/live").arg(nginx.port);
    QVERIFY2(broadcast.start(server, kKey, 800, &why), qPrintable(why));

    // One camera frame at a time, each taken by the recorder before the next.
    const auto frame = [&] {
        // Waiting for both the count and a ready encoder keeps the camera from outrunning the
        // recorder. Any frame missing later is then a real loss, not an effect of the test's own
        // pace.
        const quint64 want = recording.framesSent() + 1;
        if (!CaptureFeed::push(capture, picture(sentToCamera++)))
            return false;
        return QTest::qWaitFor(
            [&] { return recording.framesSent() == want && recording.encoderReady(); }, 10000);
    };
    // Keeps the camera going while waiting, since connecting, probing and the pupil's page all
    // depend on new frames. With at least 20 ms a round, 2000 rounds give a condition no less than
    // 40 s. A frame the recorder does not take ends the wait at once.
    const auto framesUntil = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 2000 && !done(); ++i) {
            if (!frame())
                return false;
            QTest::qWait(20);
        }
        return done();
    };
    // Frames go on until ffprobe has ended, because it reads a live stream. When that takes too
    // long the result is an empty object, and the QProcess destructor ends ffprobe.
    const auto probed = [&] {
        Probe probe;
        probe.start(nginx.port);
        if (!framesUntil([&] { return probe.process.state() == QProcess::NotRunning; }))
            return QJsonObject();
        return probe.stream();
    };

    const QString shown = QStringLiteral("rtmp://127.0.0.1:%1/live/•••").arg(nginx.port);
    QVERIFY(framesUntil([&] { return broadcast.state() == Broadcast::State::Live; }));
    QVERIFY(said(QStringLiteral("Трансляция идёт: ") + shown));
    QJsonObject stream = probed();
    QCOMPARE(stream["codec_name"].toString(), QStringLiteral("h264"));
    // The size of picture(): the image is not scaled on its way to the server.
    QCOMPARE(stream["width"].toInt(), 320);
    QCOMPARE(stream["height"].toInt(), 240);

    nginx.kill();
    // The retry delay was set to 300, yet the notice speaks of 1 с: the user sees whole seconds,
    // not the raw value.
    const QString lost =
        QStringLiteral("Трансляция прервалась: сервер не отвечает. Пробуем снова через 1 с…");
    QVERIFY(framesUntil([&] { return said(lost); }));
    // It keeps trying while the server is away.
    QVERIFY(framesUntil([&] { return times(lost) >= 2; }));
    // Losing the server does not switch the broadcast off; it stays on between attempts.
    QVERIFY(broadcast.isOn());
    // The page goes on while the server is away.
    const int pupilBefore = pupilFrames;
    // At least three more frames must arrive: from 10 on, the condition holds at 13.
    QVERIFY(framesUntil([&] { return pupilFrames > pupilBefore + 2; }));

    // The same object, hence the same port and the address the broadcast keeps trying.
    QVERIFY(nginx.start());
    QVERIFY(framesUntil([&] { return broadcast.state() == Broadcast::State::Live; }));
    // A return after a loss has its own wording, different from the notice of the first
    // connection.
    QVERIFY(said(QStringLiteral("Трансляция возобновилась: ") + shown));
    stream = probed();
    QCOMPARE(stream["codec_name"].toString(), QStringLiteral("h264"));
    QCOMPARE(stream["width"].toInt(), 320);

    broadcast.stop();
    QVERIFY(said(QStringLiteral("Трансляция остановлена.")));
    const quint64 recorded = recording.framesSent();
    // Every picture pushed, those during the outage included, was taken by the recorder exactly
    // once.
    QCOMPARE(recorded, quint64(sentToCamera));
    // The spy has to exist before stop(), or a finished signal sent early would be missed.
    QSignalSpy finished(&recording, &VideoRecording::finished);
    recording.stop();
    QVERIFY(QTest::qWaitFor([&] { return !finished.isEmpty(); }, 20000));
    QVERIFY(finished.first().at(1).toBool());
    // Checks the file itself, independently of the recorder's own counter.
    QCOMPARE(packetCount(file), int(recorded));

    // Comes last so that the lines logged while stopping, losing and regaining the server are
    // searched too.
    for (const QString& line : logged.texts())
        QVERIFY2(!line.contains(kKey), qPrintable(line));
    for (const QList<QVariant>& m : messages)
        QVERIFY2(!m.at(0).toString().contains(kKey), qPrintable(m.at(0).toString()));
}

// Without a secret store the key stays in memory and the user is told; the settings get the
// server only, even where the key was typed into the address.
void TestBroadcast::dialogKeepsKeyOutOfSettings() {
    Broadcast broadcast;
    // Long enough that no retry falls into this test and changes the status text under the checks.
    broadcast.setRetryDelays({60000});
    QSignalSpy settings(&broadcast, &Broadcast::settingsChanged);
    BroadcastDialog dialog(broadcast);
    dialog.serverField()->setText(QStringLiteral("rtmp://127.0.0.1:9/live/") + kKey);
    dialog.bitrateField()->setValue(1500);
    // The click both splits the typed address into its fields and starts the broadcast. No frame
    // is offered in this test, so the status stays at waiting for an image.
    dialog.toggleControl()->click();
    QCOMPARE(dialog.serverField()->text(), QStringLiteral("rtmp://127.0.0.1:9/live"));
    QCOMPARE(dialog.keyField()->text(), kKey);
    QCOMPARE(dialog.keyField()->echoMode(), QLineEdit::Password);
    // One start gives one signal, although both server and bitrate changed.
    QCOMPARE(settings.count(), 1);
    QCOMPARE(broadcast.server(), QStringLiteral("rtmp://127.0.0.1:9/live"));
    QCOMPARE(broadcast.bitrateKbps(), 1500);
    QCOMPARE(broadcast.shownAddress(), QStringLiteral("rtmp://127.0.0.1:9/live/•••"));
    QCOMPARE(dialog.toggleControl()->text(), QStringLiteral("Остановить трансляцию"));
    QCOMPARE(dialog.statusText(), QStringLiteral("Трансляция ждёт изображение с микроскопа."));
    // The missing store is found out asynchronously, so the note about it can be checked only
    // after this wait.
    QVERIFY(QTest::qWaitFor([&] { return broadcast.keys().storeMissing(); }, 30000));
    QCOMPARE(dialog.keyNote(),
             QStringLiteral("Хранилище паролей не найдено: ключ трансляции хранится только в "
                            "памяти до закрытия программы. При следующем запуске введите его "
                            "снова."));
    // Keys are looked up by the server address without its key.
    QCOMPARE(broadcast.keys().known(broadcast.server()), kKey);

    dialog.toggleControl()->click();
    QVERIFY(!broadcast.isOn());
    QCOMPARE(dialog.statusText(), QStringLiteral("Трансляция остановлена."));
    // A dialog opened again finds the key of this run.
    BroadcastDialog again(broadcast);
    QCOMPARE(again.keyField()->text(), kKey);

    // An SRT passphrase pasted with the address moves to a field of its own, like the key.
    again.serverField()->setText(QStringLiteral("srt://127.0.0.1:9?passphrase=") +
                                 QString::fromLatin1(QUrl::toPercentEncoding(kPassphrase)));
    // The key field still holds the earlier key, so this start has both secrets, the passphrase
    // from the address and the key from its field.
    again.toggleControl()->click();
    QCOMPARE(again.serverField()->text(), QStringLiteral("srt://127.0.0.1:9"));
    QCOMPARE(again.passphraseField()->text(), kPassphrase);
    QCOMPARE(again.passphraseField()->echoMode(), QLineEdit::Password);
    // The new server adds one signal; stopping the first broadcast added none.
    QCOMPARE(settings.count(), 2);
    QCOMPARE(broadcast.server(), QStringLiteral("srt://127.0.0.1:9"));
    QCOMPARE(broadcast.shownAddress(),
             QStringLiteral("srt://127.0.0.1:9?streamid=•••&passphrase=•••"));
    again.toggleControl()->click();
    BroadcastDialog third(broadcast);
    QCOMPARE(third.keyField()->text(), kKey);
    QCOMPARE(third.passphraseField()->text(), kPassphrase);

    QString why;
    // An unsupported scheme is refused at once: start() returns false and puts the text for the
    // user into `why`.
    QVERIFY(!broadcast.start(QStringLiteral("ftp://host/live"), kKey, 1000, &why));
    QCOMPARE(why, QStringLiteral("Адрес сервера трансляции должен быть вида rtmp://сервер/live "
                                 "или srt://сервер:порт."));
}

// A server that takes the connection and never answers: the wait for it is bounded, the
// attempt counts as failed, and closing the program in the middle of the next one does not
// wait for the server.
void TestBroadcast::silentServerIsGivenUp() {
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    QList<QTcpSocket*> held;
    // Taking each connection makes the attempts countable. The sockets stay open and unanswered,
    // and they belong to the server object.
    connect(&silent, &QTcpServer::newConnection, [&] { held << silent.nextPendingConnection(); });
    // Held by pointer so that the test can destroy it in the middle of an attempt.
    auto broadcast = std::make_unique<Broadcast>();
    broadcast->keys().setStoreUsed(false);
    broadcast->setRetryDelays({200});
    QSignalSpy messages(broadcast.get(), &Broadcast::message);
    QString why;
    QVERIFY(broadcast->start(QStringLiteral("rtmp://127.0.0.1:%1/live").arg(silent.serverPort()),
                             kKey, 500, &why));
    const QImage image = picture(1);
    const CompressedFrame frame = CompressedFrame::fromImage(image, 1000);
    // The only frame offered. The failure notice and the second attempt below must both come
    // without another one.
    broadcast->offer(frame);
    const QString givenUp = QStringLiteral(
        "Не удалось начать трансляцию: сервер не отвечает. Пробуем снова через 1 с…");
    QVERIFY(QTest::qWaitFor(
        [&] {
            for (const QList<QVariant>& m : messages)
                if (m.at(0).toString() == givenUp)
                    return true;
            return false;
        },
        60000));
    // The second connection proves that the retry is under way, so the state below belongs to the
    // new attempt.
    QVERIFY(QTest::qWaitFor([&] { return held.size() >= 2; }, 30000));
    QCOMPARE(broadcast->state(), Broadcast::State::Connecting);
    broadcast.reset();
}

// «Трансляция…» opens one dialog over the service's broadcast, with the page shared or not.
void TestBroadcast::sharingWindowOpensTheDialog() {
    ShareService service;
    // Names under .invalid never resolve, so nothing real could be reached. The service is not
    // started: the dialog must open without a shared page.
    service.broadcast().setServer(QStringLiteral("rtmp://example.invalid/live"));
    service.broadcast().keys().setStoreUsed(false);
    ShareWindow window(service);
    QCOMPARE(window.broadcastControl()->text(), QStringLiteral("Трансляция…"));
    window.broadcastControl()->click();
    window.broadcastControl()->click();
    // Finds children of the window only, so the dialog has to be parented to it. Two clicks must
    // leave one.
    const QList<BroadcastDialog*> dialogs = window.findChildren<BroadcastDialog*>();
    QCOMPARE(dialogs.size(), 1);
    QVERIFY(dialogs.first()->isVisible());
    QCOMPARE(dialogs.first()->serverField()->text(), QStringLiteral("rtmp://example.invalid/live"));
    QCOMPARE(dialogs.first()->bitrateField()->value(), Broadcast::defaultBitrateKbps);
}

// SRT through the MPEG-TS muxer, received by ffmpeg listening on loopback with a passphrase,
// which is typed into the address with the stream key. A wrong passphrase first: the attempt
// fails, and neither FFmpeg's line about it nor any log line or notice carries a secret.
void TestBroadcast::srtToListener() {
    // Every line the program logs, from any thread, to look for the secrets in.
    const LogCapture logged(nullptr);
    // SRT runs over UDP, so a free TCP port would say nothing here. The socket is closed again to
    // let ffmpeg bind the port.
    QUdpSocket probe;
    QVERIFY(probe.bind(QHostAddress::LocalHost, 0));
    const quint16 port = probe.localPort();
    probe.close();
    QTemporaryDir dir;
    const QString received = dir.filePath("received.ts");
    QProcess listener;
    listener.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    listener.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // ffmpeg listens with the right passphrase and copies the stream unchanged, so the file shows
    // the codec and size that were sent.
    listener.start(QStringLiteral("ffmpeg"),
                   {"-v", "error", "-y", "-passphrase", kPassphrase, "-i",
                    QStringLiteral("srt://127.0.0.1:%1?mode=listener").arg(port), "-c", "copy",
                    "-f", "mpegts", received});
    QVERIFY(listener.waitForStarted(10000));
    Broadcast broadcast;
    broadcast.keys().setStoreUsed(false);
    broadcast.setRetryDelays({200});
    QSignalSpy messages(&broadcast, &Broadcast::message);
    // Passphrase and key go in with one arg() call on purpose. Encoded, the = of the passphrase
    // becomes %3D, and a separate call for the key would take its %3 for the marker.
    const auto typed = [&](const QString& passphrase) {
        return QStringLiteral("srt://127.0.0.1:%1?latency=200&passphrase=%2&streamid=%3")
            .arg(port)
            .arg(QString::fromLatin1(QUrl::toPercentEncoding(passphrase)), kKey);
    };
    const QString wrong = QStringLiteral("wrong-passphrase-only-here");
    // Both broadcasts below share this counter, so the timestamps keep rising across them.
    qint64 us = 0;
    int frame = 0;

    StandardError standardError;
    QVERIFY(standardError.begin());
    QString why;
    // The key argument is empty: key and passphrase both have to come out of the typed address.
    QVERIFY2(broadcast.start(typed(wrong), QString(), 500, &why), qPrintable(why));
    // Matches the beginning only, since the rest of the notice names the cause and the delay.
    const auto failed = [&] {
        for (const QList<QVariant>& m : messages)
            if (m.at(0).toString().startsWith(QStringLiteral("Не удалось начать трансляцию")))
                return true;
        return false;
    };
    // Goes on offering frames until the attempt fails, for at least 3000 x 20 ms = 60 s.
    for (int i = 0; i < 3000 && !failed(); ++i) {
        broadcast.offer(CompressedFrame::fromImage(picture(frame++), us += 40000));
        QTest::qWait(20);
    }
    QVERIFY(failed());
    // Stops before the capture ends, so that no further attempt writes to the restored standard
    // error.
    broadcast.stop();
    const QString ffmpegSaid = standardError.end();
    // The line FFmpeg prints about the failed connection, with the address it was given.
    QVERIFY2(ffmpegSaid.contains(QStringLiteral("srt://127.0.0.1:%1").arg(port)),
             qPrintable(ffmpegSaid));
    // These are the secrets given so far; the right passphrase is used only from the next start
    // on.
    for (const QString& secret : {wrong, kKey})
        QVERIFY2(!ffmpegSaid.contains(secret), qPrintable(ffmpegSaid));

    // The same listener must still be there after the refused connection, since it is not started
    // again.
    QVERIFY2(broadcast.start(typed(kPassphrase), QString(), 500, &why), qPrintable(why));
    QCOMPARE(broadcast.server(), QStringLiteral("srt://127.0.0.1:%1?latency=200").arg(port));
    QCOMPARE(
        broadcast.shownAddress(),
        QStringLiteral("srt://127.0.0.1:%1?latency=200&streamid=•••&passphrase=•••").arg(port));
    QCOMPARE(broadcast.keys().knownPassphrase(broadcast.server()), kPassphrase);
    int afterLive = 0;
    for (int i = 0; i < 3000 && afterLive < 30; ++i) {
        broadcast.offer(CompressedFrame::fromImage(picture(frame++), us += 40000));
        QTest::qWait(20);
        // Adds 1 for each round that finds the broadcast live. The loop ends at exactly 30, so the
        // file has enough pictures to be probed, and fewer means the connection never held.
        afterLive += broadcast.state() == Broadcast::State::Live;
    }
    QCOMPARE(afterLive, 30);
    // Ending the connection ends ffmpeg's input, which lets the listener close its file and exit.
    broadcast.stop();
    QVERIFY(listener.waitForFinished(30000));
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"),
                  {"-v", "error", "-select_streams", "v:0", "-show_entries",
                   "stream=codec_name,width,height", "-of", "csv=p=0", received});
    QVERIFY(ffprobe.waitForFinished(30000));
    // The stream once for itself and once in the transport's program.
    const QStringList lines = QString::fromLatin1(ffprobe.readAllStandardOutput())
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // first() needs a list that is not empty, so an empty answer from ffprobe has to fail here.
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines.first().trimmed(), QStringLiteral("h264,320,240"));

    // A leaked address would carry the passphrase in its encoded form, which a search for the
    // plain text misses. The key and the wrong passphrase consist of letters, digits and hyphens
    // and look the same encoded.
    const QString percent = QString::fromLatin1(QUrl::toPercentEncoding(kPassphrase));
    for (const QString& secret : {wrong, kPassphrase, percent, kKey}) {
        for (const QString& line : logged.texts())
            QVERIFY2(!line.contains(secret), qPrintable(line));
        for (const QList<QVariant>& m : messages)
            QVERIFY2(!m.at(0).toString().contains(secret), qPrintable(m.at(0).toString()));
    }
}

// The dialogs are widgets and need the QApplication this creates; it exists before initTestCase
// runs.
QTEST_MAIN(TestBroadcast)
#include "tst_broadcast.moc"
