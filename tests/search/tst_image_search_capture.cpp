/*
 * Drives an image search from made-up frames and a test clock, with a local HTTP server taking the
 * upload. Starts are refused while the session is idle, has no frame or holds a stale one. A fresh
 * frame is then accepted, and its encoded bytes must arrive as the only multipart part. Stopping
 * the session while that request is open must end the search with no further message.
 */
#include "capture/capture.h"
#include "search/image_search.h"
#include "search/loopback_access.h"
#include "search/loopback_http_server.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVideoFrame>

namespace {

const QString kNoFrame =
    QStringLiteral("Поиск доступен, когда микроскоп подключён кабелем и показывает изображение.");
const QString kSending = QStringLiteral("Отправляем снимок в Яндекс…");

QVideoFrame gradientFrame(QSize size) {
    QVideoFrame frame(QVideoFrameFormat(size, QVideoFrameFormat::Format_BGRA8888));
    if (!frame.map(QVideoFrame::WriteOnly)) {
        return QVideoFrame();
    }
    for (int y = 0; y < size.height(); ++y) {
        // Rows are found through bytesPerLine, which may exceed width × 4. The masks wrap the
        // colours every 256 pixels: x = 300 gives red 44.
        auto* line = reinterpret_cast<quint32*>(frame.bits(0) + y * frame.bytesPerLine(0));
        for (int x = 0; x < size.width(); ++x) {
            line[x] = qRgb(x & 0xff, y & 0xff, 0x80);
        }
    }
    frame.unmap();
    return frame;
}

QList<QString> texts(const QSignalSpy& spy) {
    QList<QString> out;
    for (const QList<QVariant>& call : spy) {
        out << call.at(0).toString();
    }
    return out;
}

}  // namespace

// The search over the program's own capture session, fed with frames as a camera would.
class ImageSearchCaptureTest : public QObject {
    Q_OBJECT

private slots:
    void searchFollowsTheSession();
};

void ImageSearchCaptureTest::searchFollowsTheSession() {
    QTemporaryDir tmp;
    // Set before the server, session and search exist, so that temporary and runtime paths they
    // look up fall inside tmp.
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(tmp.path()));
    LoopbackHttpServer server;
    LoopbackAccess access(server.port());
    server.hold();

    Capture capture;
    qint64 now = 100000;
    // The clock reads now by reference, so adding 10000 below ages the frame already received by
    // ten seconds.
    capture.setClock([&now] { return now; });
    ImageSearch search(capture, nullptr, &access);
    QSignalSpy busy(&search, &ImageSearch::busyChanged);
    QSignalSpy messages(&search, &ImageSearch::message);

    // Idle, then waiting for the first frame, then a frame too old: nothing to search.
    QVERIFY(!search.start(ImageSearch::Engine::Yandex));
    capture.startWithoutCamera(QStringLiteral("Тесса"));
    QVERIFY(!search.start(ImageSearch::Engine::Yandex));
    capture.receiveFrame(capture.generation(), gradientFrame(QSize(640, 480)));
    QVERIFY(capture.hasCurrentFrame());
    now += 10000;
    QVERIFY(!search.start(ImageSearch::Engine::Google));
    QCOMPARE(texts(messages), (QList<QString>{kNoFrame, kNoFrame, kNoFrame}));
    // Drops the three refusals, leaving the last check only what the accepted search says.
    messages.clear();

    capture.receiveFrame(capture.generation(), gradientFrame(QSize(640, 480)));
    QVERIFY(search.start(ImageSearch::Engine::Yandex));
    QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, 10000);
    const LoopbackHttpServer::Request& request = server.requests().at(0);
    const QList<MultipartPart> parts =
        multipartParts(request.headers.value("content-type"), request.body);
    QCOMPARE(parts.size(), 1);
    QVERIFY(parts.at(0).body == ImageSearch::encodeImage(capture.latestFrame()));

    // Stopping the camera gives the request up without a word.
    capture.stop();
    QVERIFY(!search.isBusy());
    // busy was never cleared, so two signals, on and off, also prove that the refused starts
    // emitted none.
    QCOMPARE(busy.size(), 2);
    QCOMPARE(busy.at(1).at(0).toBool(), false);
    QTRY_COMPARE_WITH_TIMEOUT(server.closedConnections(), 1, 5000);
    server.release();
    // Runs the event loop a little longer, so a late message would be caught by the comparison
    // below.
    QTest::qWait(50);
    QCOMPARE(texts(messages), (QList<QString>{kSending}));
}

// Converting video frames needs the GUI application.
QTEST_MAIN(ImageSearchCaptureTest)
#include "tst_image_search_capture.moc"
