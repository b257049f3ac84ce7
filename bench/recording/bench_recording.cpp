// Records frames offered at a camera's pace through VideoRecording and reports what reached the
// file and what it cost:
//
//   bench_recording [--width 1920] [--height 1080] [--fps 30] [--seconds 20] [--noise 2]
//                   [--keep FILE]
//
// --noise is the amplitude of the sensor grain in grey levels (the same in all channels, as a
// camera's denoised, JPEG-compressed picture keeps it); 0 gives a clean synthetic image.
//
// Measure as on a small machine with `taskset -c 0,1 bench_recording`.

#include "recording/video_recording.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include <sys/resource.h>
#include <time.h>

namespace {

// The capture session as the recording sees it: its frames, its state, its rate.
class BenchCapture : public QObject {
    Q_OBJECT
public:
    enum class Source { None, Usb };
    bool hasCurrentFrame() const { return true; }
    Source source() const { return Source::Usb; }
    QImage latestFrame() const { return latest; }
    double nominalFps() const { return fps; }

    QImage latest;
    double fps = 30;

signals:
    void frame(const QImage& image);
    void liveChanged(bool live);
};

qint64 threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

qint64 processCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

long residentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

long peakResidentKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A stage micrometer under the microscope: graduation lines, finer ticks, uneven light, and the
// sensor noise that makes every frame different from the last.
QList<QImage> microscopeFrames(QSize size, int count, int noise) {
    QRandomGenerator random(7);
    QList<QImage> frames;
    for (int n = 0; n < count; ++n) {
        QImage image(size, QImage::Format_RGB32);
        const double cx = size.width() / 2.0 + n;
        const double cy = size.height() / 2.0;
        const double radius = std::hypot(cx, cy);
        for (int y = 0; y < size.height(); ++y) {
            QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            const bool band = std::abs(y - size.height() / 2) < size.height() / 10;
            for (int x = 0; x < size.width(); ++x) {
                const double light = 1.0 - 0.45 * std::hypot(x - cx, y - cy) / radius;
                const int xs = x + n;  // the stage drifts slowly
                bool ink = false;
                if (band)
                    ink = xs % 40 < 3 || (xs % 8 < 1 && std::abs(y - size.height() / 2) < 30);
                const double base = ink ? 45 : 215;
                const int grain = noise ? int(random.bounded(2 * noise + 1)) - noise : 0;
                line[x] = qRgb(std::clamp(int(base * light * 0.92) + grain, 0, 255),
                               std::clamp(int(base * light * 0.98) + grain, 0, 255),
                               std::clamp(int(base * light) + grain, 0, 255));
            }
        }
        frames << image;
    }
    return frames;
}

int countFrames(const QString& path) {
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"),
                  {"-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                   "stream=nb_read_packets", "-of", "csv=p=0", path});
    ffprobe.waitForFinished(120000);
    return ffprobe.readAllStandardOutput().trimmed().toInt();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QSize size(1920, 1080);
    double fps = 30;
    double seconds = 20;
    int noise = 2;
    QString keep;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--width")
            size.setWidth(args[i + 1].toInt());
        else if (args[i] == "--height")
            size.setHeight(args[i + 1].toInt());
        else if (args[i] == "--fps")
            fps = args[i + 1].toDouble();
        else if (args[i] == "--seconds")
            seconds = args[i + 1].toDouble();
        else if (args[i] == "--noise")
            noise = args[i + 1].toInt();
        else if (args[i] == "--keep")
            keep = args[i + 1];
    }

    std::printf("preparing %dx%d frames...\n", size.width(), size.height());
    const QList<QImage> frames = microscopeFrames(size, 8, noise);
    BenchCapture capture;
    capture.latest = frames[0];
    capture.fps = fps;

    QTemporaryDir dir;
    const QString path = keep.isEmpty() ? dir.filePath("bench.mp4") : QDir().absoluteFilePath(keep);
    VideoRecording recording(capture);
    QObject::connect(&recording, &VideoRecording::message, [](const QString& text, bool error) {
        std::printf("%s%s\n", error ? "error: " : "", qPrintable(text));
    });

    const long baselineKb = residentKb();
    const int total = int(std::lround(seconds * fps));
    int offered = 0;
    qint64 handOverNs = 0;
    qint64 handOverCpuNs = 0;
    qint64 worstHandOverNs = 0;
    QElapsedTimer wall;
    qint64 guiCpuStart = 0;
    qint64 processCpuStart = 0;
    qint64 guiCpuEnd = 0;
    qint64 processCpuEnd = 0;
    qint64 stopWallNs = 0;

    QEventLoop loop;
    QObject::connect(&recording, &VideoRecording::finished, &loop, [&](const QString&, bool) {
        guiCpuEnd = threadCpuNs();
        processCpuEnd = processCpuNs();
        loop.quit();
    });

    // Frames at the camera's pace, each due at an absolute time so that timer lateness does not
    // add up.
    std::function<void()> offer = [&] {
        if (offered == total) {
            stopWallNs = wall.nsecsElapsed();
            recording.stop();
            return;
        }
        const QImage& image = frames[offered % frames.size()];
        const qint64 before = wall.nsecsElapsed();
        const qint64 cpuBefore = threadCpuNs();
        emit capture.frame(image);
        const qint64 spent = wall.nsecsElapsed() - before;
        handOverCpuNs += threadCpuNs() - cpuBefore;
        handOverNs += spent;
        worstHandOverNs = std::max(worstHandOverNs, spent);
        ++offered;
        const qint64 due = qint64(std::llround((offered + 1) * 1e9 / fps));
        const qint64 wait = std::max<qint64>(0, due - wall.nsecsElapsed());
        QTimer::singleShot(int(wait / 1000000), Qt::PreciseTimer, offer);
    };

    wall.start();
    const qint64 startCpu = threadCpuNs();
    if (!recording.start(path))
        return 1;
    const qint64 startNs = wall.nsecsElapsed();
    const qint64 startCpuNs = threadCpuNs() - startCpu;
    guiCpuStart = threadCpuNs();
    processCpuStart = processCpuNs();
    // The recording confirms and takes the current image itself; the capture's frames follow.
    QTimer::singleShot(int(1000 / fps), Qt::PreciseTimer, offer);
    loop.exec();
    const qint64 finishNs = wall.nsecsElapsed() - stopWallNs;

    const long peakKb = peakResidentKb();
    const int written = countFrames(path);
    const qint64 guiCpu = guiCpuEnd - guiCpuStart;
    const qint64 encoderCpu = (processCpuEnd - processCpuStart) - guiCpu;
    const int offeredAll = offered + 1;  // with the current image at the start

    std::printf("\n%dx%d at %.3g frames/s for %.3g s, grain ±%d, file %.1f MB\n", size.width(),
                size.height(), fps, seconds, noise, QFile(path).size() / 1e6);
    std::printf("frames written / offered:      %d / %d (taken by the encoder: %llu)\n", written,
                offeredAll, static_cast<unsigned long long>(recording.framesSent()));
    std::printf("encoder CPU time per frame:    %.2f ms\n",
                encoderCpu / 1e6 / std::max(1, written));
    std::printf("GUI thread hand-over per frame: %.1f us wall (worst %.1f us), %.1f us CPU\n",
                handOverNs / 1e3 / std::max(1, offered), worstHandOverNs / 1e3,
                handOverCpuNs / 1e3 / std::max(1, offered));
    std::printf(
        "GUI thread CPU per frame:      %.1f us (all of the recording\'s GUI work after start)\n",
        guiCpu / 1e3 / std::max(1, offeredAll));
    std::printf("start():                       %.1f ms wall, %.1f ms CPU (once)\n", startNs / 1e6,
                startCpuNs / 1e6);
    std::printf("finishing the file after stop: %.0f ms\n", finishNs / 1e6);
    std::printf(
        "peak memory:                   %.0f MB resident, %.0f MB above the %.0f MB "
        "before recording (which holds the 8 test frames)\n",
        peakKb / 1024.0, (peakKb - baselineKb) / 1024.0, baselineKb / 1024.0);
    return written == offeredAll ? 0 : 2;
}

#include "bench_recording.moc"
