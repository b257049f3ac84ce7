// A recording process for the tests that end it from outside: it records a moving picture at
// 25 frames per second into the file it is given, the way the program records a camera, and
// closes the way the program does on SIGTERM, SIGHUP and SIGINT.
//
//   recording_process FILE [--seconds N] [--list LIST]
//   recording_process --finish LIST [FOLDER]
//
// Prints "started" once the encoder has begun the file, every message of the recording as
// "message TEXT", and "finished 1" or "finished 0" at the end. With --seconds it stops by itself
// after N seconds of recording. --list names the list of unfinished recordings it goes on.
//
// --finish does what the program does at start with the unfinished recordings of LIST (and the
// stale copies in FOLDER): prints "repaired FILE" for each file it finished, then "done".
#include "app/signal_bridge.h"
#include "capture/capture.h"
#include "recording/unfinished_recordings.h"
#include "recording/video_recording.h"

#include "capture/capture_feed.h"

#include <QGuiApplication>
#include <QPainter>
#include <QTimer>

#include <cstdio>

namespace {

void say(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// Grain keeps the encoder honest: a still picture would cost nothing to store.
QImage picture(int n) {
    QImage image(QSize(640, 480), QImage::Format_RGB32);
    quint32 seed = 2166136261u ^ quint32(n);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int grain = int(seed >> 28);
            line[x] = qRgb((x + 4 * n) % 256 / 2 + grain, 90 + grain, (y + n) % 256 / 2 + grain);
        }
    }
    QPainter(&image).fillRect((n * 7) % 560, 200, 80, 80, Qt::white);
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2)
        return 2;
    if (args.at(1) == QStringLiteral("--finish") && args.size() >= 3) {
        RecordingRepair repair;
        repair.setListPath(args.at(2));
        QObject::connect(&repair, &RecordingRepair::recordingFinished,
                         [](const QString& file) { say(QStringLiteral("repaired ") + file); });
        QObject::connect(&repair, &RecordingRepair::done, [&] {
            say(QStringLiteral("done"));
            app.quit();
        });
        repair.start(args.mid(3));
        return app.exec();
    }
    const int seconds = args.indexOf(QStringLiteral("--seconds")) > 0
                            ? args.value(args.indexOf(QStringLiteral("--seconds")) + 1).toInt()
                            : 0;

    Capture capture;
    capture.startWithoutCamera(QStringLiteral("process"), 25);
    int n = 0;
    CaptureFeed::push(capture, picture(n++));
    VideoRecording recording(capture);
    if (args.indexOf(QStringLiteral("--list")) > 0)
        recording.setUnfinishedList(args.value(args.indexOf(QStringLiteral("--list")) + 1));
    SignalBridge bridge;
    bool started = false;
    QTimer frames;
    frames.setTimerType(Qt::PreciseTimer);
    frames.setInterval(40);
    QObject::connect(&frames, &QTimer::timeout, [&] {
        CaptureFeed::push(capture, picture(n++));
        if (!started && recording.framesSent() > 0) {
            started = true;
            say(QStringLiteral("started"));
            if (seconds > 0)
                QTimer::singleShot(seconds * 1000, &recording, &VideoRecording::stop);
        }
    });
    QObject::connect(&recording, &VideoRecording::message,
                     [](const QString& text, bool) { say(QStringLiteral("message ") + text); });
    QObject::connect(&recording, &VideoRecording::finished, [&](const QString&, bool success) {
        say(QStringLiteral("finished %1").arg(success ? 1 : 0));
        app.quit();
    });
    QObject::connect(&bridge, &SignalBridge::received, &recording, &VideoRecording::stop);
    if (!recording.start(args.at(1)))
        return 1;
    frames.start();
    return app.exec();
}
