// What a `kill -9` loses of a recording: runs bench_recording as a camera's recording would run,
// kills it with SIGKILL at a random moment a few seconds in, and compares the video the file
// holds (ffprobe, the end of its last frame) with the time recorded until the kill.
//
//   bench_kill_loss [--runs 10] [--width 1280] [--height 720] [--fps 30]
//                   [--keyframe-ms 1000] [--no-delay 0|1]
//
// The options after --runs go to bench_recording. Measure as on a small machine with
// `taskset -c 0,1 bench_kill_loss`.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>

#include <signal.h>

namespace {

// The end of the last frame the file holds, in seconds; -1 when it holds none.
double videoHeld(const QString& path) {
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"),
                  {"-v", "quiet", "-select_streams", "v:0", "-show_entries",
                   "packet=pts_time,duration_time", "-of", "csv=p=0", path});
    ffprobe.waitForFinished(120000);
    double end = -1;
    for (const QByteArray& line : ffprobe.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        if (fields.size() >= 2)
            end = std::max(end, fields[0].toDouble() + fields[1].toDouble());
    }
    return end;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int runs = 10;
    if (args.size() >= 2 && args[0] == "--runs") {
        runs = std::max(1, args[1].toInt());
        args = args.mid(2);
    }
    if (!args.contains("--width"))
        args << "--width"
             << "1280"
             << "--height"
             << "720";
    QTemporaryDir dir;
    QRandomGenerator random(28);
    double sum = 0, worst = 0;
    int counted = 0;
    for (int run = 0; run < runs; ++run) {
        const QString path = dir.filePath(QStringLiteral("killed-%1.mp4").arg(run));
        QProcess recorder;
        recorder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!environment.contains("QT_QPA_PLATFORM"))
            environment.insert("QT_QPA_PLATFORM", "offscreen");
        recorder.setProcessEnvironment(environment);
        recorder.start(QStringLiteral(BENCH_RECORDING), QStringList(args) << "--seconds"
                                                                          << "120"
                                                                          << "--keep" << path);
        QElapsedTimer sinceOffer;
        while (!sinceOffer.isValid() && recorder.waitForReadyRead(30000))
            while (recorder.canReadLine())
                if (recorder.readLine().trimmed() == "offering") {
                    sinceOffer.start();
                    break;
                }
        if (!sinceOffer.isValid()) {
            std::printf("run %d: the recording did not start\n", run);
            return 1;
        }
        const double fps = args.contains("--fps") ? args[args.indexOf("--fps") + 1].toDouble() : 30;
        QThread::msleep(3000 + random.bounded(3000));
        const double recorded = double(sinceOffer.nsecsElapsed()) / 1e9 + 1 / fps;
        ::kill(pid_t(recorder.processId()), SIGKILL);
        recorder.waitForFinished(10000);
        const double held = videoHeld(path);
        const double lost = recorded - std::max(0.0, held);
        std::printf("run %2d: recorded %.2f s, the file holds %.2f s, lost %.2f s\n", run, recorded,
                    held, lost);
        sum += lost;
        worst = std::max(worst, lost);
        ++counted;
    }
    std::printf("kill -9 loss over %d runs: mean %.2f s, max %.2f s\n", counted, sum / counted,
                worst);
    return 0;
}
