// The classroom server under 1, 10 and 30 viewers on loopback, fed 1080p Motion-JPEG frames at
// 30 per second: the server thread's CPU, and the frames each viewer gets per second. Run by
// hand, pinned as the machine's users would be: taskset -c 0,1 ./bench_share [seconds]
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QWebSocket>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "share/share_service.h"

namespace {

// Ticks of CPU the thread named `name` has used so far.
long long threadTicks(const QByteArray& name) {
    long long total = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name)
            continue;
        QFile stat(tasks.filePath(tid + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> f = line.mid(line.lastIndexOf(')') + 2).split(' ');
        total += f.value(11).toLongLong() + f.value(12).toLongLong();  // utime, stime
    }
    return total;
}

QByteArray frameJpeg() {
    QImage image(1920, 1080, QImage::Format_RGB32);
    QPainter p(&image);
    for (int i = 0; i < 40; ++i)
        p.fillRect(i * 48, 0, 48, 1080, QColor::fromHsv(i * 9, 180, 200));
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? atoi(argv[1]) : 5;
    const QByteArray jpeg = frameJpeg();
    const CompressedFrame frame = CompressedFrame::fromJpeg(
        reinterpret_cast<const uchar*>(jpeg.constData()), jpeg.size(), QSize(1920, 1080), 0);
    std::printf("frame: %lld bytes, fed at 30/s for %d s per row\n", (long long)jpeg.size(),
                seconds);
    std::printf("%8s %18s %22s\n", "viewers", "server CPU (%)", "frames/viewer/s");
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    for (int viewers : {1, 10, 30}) {
        ShareService service;
        ShareServer::Options options;
        options.address = QHostAddress::LocalHost;
        options.connectionsPerAddress = 100;
        if (qEnvironmentVariableIsSet("FPS"))
            options.framesPerSecond = qEnvironmentVariableIntValue("FPS");
        service.setOptions(options);
        QString error;
        if (!service.start(18090, &error)) {
            std::printf("%s\n", qPrintable(error));
            return 1;
        }
        std::vector<std::unique_ptr<QWebSocket>> clients;
        long long received = 0;
        for (int i = 0; i < viewers; ++i) {
            clients.push_back(std::make_unique<QWebSocket>());
            QObject::connect(clients.back().get(), &QWebSocket::binaryMessageReceived,
                             [&](const QByteArray&) { ++received; });
            clients.back()->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/stream?code=%2")
                                          .arg(service.port())
                                          .arg(QString::fromLatin1(service.code()))));
        }
        QElapsedTimer wait;
        wait.start();
        while (service.viewers() < viewers && wait.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QTimer camera;
        QObject::connect(&camera, &QTimer::timeout, [&] { service.offer(frame); });
        camera.start(33);
        received = 0;
        const long long before = threadTicks("share");
        QElapsedTimer run;
        run.start();
        while (run.elapsed() < seconds * 1000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        const double elapsed = run.elapsed() / 1000.0;
        const double cpu = 100.0 * (threadTicks("share") - before) / ticksPerSecond / elapsed;
        std::printf("%8d %18.1f %22.1f\n", viewers, cpu, received / elapsed / viewers);
        camera.stop();
        service.stop();
    }
    return 0;
}
