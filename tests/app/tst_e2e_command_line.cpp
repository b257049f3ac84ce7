// The real executable's command line: answers that need no window system, the settings reset's
// confirmation, and a camera named on the command line (under the virtual microscope).
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "virtual_microscope/virtual_microscope_control.h"

namespace {

// Runs the built program as a child process with a temporary home and checks its exit code, its
// output and the settings it leaves behind. Commands that end by themselves go through run(),
// without a display; its result keeps the code -1 when the program did not start, hung or crashed.
// Tests of a named camera go through runUntilLive(), which needs a display, stops the program
// after its first frame and returns its log, where the tests look for the camera it connected to.
struct Run {
    int code = -1;
    QString out;
    QString err;
};

// HOME and both XDG folders point into the temporary directory, so the child neither reads nor
// changes the settings of whoever runs the tests. QT_QPA_PLATFORM is dropped so that a platform
// chosen for the test run is not inherited; without `display`, DISPLAY goes too.
QProcessEnvironment environment(const QTemporaryDir& home, bool display) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    if (!display)
        env.remove(QStringLiteral("DISPLAY"));
    return env;
}

Run run(const QTemporaryDir& home, const QStringList& arguments, const QByteArray& input = {}) {
    QProcess app;
    app.setProcessEnvironment(environment(home, false));
    app.start(QStringLiteral(TESSA_EXECUTABLE), arguments);
    Run result;
    if (!app.waitForStarted())
        return result;
    app.write(input);
    // Closing the channel gives the child an end of input after `input`. With nothing written, a
    // program that asks a question reads that end at once instead of waiting for an answer until
    // the timeout.
    app.closeWriteChannel();
    if (!app.waitForFinished(20000)) {
        app.kill();
        // Waits for the killed child to be gone before the QProcess is destroyed. The result goes
        // back with code -1 and no output, so a hang fails the caller's comparison of codes.
        app.waitForFinished();
        return result;
    }
    // exitCode() means something only after a normal exit; a crash is turned into -1, which no
    // test expects.
    result.code = app.exitStatus() == QProcess::NormalExit ? app.exitCode() : -1;
    result.out = QString::fromLocal8Bit(app.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(app.readAllStandardError());
    return result;
}

// The line of --list-cameras for the camera at `node`.
QString cameraLine(const QString& list, const QByteArray& node) {
    // Compares the whole second tab-separated field, so /dev/video1 does not pick the line of
    // /dev/video10. A camera that is not listed gives an empty string, on which the callers'
    // checks fail.
    for (const QString& line : list.split(QLatin1Char('\n')))
        if (line.section(QLatin1Char('\t'), 1, 1) == QString::fromLocal8Bit(node))
            return line;
    return QString();
}

// Starts the program on the display with `arguments` until its first frame has come (or 20 s
// have passed), and returns what it wrote, with the developer log naming the camera connected.
QString runUntilLive(const QTemporaryDir& home, const QStringList& arguments) {
    QProcess app;
    QProcessEnvironment env = environment(home, true);
    // Lets info messages of these two categories through to the console, where the loop below and
    // the tests look for them.
    env.insert(QStringLiteral("QT_LOGGING_RULES"),
               QStringLiteral("tessa.app.info=true;tessa.capture.info=true"));
    app.setProcessEnvironment(env);
    // Log lines and ordinary output arrive in one text, so callers need not know which stream a
    // message went to.
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(QStringLiteral(TESSA_EXECUTABLE), arguments);
    if (!app.waitForStarted())
        return QString();
    QByteArray output;
    QElapsedTimer t;
    t.start();
    // The search covers everything collected so far, because the marker may arrive split between
    // two reads. A program that exits early ends the loop as well, so a failed start does not cost
    // the full 20 seconds.
    while (t.elapsed() < 20000 && !output.contains(": first frame ") &&
           app.state() == QProcess::Running) {
        app.waitForReadyRead(200);
        output += app.readAll();
    }
    app.terminate();
    app.waitForFinished(5000);
    // Picks up what was written between the last read and the exit. A timeout is not reported as
    // such: the callers judge by the text alone.
    output += app.readAll();
    return QString::fromLocal8Bit(output);
}

// Has to agree with the XDG_CONFIG_HOME set in environment(); if the two part, the checks look at
// a file the program never writes.
QString settingsFile(const QTemporaryDir& home) {
    return home.filePath(QStringLiteral(".config/Bravik/LabTessa.conf"));
}

}  // namespace

