// What one shot of a time-lapse series costs: the PNG photo at the series' compression (time to
// encode and write it, bytes)
// and the video's frame, a keyframe and a fragment of its own synced to the disk (time until the
// recorder has it on the disk, bytes):
//
//   bench_series [--width 1920] [--height 1080] [--shots 20] [--noise 2]
//
// --noise is the amplitude of the sensor grain in grey levels; 0 gives a clean synthetic image,
// which costs far less than a real specimen.
//
// Measure as on a small machine with `taskset -c 0,1 bench_series`.

#include "capture/capture.h"
#include "recording/video_recording.h"
#include "series/time_lapse.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// A specimen under uneven light: soft blobs, a few dark strands, and the sensor's grain.
QImage specimen(QSize size, int n, int noise) {
    QRandomGenerator random(quint32(11 + n));
    QImage image(size, QImage::Format_RGB32);
    const double cx = size.width() / 2.0, cy = size.height() / 2.0;
    const double radius = std::hypot(cx, cy);
    for (int y = 0; y < size.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const double light = 1.0 - 0.4 * std::hypot(x - cx, y - cy) / radius;
            const double cells = 0.5 + 0.5 * std::sin((x + 3 * n) / 37.0) * std::cos(y / 29.0);
            const bool strand = std::abs((x + 2 * y + 5 * n) % 311 - 150) < 3;
            const double base = strand ? 60 : 150 + 70 * cells;
            const int grain = noise ? int(random.bounded(2 * noise + 1)) - noise : 0;
            line[x] = qRgb(std::clamp(int(base * light * 0.85) + grain, 0, 255),
                           std::clamp(int(base * light * 0.95) + grain, 0, 255),
                           std::clamp(int(base * light) + grain, 0, 255));
        }
    }
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    QSize size(1920, 1080);
    int shots = 20;
    int noise = 2;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--width")
            size.setWidth(args[i + 1].toInt());
        else if (args[i] == "--height")
            size.setHeight(args[i + 1].toInt());
        else if (args[i] == "--shots")
            shots = args[i + 1].toInt();
        else if (args[i] == "--noise")
            noise = args[i + 1].toInt();
    }
    std::printf("preparing %d shots of %dx%d, grain ±%d...\n", shots, size.width(), size.height(),
                noise);
    QList<QImage> images;
    for (int n = 0; n < shots; ++n)
        images << specimen(size, n, noise);

    QTemporaryDir dir;
    qint64 photoBytes = 0, photoNs = 0, worstPhotoNs = 0;
    QElapsedTimer t;
    for (int n = 0; n < shots; ++n) {
        const QString path =
            dir.filePath(QStringLiteral("Tessa-%1.png").arg(n + 1, 4, 10, QLatin1Char('0')));
        t.start();
        if (!Capture::writePng(images[n], path, nullptr, TimeLapse::photoQuality))
            return 1;
        const qint64 ns = t.nsecsElapsed();
        photoNs += ns;
        worstPhotoNs = std::max(worstPhotoNs, ns);
        photoBytes += QFileInfo(path).size();
    }

    Capture capture;
    VideoRecording video(capture);
    video.setPacing({15, true});
    const QString videoPath = dir.filePath(QStringLiteral("Tessa-series.mp4"));
    if (!video.startShots(videoPath, size))
        return 1;
    QEventLoop loop;
    auto waitFor = [&](const std::function<bool()>& done) {
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (done())
                loop.quit();
        });
        poll.start(1);
        loop.exec();
    };
    qint64 videoNs = 0, worstVideoNs = 0;
    for (int n = 0; n < shots; ++n) {
        t.start();
        video.addShot(images[n]);
        // On the disk: the encoder has taken it and waits for the next one.
        waitFor([&] { return video.framesSent() == quint64(n + 1) && video.encoderReady(); });
        const qint64 ns = t.nsecsElapsed();
        videoNs += ns;
        worstVideoNs = std::max(worstVideoNs, ns);
    }
    const qint64 fragmentedBytes = QFileInfo(videoPath).size();
    bool finished = false;
    QObject::connect(&video, &VideoRecording::finished, [&] { finished = true; });
    video.stop();
    waitFor([&] { return finished; });

    std::printf("photo: %.0f KB a shot, %.0f ms to encode and write (worst %.0f ms)\n",
                double(photoBytes) / shots / 1024, double(photoNs) / shots / 1e6,
                double(worstPhotoNs) / 1e6);
    std::printf(
        "video: %.0f KB a shot, %.0f ms until on the disk (worst %.0f ms); finished file "
        "%.1f MB\n",
        double(fragmentedBytes) / shots / 1024, double(videoNs) / shots / 1e6,
        double(worstVideoNs) / 1e6, double(QFileInfo(videoPath).size()) / 1e6);
    std::printf("an hour at one shot every 10 s: %.0f MB of photos, %.0f MB of video\n",
                double(photoBytes) / shots * 360 / 1e6,
                double(fragmentedBytes) / shots * 360 / 1e6);
    return 0;
}
