// The classroom server as a class uses it: the microscope's 1080p Motion-JPEG through the
// program's capture, a recording running, and 0, 1, 10, 30 and 60 viewers on loopback reading
// the stream. Per row: the program's CPU (the whole process, and the server thread alone), the
// frames each viewer got per second, and the frames the recording lost. The viewers run in a
// process of their own, so that their CPU is not counted as the program's.
//
// Run under the virtual microscope, pinned as a small machine would be:
//
//   tools/virtual-microscope/run --modes mjpeg:1920x1080@30 [--no-huffman] --
//       taskset -c 0,1 build/bench/share/bench_share [--seconds 10] [--rows 0,1,10,30,60]
//
// Rows with viewers alternate with rows without: the added CPU is the process's CPU above that of
// the rows without viewers on either side; per viewer, divided by the viewers. The last column,
// "camera", counts frames the camera made that the program did not take in time.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QMediaDevices>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "capture/capture.h"
#include "recording/video_recording.h"
#include "share/jpeg_huffman.h"
#include "share/share_service.h"
#include "virtual_microscope/virtual_microscope_control.h"

namespace {

qint64 processCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Nanoseconds of CPU the thread named `name` has used so far.
qint64 threadCpuNs(const QByteArray& name) {
    qint64 total = 0;
    const long ticks = sysconf(_SC_CLK_TCK);
    for (const QString& tid :
         QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(tid));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name)
            continue;
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> f = line.mid(line.lastIndexOf(')') + 2).split(' ');
        total += (f.value(11).toLongLong() + f.value(12).toLongLong()) * 1000000000 / ticks;
    }
    return total;
}

// Serves events for `ms`, sleeping while none come (processEvents with a time returns at once
// when nothing waits: a loop of it would spin a core and be counted as the program's).
void serveFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

int framesInFile(const QString& path) {
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"),
                  {"-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                   "stream=nb_read_packets", "-of", "csv=p=0", path});
    ffprobe.waitForFinished(120000);
    return ffprobe.readAllStandardOutput().trimmed().toInt();
}

// The viewers' side: N WebSocket clients of `url`. Says "ready" once all are connected, counts
// the frames each gets between "start" and "stop" on its input, then prints them and ends.
int runViewers(int n, const QUrl& url) {
    std::vector<std::unique_ptr<QWebSocket>> clients;
    std::vector<long long> frames(size_t(n), 0);
    bool counting = false;
    int open = 0;
    for (int i = 0; i < n; ++i) {
        clients.push_back(std::make_unique<QWebSocket>());
        QWebSocket* c = clients.back().get();
        QObject::connect(c, &QWebSocket::binaryMessageReceived, [&, i](const QByteArray&) {
            if (counting)
                ++frames[size_t(i)];
        });
        QObject::connect(c, &QWebSocket::connected, [&] {
            if (++open == n) {
                std::printf("ready\n");
                std::fflush(stdout);
            }
        });
        c->open(url);
    }
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char line[64] = {0};
        if (read(STDIN_FILENO, line, sizeof line - 1) <= 0) {
            QCoreApplication::exit(1);
            return;
        }
        if (qstrncmp(line, "start", 5) == 0) {
            counting = true;
        } else {
            counting = false;
            for (long long f : frames)
                std::printf("%lld ", f);
            std::printf("\n");
            std::fflush(stdout);
            QCoreApplication::exit(0);
        }
    });
    return QCoreApplication::exec();
}

