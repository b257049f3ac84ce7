/*
 * Drives the sharing server over real loopback sockets, with raw HTTP requests and WebSocket
 * viewers, and checks its answers, limits, frame delivery and shutdown. Apart from the last test,
 * which goes through ShareService, each test creates a ShareServer in the test's own thread, so
 * the server only makes progress while the test turns the event loop. That is why results are
 * awaited with QTRY checks or a waiting loop. The access code is read after start, because every
 * start draws a new one.
 */
#include <QtTest>

#include <QTcpSocket>
#include <QWebSocket>

#include "capture/jpeg_samples.h"
#include "share/jpeg_huffman.h"
#include "share/share_server.h"
#include "share/share_service.h"

namespace {

// Low limits let a test reach them with a handful of sockets and a short wait. Tests that need a
// connection to stay open longer raise idleMs themselves.
ShareServer::Options loopbackOptions() {
    ShareServer::Options o;
    o.address = QHostAddress::LocalHost;
    o.idleMs = 300;
    o.connectionsPerAddress = 4;
    o.maxViewers = 2;
    return o;
}

// Sends `raw` on a fresh connection and returns all the server answered before it closed.
QByteArray exchange(quint16 port, const QByteArray& raw) {
    // The system completes the connection for a listening port by itself, so this blocking wait
    // succeeds although the server's event loop isn't turning yet.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return "no connection";
    socket.write(raw);
    QByteArray answer;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { answer += socket.readAll(); });
    QDeadlineTimer deadline(10000);
    // qWait turns the event loop that serves both this socket and the server; a blocking wait on
    // the socket alone would leave the server unable to answer. The loop ends when the server
    // closes the connection, or after ten seconds.
    while (socket.state() != QAbstractSocket::UnconnectedState && !deadline.hasExpired())
        QTest::qWait(10);
    // Returns text that can't pass for an HTTP answer, so a connection left open fails the
    // caller's status check instead of looking like a short reply.
    if (socket.state() != QAbstractSocket::UnconnectedState)
        return "not closed";
    return answer + socket.readAll();
}

QUrl streamUrl(quint16 port, const QByteArray& code) {
    return QUrl(QStringLiteral("ws://127.0.0.1:%1/stream?code=%2")
                    .arg(port)
                    .arg(QString::fromLatin1(code)));
}

}  // namespace

class TestShareServer : public QObject {
    Q_OBJECT
private slots:
    void requests_data();
    void requests();
    void idleConnectionIsClosed();
    void snapshotIsAPngWithTheScale();
    void connectionsPerAddressAreBounded();
    void viewersGetTheNewestFrameUpToTheLimit();
    void pointerReachesViewersCoalesced();
    void stopClosesEveryViewer();
    void serviceRunsOnItsOwnThread();
};

