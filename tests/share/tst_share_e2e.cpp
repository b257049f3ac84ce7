// The classroom page through the program on the virtual microscope: the key starts sharing,
// a real browser on loopback shows the live picture, and without the code gets the refusal. The
// microscope sends its Motion-JPEG without Huffman tables, as many USB cameras do; a pupil's
// stream carries the camera's frames with the standard tables spliced in and nothing else changed.
// (Chromium itself falls back to the standard tables, as libjpeg-turbo does, but not every browser
// does: the stream is read as bytes too.)
#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "app/e2e_window_support.h"
#include "app/window.h"
#include "app/window_test_support.h"
#include "app/workbench.h"
#include "headless_chromium.h"
#include "share/jpeg_huffman.h"
#include "share/share_window.h"
#include "virtual_microscope/virtual_microscope_control.h"

namespace {

struct Stats {
    double mean[3] = {0, 0, 0};
    double spread = 0;  // of the luminance
};

// Over the top three quarters: the page's own bar lies over the bottom.
Stats statsOf(const QImage& picture) {
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    Stats s;
    double sum = 0, squares = 0;
    int n = 0;
    for (int y = 0; y < image.height() * 3 / 4; y += 4) {
        for (int x = 0; x < image.width(); x += 4) {
            const QRgb c = image.pixel(x, y);
            s.mean[0] += qRed(c);
            s.mean[1] += qGreen(c);
            s.mean[2] += qBlue(c);
            const double l = qGray(c);
            sum += l;
            squares += l * l;
            ++n;
        }
    }
    for (double& m : s.mean)
        m /= n;
    s.spread = std::sqrt(qMax(0.0, squares / n - (sum / n) * (sum / n)));
    return s;
}

}  // namespace

class TestShareE2e : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void pupilsSeeTheLivePicture();

private:
    QByteArray runBrowser(const QString& url, const QStringList& mode);
    QString chromium;
    QTemporaryDir profile;
};

void TestShareE2e::initTestCase() {
    QVERIFY2(VirtualMicroscopeControl::available(), "run under tools/virtual-microscope/run");
    chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium.isEmpty())
        QSKIP("chromium is not installed");
    QVERIFY(profile.isValid());
    resetSettings();
}

QByteArray TestShareE2e::runBrowser(const QString& url, const QStringList& mode) {
    return runChromiumOnce(chromium, profile.path(), url, mode, QSize(800, 450));
}

void TestShareE2e::pupilsSeeTheLivePicture() {
    quint16 port = 0;
    {
        Workbench bench(true);
        ShareServer::Options loopback;
        loopback.address = QHostAddress::LocalHost;
        bench.share().setOptions(loopback);
        // The camera frames the program got lately, as they came.
        int frames = 0, withTables = 0;
        QList<QByteArray> lately;
        connect(&bench.capture(), &Capture::compressedFrame, [&](const CompressedFrame& f) {
            if (f.format() != CompressedFrame::Format::Jpeg)
                return;
            ++frames;
            withTables += JpegHuffman::hasHuffmanTables(f.data()) ? 1 : 0;
            lately.append(f.data());
            if (lately.size() > 90)
                lately.removeFirst();
        });
        Window w(bench);
        w.show();
        QVERIFY(waitStreaming(w));
        QVERIFY(!bench.share().isRunning());  // never by itself

        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTest::keyClick(&w, Qt::Key_K);
        QTRY_VERIFY_WITH_TIMEOUT(bench.share().isRunning(), 5000);
        port = bench.share().port();
        auto* button = w.findChild<QPushButton*>(QStringLiteral("shareButton"));
        QVERIFY(button);
        QCOMPARE(button->text(), QStringLiteral("Показ: 0 зрителей"));
        auto* sharing = w.findChild<ShareWindow*>();
        QVERIFY(sharing && sharing->isVisible());
        QVERIFY(sharing->codeText().endsWith(QString::fromLatin1(bench.share().code())));

        {
            HeadlessChromium chromium;
            QVERIFY2(chromium.ready(), "chromium did not start");
            QVERIFY(chromium.open(bench.share().pageUrl(QHostAddress::LocalHost), QSize(800, 450)));
            QVERIFY(
                chromium.waitFor(QStringLiteral("Number(document.body.dataset.frames || 0) >= 2")));
            QTRY_COMPARE(button->text(), QStringLiteral("Показ: 1 зритель"));
            QVERIFY(frames > 0);
            QCOMPARE(withTables, 0);
            // The microscope's picture, not a blank or a state over it: much like the frame.
            const QImage page = chromium.screenshot();
            QVERIFY2(!page.isNull(), "no screenshot");
            const Stats seen = statsOf(page);
            const Stats frame = statsOf(bench.capture().latestFrame().scaled(page.size()));
            QVERIFY2(seen.spread > 8, qPrintable(QString::number(seen.spread)));
            for (int i = 0; i < 3; ++i)
                QVERIFY2(qAbs(seen.mean[i] - frame.mean[i]) < 30,
                         qPrintable(QStringLiteral("channel %1: page %2, frame %3")
                                        .arg(i)
                                        .arg(seen.mean[i])
                                        .arg(frame.mean[i])));
        }

        // A viewer's frame: one of the camera's, with the tables and otherwise byte for byte.
        QWebSocket viewer;
        QByteArray streamed;
        connect(&viewer, &QWebSocket::binaryMessageReceived,
                [&](const QByteArray& m) { streamed = m; });
        viewer.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/stream?code=%2")
                             .arg(port)
                             .arg(QString::fromLatin1(bench.share().code()))));
        QTRY_VERIFY_WITH_TIMEOUT(!streamed.isEmpty(), 30000);
        QVERIFY(JpegHuffman::hasHuffmanTables(streamed));
        const bool fromCamera = std::any_of(
            lately.cbegin(), lately.cend(),
            [&](const QByteArray& f) { return JpegHuffman::withHuffmanTables(f) == streamed; });
        QVERIFY(fromCamera);
        viewer.close();

        const QByteArray refused = runBrowser(QStringLiteral("http://127.0.0.1:%1/").arg(port),
                                              {QStringLiteral("--dump-dom")});
        QVERIFY2(refused.contains("Нужен код доступа"), refused.constData());
    }
    // The program closed: nothing listens any more.
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(!late.waitForConnected(2000));
}

int main(int argc, char** argv) {
    // The camera stack the program runs on (gstreamer does not reach the virtual microscope).
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QApplication app(argc, argv);
    TestShareE2e test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_share_e2e.moc"