class TestE2eCommandLine : public QObject {
    Q_OBJECT

private slots:
    // No DISPLAY at all: these never reach the window system.
    void answersWithoutWindow_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        // `out` and `err` are fragments to be found in each stream, not its whole text. The codes
        // are 0 for an answer, 2 for arguments that are not accepted and 1 when a window is needed
        // but there is no display.
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::newRow("help") << QStringList{"--help"} << 0 << "--no-auto-connect"
                              << "";
        QTest::newRow("short help") << QStringList{"-h"} << 0 << "--reset-settings"
                                    << "";
        QTest::newRow("version") << QStringList{"--version"} << 0 << "Бравик Duz — Тесса 1.2.0.26"
                                 << "";
        // Here `offscreen` has to be taken as the value of -platform; left over as a stray
        // argument it would end with code 2, like `extra` below.
        QTest::newRow("Qt's own option kept apart")
            << QStringList{"-platform", "offscreen", "--version"} << 0 << "1.2.0.26"
            << "";
        QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << ""
                                        << "bogus";
        QTest::newRow("camera without id") << QStringList{"--camera"} << 2 << ""
                                           << "camera";
        QTest::newRow("stray argument") << QStringList{"extra"} << 2 << ""
                                        << "extra";
        QTest::newRow("no display") << QStringList{} << 1 << ""
                                    << "Тессе нужен графический экран, а его нет";
        QTest::newRow("no display, a camera named")
            << QStringList{"--camera", "/dev/video0"} << 1 << ""
            << "Без экрана работают --help, --version и --list-cameras.";
    }

    void answersWithoutWindow() {
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QTemporaryDir home;
        const Run r = run(home, arguments);
        QCOMPARE(r.code, code);
        QVERIFY2(r.out.contains(out), qPrintable(r.out));
        QVERIFY2(r.err.contains(err), qPrintable(r.err));
        // Answering or refusing must not create a settings file, even in a fresh home.
        QVERIFY(!QFile::exists(settingsFile(home)));
    }

    void resetSettingsOnlyWhenConfirmed() {
        QTemporaryDir home;
        const QString file = settingsFile(home);
        const QString calibration = home.filePath(QStringLiteral(".local/share/calibration.json"));
        auto store = [&] {
            QSettings s(file, QSettings::IniFormat);
            s.setValue(QStringLiteral("photoDir"), QStringLiteral("/tmp/x"));
        };
        store();
        QVERIFY(QDir().mkpath(QFileInfo(calibration).path()));
        QFile c(calibration);
        // The content does not matter: the file only has to be there still after the confirmed
        // reset, which clears settings but not the calibration.
        QVERIFY(c.open(QIODevice::WriteOnly) && c.write("{}") == 2);
        c.close();

        // End of input, an explicit no and a bare Enter all count as refusal. The settings are
        // stored once, before the loop, so photoDir has to survive all three rounds and still be
        // there for the confirmed reset to remove.
        for (const QByteArray& refusal : {QByteArray(), QByteArray("нет\n"), QByteArray("\n")}) {
            const Run r = run(home, {QStringLiteral("--reset-settings")}, refusal);
            QCOMPARE(r.code, 1);
            QVERIFY2(r.err.contains(QStringLiteral("не сброшены")), qPrintable(r.err));
            QVERIFY(QSettings(file, QSettings::IniFormat).contains(QStringLiteral("photoDir")));
        }
        const Run r = run(home, {QStringLiteral("--reset-settings")}, "да\n");
        QCOMPARE(r.code, 0);
        QVERIFY(!QSettings(file, QSettings::IniFormat).contains(QStringLiteral("photoDir")));
        QVERIFY(QFile::exists(calibration));
    }

    // Without a display: each camera with its stable identity, node, name and whether it is
    // taken for the microscope.
    void listsCameras() {
        QTemporaryDir home;
        const Run r = run(home, {QStringLiteral("--list-cameras")});
        QCOMPARE(r.code, 0);
        QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
        const QString microscope = cameraLine(r.out, VirtualMicroscopeControl::node());
        const QString webcam = cameraLine(r.out, VirtualMicroscopeControl::webcamNode());
        QVERIFY2(microscope.endsWith(QStringLiteral("\tUSB Microscope\tраспознан")),
                 qPrintable(r.out));
        QVERIFY2(webcam.endsWith(QStringLiteral("\tHD Webcam\tне распознан")), qPrintable(r.out));
        // The first field is the stable identity, which cameraNamedIsUsedNotStored passes back to
        // --camera.
        QVERIFY(!microscope.section(QLatin1Char('\t'), 0, 0).isEmpty());
        QVERIFY(r.out.startsWith(QStringLiteral("Постоянное имя\tУстройство\tНазвание")));
        QVERIFY(!QFile::exists(settingsFile(home)));
    }

    // The webcam is no microscope and is listed first; named on the command line by its node or
    // by its stable identity, it is the one connected, and the choice is not stored.
    void cameraNamedIsUsedNotStored_data() {
        QTest::addColumn<bool>("byIdentity");
        QTest::newRow("device path") << false;
        QTest::newRow("stable identity") << true;
    }

    void cameraNamedIsUsedNotStored() {
        QFETCH(bool, byIdentity);
        QVERIFY2(!VirtualMicroscopeControl::webcamNode().isEmpty(),
                 "run under tools/virtual-microscope/run --webcam");
        QTemporaryDir home;
        const QString webcam = QString::fromLocal8Bit(VirtualMicroscopeControl::webcamNode());
        QString named = webcam;
        if (byIdentity) {
            const Run list = run(home, {QStringLiteral("--list-cameras")});
            named = cameraLine(list.out, VirtualMicroscopeControl::webcamNode())
                        .section(QLatin1Char('\t'), 0, 0);
            // An identity equal to the node would make this row repeat the device path row and
            // prove nothing about identities.
            QVERIFY2(!named.isEmpty() && named != webcam, qPrintable(list.out));
        }
        const QString text = runUntilLive(home, {QStringLiteral("--camera"), named});
        QVERIFY2(text.contains(QStringLiteral("connecting to %1").arg(webcam)), qPrintable(text));
        // The microscope must not be tried even for a moment, before or after the named camera.
        QVERIFY(!text.contains(QStringLiteral("connecting to %1")
                                   .arg(QString::fromLocal8Bit(VirtualMicroscopeControl::node()))));
        QVERIFY(!text.contains(QStringLiteral("не найдена")));
        // A missing key and an empty value both pass, so the program may write other settings
        // during the run.
        QVERIFY(QSettings(settingsFile(home), QSettings::IniFormat)
                    .value(QStringLiteral("cameraId"))
                    .toByteArray()
                    .isEmpty());
    }

    // A camera that is not there is reported, and the program goes on with its own choice: the
    // microscope.
    void unknownCameraIsReported_data() {
        QTest::addColumn<QString>("named");
        // One name has the form of a device path and the other that of an identity, so both ways
        // of naming a camera are tried without a match.
        QTest::newRow("missing node") << QStringLiteral("/dev/video999");
        QTest::newRow("no such identity") << QStringLiteral("abc");
    }

    void unknownCameraIsReported() {
        QFETCH(QString, named);
        QTemporaryDir home;
        const QString text = runUntilLive(home, {QStringLiteral("--camera"), named});
        QVERIFY2(text.contains(QStringLiteral("Камера «%1» из командной строки не найдена, камера "
                                              "выбрана автоматически. Список камер: "
                                              "--list-cameras.")
                                   .arg(named)),
                 qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("connecting to %1")
                                   .arg(QString::fromLocal8Bit(VirtualMicroscopeControl::node()))),
                 qPrintable(text));
    }
};

// This process needs no display of its own, since windows open only in the child.
QTEST_GUILESS_MAIN(TestE2eCommandLine)
#include "tst_e2e_command_line.moc"