// The rows can't know the code, as it exists only once a server has started; requests() fills it
// in for the placeholders. An empty last column accepts any answer, since every byte array
// contains the empty one.
void TestShareServer::requests_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QByteArray>("contains");
    // Ends with the blank line that closes the header block, so it has to come last in a request.
    const QByteArray host = "Host: 127.0.0.1\r\n\r\n";
    QTest::newRow("page with the code")
        << "GET /?code=@CODE@ HTTP/1.1\r\n" + host << QByteArray("200")
        << QByteArray("Content-Security-Policy: default-src 'none'");
    QTest::newRow("code typed in small letters")
        << "GET /?code=@code@ HTTP/1.1\r\n" + host << QByteArray("200")
        << QByteArray("Сохранить кадр");
    QTest::newRow("no code") << "GET / HTTP/1.1\r\n" + host << QByteArray("403")
                             << QByteArray("Нужен код доступа");
    QTest::newRow("wrong code") << "GET /?code=ZZZZZZ HTTP/1.1\r\n" + host << QByteArray("403")
                                << QByteArray("Нужен код доступа");
    // The upgrade is refused as ordinary HTTP with a 403, before any WebSocket exists.
    QTest::newRow("stream without the code")
        << "GET /stream HTTP/1.1\r\nUpgrade: websocket\r\n" + host << QByteArray("403")
        << QByteArray("Нужен код доступа");
    QTest::newRow("unknown path") << "GET /etc/passwd?code=@CODE@ HTTP/1.1\r\n" + host
                                  << QByteArray("404") << QByteArray("Не найдено");
    QTest::newRow("a way up") << "GET /../share.cpp?code=@CODE@ HTTP/1.1\r\n" + host
                              << QByteArray("404") << QByteArray();
    QTest::newRow("POST") << "POST /?code=@CODE@ HTTP/1.1\r\nContent-Length: 0\r\n" + host
                          << QByteArray("405") << QByteArray("Allow: GET");
    // The request line is short here and one header is 9000 bytes long, so the answer is 431. The
    // next row puts the excess into the request line itself and expects 414.
    QTest::newRow("oversized header")
        << "GET /?code=@CODE@ HTTP/1.1\r\nX-Big: " + QByteArray(9000, 'a') + "\r\n" + host
        << QByteArray("431") << QByteArray();
    QTest::newRow("oversized request line")
        << "GET /?code=@CODE@&x=" + QByteArray(3000, 'a') + " HTTP/1.1\r\n" + host
        << QByteArray("414") << QByteArray();
    QTest::newRow("not HTTP") << QByteArray("HELLO\r\n\r\n") << QByteArray("400") << QByteArray();
    QTest::newRow("scale") << "GET /scale?code=@CODE@ HTTP/1.1\r\n" + host << QByteArray("200")
                           << QByteArray("\"micronsPerPixel\":0.5");
    QTest::newRow("snapshot before any frame")
        << "GET /snapshot?code=@CODE@ HTTP/1.1\r\n" + host << QByteArray("503")
        << QByteArray("Нет изображения с микроскопа");
}

void TestShareServer::requests() {
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, contains);
    ShareServer server(loopbackOptions());
    QString error;
    // Port 0 lets the system choose a free port, so the tests don't collide with other programs.
    QVERIFY2(server.start(0, &error), qPrintable(error));
    server.setScale({10, 0.5, QSize(640, 480), QString()});
    // The replacement is case-sensitive, so each placeholder gets its own form: the code as drawn,
    // or in small letters.
    request.replace("@CODE@", server.code()).replace("@code@", server.code().toLower());
    const QByteArray answer = exchange(server.port(), request);
    // Takes the second word of the status line: "HTTP/1.1 403 Forbidden" gives "403". Without a
    // second word the value is empty and the comparison fails.
    QCOMPARE(answer.left(answer.indexOf("\r\n")).split(' ').value(1), status);
    QVERIFY2(answer.contains(contains), answer.left(400).constData());
    // The client may see the close before the server has dropped its own side, hence the retry.
    QTRY_COMPARE(server.connections(), 0);
}

void TestShareServer::snapshotIsAPngWithTheScale() {
    ShareServer server(loopbackOptions());
    QVERIFY(server.start(0, nullptr));
    const QSize size(320, 240);
    // Declares the scale for the same 320 × 240 size as the frame offered next.
    server.setScale({40, 0.25, size, QStringLiteral("2026-12-01T10:00:00Z")});
    server.offer(CompressedFrame::fromImage(JpegSamples::quadrants(size), 1));
    const QByteArray request =
        "GET /snapshot?code=" + server.code() + " HTTP/1.1\r\nHost: a\r\n\r\n";
    // The frame reaches the server through its event loop, which the first request turns.
    exchange(server.port(), "GET /scale?code=" + server.code() + " HTTP/1.1\r\nHost: a\r\n\r\n");
    const QByteArray answer = exchange(server.port(), request);
    QVERIFY2(answer.startsWith("HTTP/1.1 200"), answer.left(300).constData());
    QVERIFY(answer.contains("Content-Type: image/png"));
    // The image starts after the blank line that ends the headers, and the 4 skips that separator.
    const QImage png = QImage::fromData(answer.mid(answer.indexOf("\r\n\r\n") + 4), "PNG");
    QCOMPARE(png.size(), size);
    QCOMPARE(png.text(QStringLiteral("MicronsPerPixel")).toDouble(), 0.25);
    QCOMPARE(png.text(QStringLiteral("Objective")), QStringLiteral("40"));
    // The bar is burned in: white in the bottom-right corner, over the blue quadrant.
    bool white = false;
    // Searches the bottom-right sixteenth, here x from 240 to 319 and y from 180 to 239, and stops
    // at the first pixel near white. The blue quadrant beneath can't supply one.
    for (int y = size.height() * 3 / 4; y < size.height() && !white; ++y)
        for (int x = size.width() * 3 / 4; x < size.width() && !white; ++x)
            white = JpegSamples::distance(png.pixelColor(x, y), Qt::white) < 16;
    QVERIFY(white);
    // At once again: refused until the interval has passed.
    QVERIFY(exchange(server.port(), request).startsWith("HTTP/1.1 429"));
}

