// The main window ended by a signal (the session ends, the terminal closes): it closes as its
// close button would, open dialogs first, after the video is finished, and also when finishing
// the video fails, since nobody is there to read the message.
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QMediaDevices>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <csignal>

#include "app/platform_ui.h"
#include "app/signal_bridge.h"
#include "app/window.h"
#include "window_test_support.h"

namespace {

QVideoFrame videoFrame(const QSize& size, QRgb colour) {
    QVideoFrame frame(QVideoFrameFormat(size, QVideoFrameFormat::Format_RGBA8888));
    frame.map(QVideoFrame::WriteOnly);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(frame.bits(0) + y * frame.bytesPerLine(0));
        for (int x = 0; x < size.width(); ++x)
            line[x] = 0xff000000u | (qBlue(colour) << 16) | (qGreen(colour) << 8) | qRed(colour);
    }
    frame.unmap();
    return frame;
}

void start(Window& w) {
    // No camera device: a change under /dev (other tests make nodes) must not end the session.
    w.workbench().findChild<QMediaDevices*>()->blockSignals(true);
    w.liveCapture().startWithoutCamera(QStringLiteral("Test camera"));
}

void feed(Window& w, int n = 0) {
    Capture& c = w.liveCapture();
    c.receiveFrame(c.generation(), videoFrame(QSize(320, 240), qRgb(40 + 7 * n, 160, 120)));
}

QString decodingErrors(const QString& path) {
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-i", path, "-fps_mode", "vfr", "-f", "null", "-"});
    ffmpeg.waitForFinished(60000);
    return QString::fromUtf8(ffmpeg.readAll()).trimmed();
}

}  // namespace

class TestWindowSignal : public QObject {
    Q_OBJECT

private slots:
    void init() { resetSettings(); }

    void closesAfterTheVideo_data() {
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<bool>("framesAfterStart");
        QTest::newRow("SIGTERM, video saved") << int(SIGTERM) << true;
        QTest::newRow("SIGHUP, video saved") << int(SIGHUP) << true;
        // No frame after the start: finishing fails, and the window still closes.
        QTest::newRow("SIGTERM, video fails") << int(SIGTERM) << false;
    }

    void closesAfterTheVideo() {
        QFETCH(int, signalNumber);
        QFETCH(bool, framesAfterStart);
        QTemporaryDir tmp;
        appSettings().setValue(QStringLiteral("photoDir"), tmp.path());
        appSettings().sync();
        Workbench bench(false);
        Window w(bench);
        SignalBridge bridge;
        QVERIFY(bridge.isActive());
        connect(&bridge, &SignalBridge::received, &w, &Window::closeForSignal);
        w.show();
        start(w);
        feed(w);
        auto* record = w.findChild<QPushButton*>(QStringLiteral("recordVideo"));
        record->click();
        if (framesAfterStart) {
            QTRY_VERIFY(record->text().startsWith(QStringLiteral("Остановить · ")));
            for (int i = 1; i <= 5; ++i) {
                feed(w, i);
                QTest::qWait(40);  // paced as a camera's frames come: apart in time
            }
        }
        ::raise(signalNumber);
        QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 10000);
        const QStringList videos =
            QDir(tmp.path()).entryList({QStringLiteral("Tessa-video-*.mp4")}, QDir::Files);
        if (!framesAfterStart) {
            QVERIFY(videos.isEmpty());
            return;
        }
        QCOMPARE(videos.size(), 1);
        QCOMPARE(decodingErrors(QDir(tmp.path()).filePath(videos.first())), QString());
    }

    // A dialog running its own event loop is closed first; the window follows.
    void closesOpenDialogs() {
        Workbench bench(false);
        Window w(bench);
        SignalBridge bridge;
        connect(&bridge, &SignalBridge::received, &w, &Window::closeForSignal);
        w.show();
        bool returned = false;
        QTimer::singleShot(0, &w, [&] {
            QDialog dialog(&w);
            QTimer::singleShot(50, [] { ::raise(SIGTERM); });
            dialog.exec();
            returned = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(returned, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 10000);
    }
};

int main(int argc, char** argv) {
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QApplication app(argc, argv);
    PlatformUi::configureFonts();
    TestWindowSignal test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_window_signal.moc"