struct Row {
    int viewers = 0;
    double processCpu = 0;  // % of one core
    double serverCpu = 0;
    double meanFps = 0, minFps = 0;
    long long captured = 0, inFile = 0;  // the recording's frames
    long long cameraOverwritten = 0;     // made by the camera, never dequeued
};

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && qstrcmp(argv[1], "--viewers") == 0) {
        QCoreApplication app(argc, argv);
        return runViewers(atoi(argv[2]), QUrl(QString::fromLatin1(argv[3])));
    }
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QGuiApplication app(argc, argv);
    double seconds = 10;
    QList<int> rows{0, 1, 0, 10, 0, 30, 0, 60, 0};
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--seconds"))
            seconds = args[i + 1].toDouble();
        else if (args[i] == QLatin1String("--rows")) {
            rows.clear();
            for (const QString& r : args[i + 1].split(QLatin1Char(',')))
                rows << r.toInt();
        }
    }
    if (!VirtualMicroscopeControl::available()) {
        std::fprintf(stderr, "run under tools/virtual-microscope/run\n");
        return 2;
    }
    const QList<QCameraDevice> cameras = QMediaDevices::videoInputs();
    if (cameras.isEmpty()) {
        std::fprintf(stderr, "no camera\n");
        return 2;
    }
    Capture capture;
    if (!capture.startUsb(cameras.first(), QCameraFormat())) {
        std::fprintf(stderr, "the camera did not start\n");
        return 2;
    }
    long long captured = 0;
    qint64 frameBytes = 0;
    bool tables = false;
    QObject::connect(&capture, &Capture::compressedFrame, [&](const CompressedFrame& f) {
        ++captured;
        frameBytes = f.data().size();
        tables = JpegHuffman::hasHuffmanTables(f.data());
    });
    QElapsedTimer wait;
    wait.start();
    while (captured < 30 && wait.elapsed() < 20000)
        serveFor(50);
    if (captured < 30) {
        std::fprintf(stderr, "no frames from the camera\n");
        return 2;
    }
    const QSize size = capture.frameSize();

    ShareService share;
    ShareServer::Options options;
    options.address = QHostAddress::LocalHost;
    // Every viewer comes from loopback here; in a class each has an address of its own.
    options.connectionsPerAddress = 100;
    share.setOptions(options);
    QObject::connect(&capture, &Capture::compressedFrame, &share, &ShareService::offer);
    QString error;
    if (!share.start(18090, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const QString url = QStringLiteral("ws://127.0.0.1:%1/stream?code=%2")
                            .arg(share.port())
                            .arg(QString::fromLatin1(share.code()));
    std::printf(
        "camera: %dx%d Motion-JPEG %s Huffman tables, about %lld KB a frame; "
        "%.0f s a row, a recording in each\n",
        size.width(), size.height(), tables ? "with" : "without", (long long)frameBytes / 1024,
        seconds);
    std::printf("%7s %10s %9s %16s %8s %8s %8s %6s %8s\n", "viewers", "process %", "server %",
                "frames/s/viewer", "min fps", "offered", "in file", "lost", "camera");

    QTemporaryDir folder;
    std::vector<Row> done;
    for (int viewers : rows) {
        QProcess pupils;
        if (viewers > 0) {
            pupils.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            pupils.start(QCoreApplication::applicationFilePath(),
                         {QStringLiteral("--viewers"), QString::number(viewers), url});
            QElapsedTimer ready;
            ready.start();
            while (!pupils.canReadLine() && ready.elapsed() < 30000)
                serveFor(50);
            pupils.readLine();
            while (share.viewers() < viewers && ready.elapsed() < 30000)
                serveFor(50);
            if (share.viewers() < viewers) {
                std::fprintf(stderr, "only %d of %d viewers connected\n", share.viewers(), viewers);
                return 1;
            }
        }
        VideoRecording recording(capture);
        const QString file = folder.filePath(QStringLiteral("row%1.mp4").arg(viewers));
        if (!recording.start(file)) {
            std::fprintf(stderr, "the recording did not start\n");
            return 1;
        }
        // After the recording's own receiver: the frames it was offered once the encoder had
        // begun the file, which it begins with the frame current then.
        long long offered = 1;
        QObject::connect(&capture, &Capture::compressedFrame, &recording, [&] {
            if (recording.isActive() && !recording.isStopping() && recording.framesSent() > 0)
                ++offered;
        });
        // Settled: the encoder begun, the viewers past their first frame.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 1500)
            serveFor(20);
        const quint64 overwrittenFrom = VirtualMicroscopeControl::counters().overwritten;
        const qint64 cpuFrom = processCpuNs();
        const qint64 serverFrom = threadCpuNs("share");
        if (viewers > 0)
            pupils.write("start\n");
        QElapsedTimer run;
        run.start();
        while (run.elapsed() < seconds * 1000)
            serveFor(20);
        if (viewers > 0)
            pupils.write("stop\n");
        const double elapsed = run.nsecsElapsed() / 1e9;
        Row row;
        row.viewers = viewers;
        row.processCpu = 100.0 * double(processCpuNs() - cpuFrom) / 1e9 / elapsed;
        row.serverCpu = 100.0 * double(threadCpuNs("share") - serverFrom) / 1e9 / elapsed;
        row.cameraOverwritten =
            (long long)(VirtualMicroscopeControl::counters().overwritten - overwrittenFrom);
        bool ended = false;
        QObject::connect(&recording, &VideoRecording::finished, [&] { ended = true; });
        recording.stop();
        row.captured = offered;
        QElapsedTimer finish;
        finish.start();
        while (!ended && finish.elapsed() < 60000)
            serveFor(20);
        row.inFile = framesInFile(file);
        if (viewers > 0) {
            QElapsedTimer report;
            report.start();
            while (!pupils.canReadLine() && report.elapsed() < 30000)
                serveFor(20);
            std::vector<long long> counts;
            for (const QByteArray& c : pupils.readLine().trimmed().split(' '))
                counts.push_back(c.toLongLong());
            pupils.waitForFinished(10000);
            long long total = 0;
            for (long long c : counts)
                total += c;
            row.meanFps = counts.empty() ? 0 : double(total) / elapsed / double(counts.size());
            row.minFps = counts.empty()
                             ? 0
                             : double(*std::min_element(counts.begin(), counts.end())) / elapsed;
        }
        std::printf("%7d %10.1f %9.2f %16.1f %8.1f %8lld %8lld %6lld %8lld\n", viewers,
                    row.processCpu, row.serverCpu, row.meanFps, row.minFps, row.captured,
                    row.inFile, row.captured - row.inFile, row.cameraOverwritten);
        std::fflush(stdout);
        done.push_back(row);
    }
    // The process's CPU varies by a few per cent of a core from row to row with the encoder's
    // work alone: each row with viewers is compared with the rows without them on either side.
    std::printf("\n%7s %18s %18s\n", "viewers", "added % of a core", "added %/viewer");
    for (size_t i = 0; i < done.size(); ++i) {
        if (done[i].viewers == 0)
            continue;
        double sum = 0;
        int n = 0;
        for (size_t j : {i - 1, i + 1}) {
            if (j < done.size() && done[j].viewers == 0) {
                sum += done[j].processCpu;
                ++n;
            }
        }
        if (n == 0)
            continue;
        const double added = done[i].processCpu - sum / n;
        std::printf("%7d %18.1f %18.3f\n", done[i].viewers, added, added / done[i].viewers);
    }
    share.stop();
    capture.stop();
    return 0;
}
