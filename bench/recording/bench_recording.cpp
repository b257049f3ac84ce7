// Records frames offered at a camera's pace through VideoRecording and reports what reached the
// file and what it cost:
//
//   bench_recording [--width 1920] [--height 1080] [--fps 30] [--seconds 20] [--noise 2]
//                   [--keep FILE] [--recordings 1] [--keyframe-ms 1000] [--no-delay 0|1]
//
// --keyframe-ms and --no-delay choose how far apart the fragments are and whether the encoder
// may hold frames back: together what a kill -9 loses, at a price in CPU that this shows.
//
// With --recordings N, N recordings of --seconds each follow one another in the same process,
// and the resident memory is printed after each (an encoder's threads and their memory arenas
// come and go with every recording; what is not given back shows here).
//
// --noise is the amplitude of the sensor grain in grey levels (the same in all channels, as a
// camera's denoised, JPEG-compressed picture keeps it); 0 gives a clean synthetic image.
//
// Measure as on a small machine with `taskset -c 0,1 bench_recording`.

#include "capture/capture.h"
#include "recording/video_recording.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

#include <sys/resource.h>
#include <time.h>

namespace {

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

// The frame as a camera delivers it to the capture session.
QVideoFrame videoFrameOf(const QImage& image) {
    QVideoFrame frame(QVideoFrameFormat(image.size(), QVideoFrameFormat::Format_BGRX8888));
    if (!frame.map(QVideoFrame::WriteOnly))
        return QVideoFrame();
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(frame.bits(0) + qsizetype(y) * frame.bytesPerLine(0), image.constScanLine(y),
                    size_t(image.width()) * 4);
    frame.unmap();
    return frame;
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
    QGuiApplication app(argc, argv);
    QSize size(1920, 1080);
    double fps = 30;
    double seconds = 20;
    int noise = 2;
    QString keep;
    int recordings = 1;
    VideoPacing pacing;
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
        else if (args[i] == "--keyframe-ms")
            pacing.keyframeUs = args[i + 1].toLongLong() * 1000;
        else if (args[i] == "--no-delay")
            pacing.noDelay = args[i + 1].toInt();
        else if (args[i] == "--recordings")
            recordings = std::max(1, args[i + 1].toInt());
    }

    std::printf("preparing %dx%d frames...\n", size.width(), size.height());
    // The frames go through the capture session's own sink, as a camera's do. Each is converted
    // once here, before the baseline: a video frame keeps its image, so the session's conversion
    // costs nothing later and what is measured is the recording's own work.
    QList<QVideoFrame> frames;
    for (const QImage& image : microscopeFrames(size, 8, noise)) {
        frames << videoFrameOf(image);
        frames.constLast().toImage();
    }
    Capture capture;
    capture.startWithoutCamera(QStringLiteral("bench"), fps);
    capture.videoSink()->setVideoFrame(frames[0]);

    QTemporaryDir dir;
    const QString path = keep.isEmpty() ? dir.filePath("bench.mp4") : QDir().absoluteFilePath(keep);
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

    // The recording's share of each delivery: between a receiver of the capture's frame signal
    // connected before the recording's and one connected after it.
    qint64 frameIn = 0;
    qint64 frameInCpu = 0;
    QObject::connect(&capture, &Capture::compressedFrame, [&] {
        frameIn = wall.nsecsElapsed();
        frameInCpu = threadCpuNs();
    });
    VideoRecording recording(capture);
    recording.setPacing(pacing);
    QObject::connect(&capture, &Capture::compressedFrame, [&] {
        const qint64 spent = wall.nsecsElapsed() - frameIn;
        handOverCpuNs += threadCpuNs() - frameInCpu;
        handOverNs += spent;
        worstHandOverNs = std::max(worstHandOverNs, spent);
    });
    QObject::connect(&recording, &VideoRecording::message, [](const QString& text, bool error) {
        std::printf("%s%s\n", error ? "error: " : "", qPrintable(text));
    });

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
        capture.videoSink()->setVideoFrame(frames[offered % frames.size()]);
        // For bench_kill_loss, which kills this process: the first frame after the one the
        // recording began with is offered one frame time into the recording.
        if (offered == 0) {
            std::printf("offering\n");
            std::fflush(stdout);
        }
        ++offered;
        const qint64 due = qint64(std::llround((offered + 1) * 1e9 / fps));
        const qint64 wait = std::max<qint64>(0, due - wall.nsecsElapsed());
        QTimer::singleShot(int(wait / 1000000), Qt::PreciseTimer, offer);
    };

    for (int n = 1; n < recordings; ++n) {
        offered = 0;
        wall.start();
        if (!recording.start(path))
            return 1;
        QTimer::singleShot(int(1000 / fps), Qt::PreciseTimer, offer);
        loop.exec();
        std::printf("after recording %2d: %.1f MB resident, %d frames, finishing took %.0f ms\n", n,
                    residentKb() / 1024.0, countFrames(path),
                    (wall.nsecsElapsed() - stopWallNs) / 1e6);
    }
    offered = 0;
    handOverNs = handOverCpuNs = worstHandOverNs = 0;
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
    if (recordings > 1)
        std::printf("after recording %2d: %.1f MB resident, %d frames, finishing took %.0f ms\n",
                    recordings, residentKb() / 1024.0, countFrames(path), finishNs / 1e6);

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
        "GUI thread CPU per frame:      %.1f us (all GUI work after start, the session's "
        "delivery of the frame included)\n",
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