void TestShareServer::idleConnectionIsClosed() {
    ShareServer server(loopbackOptions());
    QVERIFY(server.start(0, nullptr));
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(socket.waitForConnected(5000));
    // An unfinished request line: the server can't answer it, so only the 300 ms idle limit can
    // end the connection.
    socket.write("GET /?code=");  // and nothing more
    QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, 10000);
    QTRY_COMPARE(server.connections(), 0);
}

void TestShareServer::connectionsPerAddressAreBounded() {
    ShareServer::Options options = loopbackOptions();
    // With the usual 300 ms the server would drop the silent sockets during the test, and the
    // counts would no longer show the effect of the per-address limit.
    options.idleMs = 60000;
    ShareServer server(options);
    QVERIFY(server.start(0, nullptr));
    // Sockets can't be copied or moved, so the vector holds pointers to them.
    std::vector<std::unique_ptr<QTcpSocket>> open;
    for (int i = 0; i < options.connectionsPerAddress; ++i) {
        open.push_back(std::make_unique<QTcpSocket>());
        open.back()->connectToHost(QHostAddress::LocalHost, server.port());
        QVERIFY(open.back()->waitForConnected(5000));
    }
    // The clients count as connected as soon as the system accepts them; the server's count
    // follows only once its event loop has picked them up.
    QTRY_COMPARE(server.connections(), options.connectionsPerAddress);
    QTcpSocket extra;
    extra.connectToHost(QHostAddress::LocalHost, server.port());
    QTRY_COMPARE_WITH_TIMEOUT(extra.state(), QAbstractSocket::UnconnectedState, 10000);
    // The surplus connection is the one to go: the four earlier ones must still be counted and
    // still be open.
    QCOMPARE(server.connections(), options.connectionsPerAddress);
    for (const auto& s : open)
        QCOMPARE(s->state(), QAbstractSocket::ConnectedState);
    // One closed makes room for another.
    open.front()->abort();
    QTRY_COMPARE(server.connections(), options.connectionsPerAddress - 1);
    const QByteArray answer =
        exchange(server.port(), "GET /?code=" + server.code() + " HTTP/1.1\r\nHost: a\r\n\r\n");
    QVERIFY(answer.startsWith("HTTP/1.1 200"));
}

