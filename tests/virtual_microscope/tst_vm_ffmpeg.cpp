// The virtual microscope through stock ffmpeg/ffprobe (libavdevice's v4l2 input), and the
// stage micrometer at its documented pitch in the frames ffmpeg takes from it.
#include "virtual_microscope/virtual_microscope_control.h"

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// ffmpeg inherits LD_PRELOAD and the run's variables from this process.
bool runTool(const QString& program, const QStringList& arguments, QByteArray* out = nullptr) {
    QProcess p;
    // Standard output stays free of diagnostics, because a caller compares it as text; standard
    // error is used only in the warning below.
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(program, arguments);
    if (!p.waitForFinished(60000)) {
        // Kill only requests the end; the second wait reaps the child, so that no running process
        // is left when p is destroyed.
        p.kill();
        p.waitForFinished();
        qWarning("%s timed out", qPrintable(program));
        return false;
    }
    if (out)
        *out = p.readAllStandardOutput();
    const QByteArray err = p.readAllStandardError();
    // The exit code means something only after a normal exit, so a crash is tested for first.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning("%s failed: %s", qPrintable(program), err.constData());
        return false;
    }
    return true;
}

QString node() {
    return QString::fromLocal8Bit(VirtualMicroscopeControl::node());
}

}  // namespace

class TstVmFfmpeg : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // A failure here makes Qt Test skip every test function of the class.
        QVERIFY2(VirtualMicroscopeControl::available(), "run under tools/virtual-microscope/run");
    }

    void streamsThirtyFramesOf720p() {
        // The null muxer discards the decoded frames, so the exit status alone decides the test.
        QVERIFY(runTool("ffmpeg", {"-hide_banner", "-nostdin", "-loglevel", "error", "-f", "v4l2",
                                   "-input_format", "mjpeg", "-video_size", "1280x720", "-i",
                                   node(), "-frames:v", "30", "-f", "null", "-"}));
    }

    void streamsYuyv() {
        QVERIFY(runTool("ffmpeg", {"-hide_banner", "-nostdin", "-loglevel", "error", "-f", "v4l2",
                                   "-input_format", "yuyv422", "-video_size", "640x480", "-i",
                                   node(), "-frames:v", "10", "-f", "null", "-"}));
    }

    void chosenRateIsReported_data() {
        QTest::addColumn<QString>("rate");
        QTest::newRow("15") << "15";
        QTest::newRow("30") << "30";
    }

    void chosenRateIsReported() {
        QFETCH(QString, rate);
        QByteArray out;
        QVERIFY(runTool("ffprobe",
                        {"-hide_banner", "-loglevel", "error", "-f", "v4l2", "-input_format",
                         "mjpeg", "-video_size", "1920x1080", "-framerate", rate, "-show_entries",
                         "stream=width,height,r_frame_rate", "-of", "compact", node()},
                        &out));
        // The compact writer joins the entries of a stream with '|' on one line, and the rate is a
        // fraction: "15" must come back as "r_frame_rate=15/1".
        QVERIFY2(out.contains("width=1920|height=1080|r_frame_rate=" + rate.toLatin1() + "/1"),
                 out.constData());
    }

    // Tick k of the scale is centred on column (k + 1) * width / 32, for every size.
    void rulerAtTheDocumentedPitch_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("640x480") << QSize(640, 480);
        QTest::newRow("1280x720") << QSize(1280, 720);
        QTest::newRow("1920x1080") << QSize(1920, 1080);
        QTest::newRow("2592x1944") << QSize(2592, 1944);
    }

    void rulerAtTheDocumentedPitch() {
        QFETCH(QSize, size);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath("frame.jpg");
        // "-c copy" stores the JPEG as the camera delivered it; a second encoding could shift or
        // soften the edges measured below.
        QVERIFY(runTool(
            "ffmpeg",
            {"-hide_banner", "-nostdin", "-loglevel", "error", "-f", "v4l2", "-input_format",
             "mjpeg", "-video_size", QStringLiteral("%1x%2").arg(size.width()).arg(size.height()),
             "-i", node(), "-frames:v", "1", "-c", "copy", "-f", "image2", file}));
        const QImage image(file);
        // An image that failed to load has size 0x0 and stops here, before any pixel is read.
        QCOMPARE(image.size(), size);
        // All four widths divide evenly by 32, giving pitches of 20, 40, 60 and 81. At 640x480
        // line is 2 * (20 / 20) + 1 = 3 and y is 240 - 3 = 237; at 2592x1944 they are 9 and 963.
        const int pitch = size.width() / 32;
        const int line = 2 * (pitch / 20) + 1;
        const int y = size.height() / 2 - line;  // just above the baseline
        // Along that row: dark exactly around the 31 tick centres, light elsewhere in the scale.
        QList<int> centres;
        // First column of the dark run being crossed, or -1 between runs.
        int runStart = -1;
        for (int x = 0; x < size.width(); ++x) {
            const bool dark = qGray(image.pixel(x, y)) < 80;
            if (dark && runStart < 0)
                runStart = x;
            if (!dark && runStart >= 0) {
                // x is the first light column after the run, so the run ends at x - 1: dark
                // columns 19 to 21 close at x = 22 and give (19 + 21) / 2 = 20. A run that reached
                // the right edge would not be recorded, but the last tick is centred a whole pitch
                // before it.
                centres << (runStart + x - 1) / 2;
                runStart = -1;
            }
        }
        // Must come before the loop, which indexes 31 entries; a missing, split or merged tick
        // shows up here as a wrong count.
        QCOMPARE(centres.size(), 31);
        for (int k = 0; k < 31; ++k)
            QVERIFY2(qAbs(centres.at(k) - (k + 1) * pitch) <= 1,
                     qPrintable(QStringLiteral("tick %1 at %2").arg(k).arg(centres.at(k))));
    }
};

QTEST_GUILESS_MAIN(TstVmFfmpeg)
#include "tst_vm_ffmpeg.moc"
