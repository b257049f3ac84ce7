// The real executable started under the virtual microscope with another media backend asked for
// in the environment: it still finds the camera (only the FFmpeg backend lists V4L2 cameras here),
// keeps its settings under Bravik/LabTessa and shows its window under the application's name; and
// it paints the camera's picture by itself.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "virtual_microscope/virtual_microscope_control.h"

namespace {

QString xdotool(const QStringList& arguments) {
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForFinished(10000))
        return {};
    return QString::fromUtf8(tool.readAllStandardOutput());
}

// The program's environment with a home of its own, where nothing is stored yet.
QProcessEnvironment freshHome(const QTemporaryDir& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
    return env;
}

}  // namespace

class TestE2eStartup : public QObject {
    Q_OBJECT

private slots:
    void startsOnFfmpegWithItsIdentity() {
        QVERIFY2(VirtualMicroscopeControl::available(), "run under tools/virtual-microscope/run");
        QTemporaryDir home;
        QProcessEnvironment env = freshHome(home);
        env.insert(QStringLiteral("QT_MEDIA_BACKEND"), QStringLiteral("gstreamer"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));

        QProcess app;
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(QStringLiteral(TESSA_EXECUTABLE), {});
        QVERIFY(app.waitForStarted());

        // The automatic connection stores the camera it used.
        const QString file = home.filePath(QStringLiteral(".config/Bravik/LabTessa.conf"));
        QElapsedTimer t;
        t.start();
        QByteArray camera;
        while (t.elapsed() < 20000 && camera.isEmpty() && app.state() == QProcess::Running) {
            QTest::qWait(100);
            if (QFile::exists(file))
                camera = QSettings(file, QSettings::IniFormat)
                             .value(QStringLiteral("cameraId"))
                             .toByteArray();
        }
        // The X window: its class is the application name, its title carries the version.
        const QStringList windows = xdotool({QStringLiteral("search"), QStringLiteral("--class"),
                                             QStringLiteral("^BravikLabTessa$")})
                                        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QStringList titles;
        for (const QString& id : windows)
            titles << xdotool({QStringLiteral("getwindowname"), id}).trimmed();
        app.terminate();
        app.waitForFinished(5000);
        QCOMPARE(camera, VirtualMicroscopeControl::node());
        QVERIFY2(titles.contains(QStringLiteral("Бравик Duz — Тесса 1.2.0.26")),
                 qPrintable(titles.join(QLatin1String(" | "))));
        const QSettings stored(file, QSettings::IniFormat);
        QVERIFY(stored.value(QStringLiteral("firstRunCameraHintShown")).toBool());
    }

    // Started with nothing stored, the program connects by itself and paints a camera frame in
    // its window; the developer log's line for it is what the start-up benchmark reads.
    void paintsTheFirstFrameByItself() {
        QVERIFY2(VirtualMicroscopeControl::available(), "run under tools/virtual-microscope/run");
        QTemporaryDir home;
        QProcessEnvironment env = freshHome(home);
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tessa.*.info=true"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));

        QProcess app;
        app.setProcessEnvironment(env);
        app.start(QStringLiteral(TESSA_EXECUTABLE), {});
        QVERIFY(app.waitForStarted());
        QByteArray log;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000 && !log.contains("first frame painted") &&
               app.state() == QProcess::Running) {
            app.waitForReadyRead(100);
            log += app.readAllStandardError();
        }
        app.terminate();
        app.waitForFinished(5000);
        const qsizetype connected =
            log.indexOf("automatic connection: Workbench::AutoStart::Connected");
        const qsizetype painted = log.indexOf("first frame painted, ");
        QVERIFY2(connected >= 0 && painted > connected, log.constData());
        // A frame of the automatic mode, the largest Motion-JPEG one within 1920 × 1080.
        const QByteArray line = log.mid(painted, log.indexOf('\n', painted) - painted);
        QVERIFY2(line.endsWith(" of 1920x1080"), line.constData());
    }
};

QTEST_GUILESS_MAIN(TestE2eStartup)
#include "tst_e2e_startup.moc"