void TestShareServer::viewersGetTheNewestFrameUpToTheLimit() {
    ShareServer server(loopbackOptions());
    QVERIFY(server.start(0, nullptr));
    QSignalSpy counted(&server, &ShareServer::viewersChanged);
    QWebSocket viewers[3];
    QList<QByteArray> frames[3];
    QStringList texts[3];
    for (int i = 0; i < 3; ++i) {
        // The index is captured by value because the loop variable is gone by the time messages
        // arrive; the arrays outlive the connections' use and are captured by reference.
        connect(&viewers[i], &QWebSocket::binaryMessageReceived,
                [&frames, i](const QByteArray& m) { frames[i].append(m); });
        connect(&viewers[i], &QWebSocket::textMessageReceived,
                [&texts, i](const QString& m) { texts[i].append(m); });
    }
    viewers[0].open(streamUrl(server.port(), server.code()));
    viewers[1].open(streamUrl(server.port(), server.code()));
    // Both places must be taken before the third viewer connects, or it could get in ahead of one
    // of them.
    QTRY_COMPARE(server.viewers(), 2);
    viewers[2].open(streamUrl(server.port(), server.code()));
    // The viewer over the limit is let through the WebSocket handshake, told why in a text
    // message, and then disconnected, so the page can show the reason.
    QTRY_VERIFY(texts[2].contains(QStringLiteral(R"({"state":"full"})")));
    QTRY_COMPARE(viewers[2].state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(server.viewers(), 2);

    // A camera frame without Huffman tables reaches the viewers with them, otherwise as it came.
    const QByteArray bare = JpegSamples::withoutHuffmanTables(
        JpegSamples::turboJpeg(JpegSamples::quadrants(QSize(64, 48)), TJSAMP_422));
    const CompressedFrame frame = CompressedFrame::fromJpeg(
        reinterpret_cast<const uchar*>(bare.constData()), bare.size(), QSize(64, 48), 1);
    QVERIFY(!frame.isNull());
    server.offer(frame);
    QTRY_COMPARE(frames[0].size(), 1);
    QTRY_COMPARE(frames[1].size(), 1);
    QCOMPARE(frames[0].first(), JpegHuffman::withHuffmanTables(bare));
    QVERIFY(frames[2].isEmpty());
    // The scale went to each viewer on arrival.
    QVERIFY(texts[0].first().contains(QStringLiteral("\"live\":true")));

    // Offered faster than the viewers take them, only the newest waits: after a burst a viewer
    // ends on the last frame.
    const QImage yuyvPicture = JpegSamples::quadrants(QSize(32, 16));
    // The event loop doesn't turn inside this loop, so all five offers are made before a viewer
    // can take one. Mirroring every second picture makes neighbouring frames differ.
    for (int i = 0; i < 5; ++i)
        server.offer(CompressedFrame::fromImage(yuyvPicture.mirrored(i % 2, false), 10 + i));
    QTRY_VERIFY(frames[0].size() >= 2);
    // The first frame was 64 × 48, so the new size shows that the last one received comes from the
    // burst.
    QTRY_COMPARE(QImage::fromData(frames[0].last(), "JPEG").size(), QSize(32, 16));
    // One earlier frame plus at most five from the burst; fewer is normal, because waiting frames
    // are replaced.
    QVERIFY(frames[0].size() <= 6);
}

void TestShareServer::pointerReachesViewersCoalesced() {
    ShareServer::Options options = loopbackOptions();
    options.pointerPerSecond = 30;
    ShareServer server(options);
    QVERIFY(server.start(0, nullptr));
    QWebSocket a, b;
    QList<QJsonValue> toA, toB;  // the pointer messages, in order
    // Makes a handler that keeps only messages with a "pointer" key and skips the others, such as
    // the scale. The key is also present when its value is null, so hiding the pointer is recorded
    // too.
    const auto collect = [](QList<QJsonValue>& into) {
        return [&into](const QString& m) {
            const QJsonObject o = QJsonDocument::fromJson(m.toUtf8()).object();
            if (o.contains(QStringLiteral("pointer")))
                into.append(o.value(QStringLiteral("pointer")));
        };
    };
    connect(&a, &QWebSocket::textMessageReceived, collect(toA));
    connect(&b, &QWebSocket::textMessageReceived, collect(toB));
    a.open(streamUrl(server.port(), server.code()));
    QTRY_COMPARE(server.viewers(), 1);

    // A burst of mouse moves: the first goes at once, the rest wait for the rate's next slot and
    // only the newest of them goes then.
    QElapsedTimer burst;
    burst.start();
    // The x values run from 100 to 139, so 100 must be the first position received and 139 the
    // last.
    for (int i = 0; i < 40; ++i)
        server.setPointer({true, QPointF(100 + i, 50.25), QSize(640, 480)});
    QTRY_VERIFY(!toA.isEmpty() && toA.last().toObject().value(QStringLiteral("x")) == 139);
    const QJsonObject last = toA.last().toObject();
    // Coordinates are sent with one decimal: 50.25 arrives as 50.3.
    QCOMPARE(last.value(QStringLiteral("y")).toDouble(), 50.3);
    QCOMPARE(last.value(QStringLiteral("frameWidth")).toInt(), 640);
    QCOMPARE(last.value(QStringLiteral("frameHeight")).toInt(), 480);
    QCOMPARE(toA.first().toObject().value(QStringLiteral("x")).toDouble(), 100.0);
    // Allows for the immediate message, one more at a slot boundary, and 30 a second for the time
    // passed. After 100 ms that is 2 + 3 = 5 messages, far below the 40 calls.
    QVERIFY2(toA.size() <= 2 + burst.elapsed() * 30 / 1000,
             qPrintable(QString::number(toA.size())));

    // A pupil who comes in meanwhile sees the pointer at once.
    b.open(streamUrl(server.port(), server.code()));
    // Nothing moves the pointer after the second viewer joins, so its single message must be the
    // remembered position.
    QTRY_COMPARE(toB.size(), 1);
    QCOMPARE(toB.first().toObject().value(QStringLiteral("x")).toDouble(), 139.0);

    // Hidden: the marker goes from every page; a viewer after that gets no pointer.
    server.setPointer(SharePointer());
    QTRY_VERIFY(!toA.isEmpty() && toA.last().isNull());
    QTRY_VERIFY(toB.last().isNull());
    // A visible pointer without a frame size can't be placed on the picture, so it is written as
    // hidden.
    QCOMPARE(ShareServer::pointerJson({true, QPointF(1, 1), QSize()}),
             QByteArray(R"({"pointer":null})"));
}

void TestShareServer::stopClosesEveryViewer() {
    ShareServer server(loopbackOptions());
    QVERIFY(server.start(0, nullptr));
    const quint16 port = server.port();
    QWebSocket a, b;
    QStringList told;
    connect(&a, &QWebSocket::textMessageReceived, [&](const QString& m) { told.append(m); });
    a.open(streamUrl(port, server.code()));
    b.open(streamUrl(port, server.code()));
    QTcpSocket half;  // a request still being read
    half.connectToHost(QHostAddress::LocalHost, port);
    QTRY_COMPARE(server.viewers(), 2);
    // Viewers count as connections as well: two streams and the half-open request make three.
    QTRY_COMPARE(server.connections(), 3);
    const QByteArray oldCode = server.code();
    server.stop();
    QTRY_COMPARE_WITH_TIMEOUT(a.state(), QAbstractSocket::UnconnectedState, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(b.state(), QAbstractSocket::UnconnectedState, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(half.state(), QAbstractSocket::UnconnectedState, 10000);
    // Checked without waiting for anything more: once the clients are gone the server must hold no
    // viewer and have its port closed.
    QCOMPARE(server.viewers(), 0);
    QVERIFY(!server.isListening());
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(!late.waitForConnected(2000));
    // Started again, the old code no longer opens the page.
    QVERIFY(server.start(port, nullptr));
    QVERIFY(server.code() != oldCode);
    QVERIFY(exchange(server.port(), "GET /?code=" + oldCode + " HTTP/1.1\r\nHost: a\r\n\r\n")
                .startsWith("HTTP/1.1 403"));
}

void TestShareServer::serviceRunsOnItsOwnThread() {
    ShareService service;
    ShareServer::Options options = loopbackOptions();
    service.setOptions(options);
    // The wanted port taken: the next one is used.
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
    QString error;
    QVERIFY2(service.start(taken.serverPort(), &error), qPrintable(error));
    QVERIFY(service.port() != taken.serverPort());
    QCOMPARE(service.wantedPort(), taken.serverPort());
    QVERIFY(service.pageUrl(QHostAddress::LocalHost)
                .endsWith(QStringLiteral("/?code=") + QString::fromLatin1(service.code())));
    QWebSocket viewer;
    QList<QByteArray> frames;
    connect(&viewer, &QWebSocket::binaryMessageReceived,
            [&](const QByteArray& m) { frames.append(m); });
    viewer.open(streamUrl(service.port(), service.code()));
    QTRY_COMPARE(service.viewers(), 1);
    service.offer(CompressedFrame::fromImage(JpegSamples::quadrants(QSize(40, 30)), 1));
    QTRY_COMPARE(frames.size(), 1);
    // Attached after the start, so the one signal counted below belongs to stop().
    QSignalSpy running(&service, &ShareService::runningChanged);
    service.stop();
    // No retry here or for the viewer count: both must hold by the time stop() returns, although
    // the server runs on another thread. The client's own state needs the event loop and is
    // awaited.
    QCOMPARE(running.size(), 1);
    QCOMPARE(service.viewers(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(viewer.state(), QAbstractSocket::UnconnectedState, 10000);
    // No check follows; the step requires only that offering a frame to a stopped service returns
    // normally.
    service.offer(CompressedFrame::fromImage(JpegSamples::quadrants(QSize(40, 30)), 2));
}

QTEST_MAIN(TestShareServer)
#include "tst_share_server.moc"
