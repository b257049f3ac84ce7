/*
 * Serves the sharing page, its scale, snapshots and live stream from one listening port. Each TCP
 * connection is first tracked in peers and reading until readRequest() answers it or hands it to
 * the WebSocket server, after which acceptViewer() turns it into a viewer. Frames come through a
 * one-slot mailbox, are made into one JPEG for all viewers, and pump() sends that to each viewer
 * at its own pace. Scale, live state and pointer travel as text messages on the same sockets.
 * Apart from the mailbox and its wake flag, the state has no lock and relies on running on the
 * server's thread.
 */
#include "share/share_server.h"

#include <QBuffer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include <turbojpeg.h>

#include <utility>

#include "capture/frame_decoder.h"
#include "share/jpeg_huffman.h"
#include "share/share_access.h"
#include "share/share_page.h"
#include "visual/scale_bar.h"

namespace {

// A status used with answer() needs a case here, or its status line reads "Error".
QByteArray reasonOf(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 414:
            return "URI Too Long";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 503:
            return "Service Unavailable";
    }
    return "Error";
}

// Returns an empty array on any failure, which callers take as no picture.
QByteArray encodeJpeg(const QImage& picture) {
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    if (image.isNull())
        return QByteArray();
    tjhandle handle = tjInitCompress();
    if (!handle)
        return QByteArray();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // RGB32 pixels are 32-bit integers, so their byte order in memory follows the machine: blue
    // comes first on little-endian, the unused byte first on big-endian.
    const int pixelFormat = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? TJPF_BGRX : TJPF_XRGB;
    QByteArray bytes;
    if (tjCompress2(handle, image.constBits(), image.width(), int(image.bytesPerLine()),
                    image.height(), pixelFormat, &out, &size, TJSAMP_420, 85, 0) == 0)
        bytes = QByteArray(reinterpret_cast<const char*>(out), qsizetype(size));
    // The library allocated this buffer, since out started as null; the bytes were copied above,
    // so it can go.
    tjFree(out);
    tjDestroy(handle);
    return bytes;
}

// The value of a header in a request head, or nothing; names compare without case.
QByteArray headerValue(const QByteArray& head, const QByteArray& name) {
    const QList<QByteArray> lines = head.split('\n');
    // Starts at 1 to skip the request line. Only the first colon splits, so "Host: room:8080"
    // gives "room:8080", and trimming also removes the trailing carriage return. The first match
    // wins, and `name` must be passed in lower case.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name)
            return line.mid(colon + 1).trimmed();
    }
    return QByteArray();
}

}  // namespace

ShareServer::ShareServer(const Options& options, QObject* parent)
    : QTcpServer(parent),
      options(options),
      pumpTimer(this),
      webSockets(
          new QWebSocketServer(QStringLiteral("Tessa"), QWebSocketServer::NonSecureMode, this)),
      decoder(std::make_unique<FrameDecoder>()),
      pointerTimer(this) {
    clock.start();
    pumpTimer.setSingleShot(true);
    // A coarse timer's slack would take a few of the frames a second each viewer may get.
    pumpTimer.setTimerType(Qt::PreciseTimer);
    connect(&pumpTimer, &QTimer::timeout, this, &ShareServer::pump);
    pointerTimer.setSingleShot(true);
    pointerTimer.setTimerType(Qt::PreciseTimer);
    connect(&pointerTimer, &QTimer::timeout, this, &ShareServer::sendPointer);
    connect(webSockets, &QWebSocketServer::newConnection, this, &ShareServer::acceptViewer);
    // Too many pending connections to accept is what the viewer limit is for; this one only
    // keeps a burst from piling up before acceptViewer runs.
    webSockets->setMaxPendingConnections(options.maxViewers + 8);
}

ShareServer::~ShareServer() {
    stop();
}

// A running share is stopped first, so its viewers are told and its code ends. With port 65530 and
// 20 tries, only 65530 to 65535 are attempted, and the error message names the same range.
bool ShareServer::start(quint16 port, QString* error) {
    stop();
    for (int i = 0; i < options.portsToTry && int(port) + i <= 65535; ++i) {
        if (listen(options.address, quint16(port + i))) {
            accessCode = ShareAccess::newCode();
            return true;
        }
    }
    if (error)
        *error = QStringLiteral("Показ не начат: порты %1–%2 заняты другими программами.")
                     .arg(port)
                     .arg(qMin(65535, int(port) + options.portsToTry - 1));
    return false;
}

void ShareServer::stop() {
    const bool had = !viewerList.isEmpty();
    if (isListening())
        close();
    // Must come before the list is emptied, because broadcastText() sends to viewerList.
    broadcastText(R"({"state":"stopped"})");
    const QList<Viewer> leaving = std::exchange(viewerList, {});
    for (const Viewer& v : leaving) {
        // Without this, abort() would reach dropViewer() for each viewer; the change is announced
        // once, at the end of stop(). flush() hands the last message to the system before abort()
        // discards what is still buffered.
        disconnect(v.socket, nullptr, this, nullptr);
        v.socket->flush();
        v.socket->abort();
        delete v.socket;  // now, while the connection it wraps is surely still there
    }
    // A copy of the keys, so that nothing aborting a socket sets off can disturb the loop.
    const QList<QTcpSocket*> open = peers.keys();
    for (QTcpSocket* s : open)
        s->abort();
    for (const Handshake& h : std::as_const(handshaking))
        if (h.socket)
            h.socket->abort();
    handshaking.clear();
    for (QTimer* t : std::as_const(reading))
        t->deleteLater();
    reading.clear();
    peers.clear();
    accessCode.clear();
    lastSnapshot.clear();
    pointerTimer.stop();
    // Both are reset, so that after the next start a shown pointer differs from what was sent and
    // goes out.
    pointer = pointerSent = SharePointer();
    if (had)
        emit viewersChanged(0);
}

// Takes over an accepted descriptor and starts its idle timer. With the default limit, an address
// that already has 12 connections is refused a thirteenth before anything is read from it.
void ShareServer::incomingConnection(qintptr descriptor) {
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    const QByteArray peer = socket->peerAddress().toString().toLatin1();
    if (fromAddress(peer) >= options.connectionsPerAddress) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    peers.insert(socket, peer);
    // The socket pointer is the key in both hashes, so the entries must go when the object does.
    // An answered connection therefore keeps counting for its address until its socket is
    // destroyed.
    connect(socket, &QObject::destroyed, this, [this, socket] {
        peers.remove(socket);
        if (QTimer* t = reading.take(socket))
            t->deleteLater();
    });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    auto* idle = new QTimer(this);
    idle->setSingleShot(true);
    connect(idle, &QTimer::timeout, socket, [socket] { socket->abort(); });
    idle->start(options.idleMs);
    reading.insert(socket, idle);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
}

// A connection moves from peers to handshaking to viewerList and is in one of them at a time, so
// adding the three counts it once. Handshakes whose socket has gone are dropped first.
int ShareServer::fromAddress(const QByteArray& peer) {
    handshaking.removeIf([](const Handshake& h) { return !h.socket; });
    int n = 0;
    for (const QByteArray& p : std::as_const(peers))
        n += p == peer ? 1 : 0;
    for (const Handshake& h : std::as_const(handshaking))
        n += h.peer == peer ? 1 : 0;
    for (const Viewer& v : std::as_const(viewerList))
        n += v.peer == peer ? 1 : 0;
    return n;
}

int ShareServer::connections() {
    handshaking.removeIf([](const Handshake& h) { return !h.socket; });
    return int(peers.size() + handshaking.size() + viewerList.size());
}

// Runs again on every readyRead until the head is complete. It peeks rather than reads, so partial
// heads stay buffered and a stream request remains whole for the WebSocket server to parse.
void ShareServer::readRequest(QTcpSocket* socket) {
    if (!reading.contains(socket))
        return;  // answered, or handed to the WebSocket server
    const QByteArray head = socket->peek(options.maxHeadBytes + 4);
    const qsizetype lineEnd = head.indexOf("\r\n");
    if (lineEnd > options.maxRequestLine || (lineEnd < 0 && head.size() > options.maxRequestLine))
        return answerError(socket, 414);
    const qsizetype headEnd = head.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        if (head.size() > options.maxHeadBytes)
            answerError(socket, 431);
        return;
    }
    // The limit includes the closing blank line: with 8192, a head whose blank line begins at 8188
    // passes and one at 8189 is refused.
    if (headEnd + 4 > options.maxHeadBytes)
        return answerError(socket, 431);
    const QByteArray requestHead = head.left(headEnd);
    const QList<QByteArray> parts = requestHead.left(lineEnd).split(' ');
    if (parts.size() != 3 || !parts[2].startsWith("HTTP/1.") || !parts[1].startsWith('/'))
        return answerError(socket, 400);
    if (parts[0] != "GET")
        return answerError(socket, 405);
    const QUrl url = QUrl::fromEncoded(parts[1]);
    const QString path = url.path();
    static const QStringList known = {QStringLiteral("/"), QStringLiteral("/stream"),
                                      QStringLiteral("/scale"), QStringLiteral("/snapshot")};
    if (!url.isValid() || !known.contains(path))
        return answerError(socket, 404);
    // Spaces around the code and lower-case letters are accepted from a typed address. All known
    // paths pass through this check, the stream included.
    const QByteArray given =
        QUrlQuery(url).queryItemValue(QStringLiteral("code")).trimmed().toUpper().toLatin1();
    if (!ShareAccess::matches(given, accessCode)) {
        const QByteArray nonce = SharePage::newNonce();
        socket->readAll();
        return answer(socket, 403, "text/html; charset=utf-8", SharePage::forbidden(nonce),
                      {{"Content-Security-Policy", SharePage::forbiddenPolicy(nonce)}});
    }
    if (path == QLatin1String("/stream")) {
        if (headerValue(requestHead, "upgrade").toLower() != "websocket")
            return answerError(socket, 400);
        // From here the WebSocket server owns the socket. The idle timer must not abort it, and
        // our slots and the deleteLater set in incomingConnection() must be gone before
        // handleConnection(). The address and port are noted so that the connection still counts
        // and can be recognised in acceptViewer().
        delete reading.take(socket);
        const QByteArray peer = peers.take(socket);
        disconnect(socket, nullptr, this, nullptr);
        disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        handshaking.append({socket, peer, socket->peerPort()});
        webSockets->handleConnection(socket);
        return;
    }
    // The request is consumed before answering, since closing a TCP connection with unread input
    // can reset it and lose the answer.
    socket->readAll();
    if (path == QLatin1String("/")) {
        static const QRegularExpression plainHost(QStringLiteral("^[A-Za-z0-9.:\\[\\]-]{1,100}$"));
        QByteArray host = headerValue(requestHead, "host");
        // The host goes into a response header, so anything beyond plain host characters is
        // replaced by an empty value.
        if (!plainHost.match(QString::fromLatin1(host)).hasMatch())
            host = QByteArray();
        const QByteArray nonce = SharePage::newNonce();
        return answer(socket, 200, "text/html; charset=utf-8", SharePage::live(accessCode, nonce),
                      {{"Content-Security-Policy", SharePage::livePolicy(nonce, host)}});
    }
    if (path == QLatin1String("/scale"))
        return answer(socket, 200, "application/json", scaleJson(scale, live));
    // The snapshot: decoded here, off the GUI thread, and no more often than the limit allows.
    const QByteArray peer = peers.value(socket);
    const qint64 now = clock.elapsed();
    const auto last = lastSnapshot.constFind(peer);
    if (last != lastSnapshot.cend() && now - *last < options.snapshotIntervalMs)
        return answer(socket, 429, "text/html; charset=utf-8",
                      SharePage::plain("Подождите", "Кадр можно сохранять не чаще раза в секунду."),
                      {{"Retry-After", "1"}});
    // Recorded before decoding, so an attempt that ends in 503 also uses up the interval. A
    // refused request does not: after one at 5000 ms, 5600 gets 429 and 6000 is served.
    lastSnapshot.insert(peer, now);
    const QByteArray png = snapshotPng();
    if (png.isEmpty())
        return answer(socket, 503, "text/html; charset=utf-8",
                      SharePage::plain("Нет изображения", "Нет изображения с микроскопа"));
    answer(socket, 200, "image/png", png,
           {{"Content-Disposition", "attachment; filename=\"frame.png\""}});
}

void ShareServer::answer(QTcpSocket* socket, int status, const QByteArray& type,
                         const QByteArray& body,
                         const QList<QPair<QByteArray, QByteArray>>& headers) {
    // Leaving `reading` marks the request as answered: later data is ignored by readRequest() and
    // the idle timer is dropped.
    if (QTimer* t = reading.take(socket))
        t->deleteLater();
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonOf(status) + "\r\n";
    out += "Content-Type: " + type + "\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nConnection: close\r\nCache-Control: no-store\r\n"
           "X-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n";
    if (status == 405)
        out += "Allow: GET\r\n";
    for (const auto& [name, value] : headers)
        out += name + ": " + value + "\r\n";
    out += "\r\n" + body;
    socket->write(out);
    // Closes only after the buffered answer is written; the disconnected signal then deletes the
    // socket.
    socket->disconnectFromHost();
}

void ShareServer::answerError(QTcpSocket* socket, int status) {
    QByteArray title = "Ошибка";
    QByteArray text = "Такой запрос здесь не обслуживается.";
    switch (status) {
        case 404:
            title = "Не найдено";
            text = "Здесь есть только страница показа.";
            break;
        case 405:
            title = "Метод не разрешён";
            text = "Страница показа только открывается, отправить на неё ничего нельзя.";
            break;
        case 414:
        case 431:
            title = "Слишком длинный запрос";
            text = "Запрос длиннее, чем принимает страница показа.";
            break;
        default:
            break;
    }
    socket->readAll();
    answer(socket, status, "text/html; charset=utf-8", SharePage::plain(title, text));
}

void ShareServer::acceptViewer() {
    while (webSockets->hasPendingConnections()) {
        QWebSocket* ws = webSockets->nextPendingConnection();
        ws->setParent(this);
        ws->setMaxAllowedIncomingMessageSize(4096);
        ws->setMaxAllowedIncomingFrameSize(4096);
        if (!isListening() || viewerList.size() >= options.maxViewers) {
            ws->sendTextMessage(QStringLiteral(R"({"state":"full"})"));
            ws->flush();
            ws->close(QWebSocketProtocol::CloseCodeNormal);
            connect(ws, &QWebSocket::disconnected, ws, &QObject::deleteLater);
            // Covers a browser that never finishes the closing handshake; if the socket is deleted
            // earlier, the timer's call lapses with it.
            QTimer::singleShot(1000, ws, &QObject::deleteLater);
            continue;
        }
        const QByteArray peer = ws->peerAddress().toString().toLatin1();
        // The new QWebSocket does not expose its TCP socket, so address and port identify the
        // handshake. Leaving the entry would count this viewer twice.
        handshaking.removeIf([&](const Handshake& h) {
            return !h.socket || (h.peer == peer && h.peerPort == ws->peerPort());
        });
        viewerList.append({ws, peer, ws->peerPort()});
        connect(ws, &QWebSocket::disconnected, this, [this, ws] { dropViewer(ws); });
        connect(ws, &QWebSocket::bytesWritten, this, &ShareServer::pump);
        ws->sendTextMessage(QString::fromUtf8(scaleJson(scale, live)));
        // Sends what the others already have; a newer position still waiting for the timer will
        // reach everyone together.
        if (pointerSent.shown)
            ws->sendTextMessage(QString::fromUtf8(pointerJson(pointerSent)));
        emit viewersChanged(viewers());
    }
    // Gives a new viewer the last frame at once, instead of leaving the page blank until the next
    // one.
    pump();
}

void ShareServer::dropViewer(QWebSocket* socket) {
    for (qsizetype i = 0; i < viewerList.size(); ++i) {
        if (viewerList[i].socket == socket) {
            viewerList.removeAt(i);
            socket->deleteLater();
            emit viewersChanged(viewers());
            return;
        }
    }
}

void ShareServer::offer(const CompressedFrame& frame) {
    {
        QMutexLocker lock(&mailboxLock);
        mailbox = frame;
    }
    // Only the first offer since the last takeFrame() queues a call. If three frames arrive before
    // it runs, it finds just the third.
    if (!wakePending.exchange(true))
        QMetaObject::invokeMethod(this, &ShareServer::takeFrame, Qt::QueuedConnection);
}

void ShareServer::takeFrame() {
    CompressedFrame frame;
    {
        QMutexLocker lock(&mailboxLock);
        frame = mailbox;
        mailbox = CompressedFrame();
        // Cleared under the lock that empties the mailbox, so a frame stored afterwards queues a
        // new call and none is stranded. A frame taken just before its offer() sets the flag
        // causes one extra call, which finds the mailbox empty and returns.
        wakePending = false;
    }
    if (frame.isNull())
        return;
    latest = frame;
    if (viewerList.isEmpty()) {
        latestJpeg.clear();  // encoded when someone watches
        return;
    }
    latestJpeg = browserJpeg(frame, *decoder);
    if (!latestJpeg.isEmpty())
        ++latestSeq;
    pump();
}

// Called for a new frame, a new viewer, bytes written and the timer. Viewers that are not ready
// skip to whatever is newest later, so no queue of frames builds up for a slow connection.
void ShareServer::pump() {
    if (latestJpeg.isEmpty() && !latest.isNull() && !viewerList.isEmpty()) {
        latestJpeg = browserJpeg(latest, *decoder);
        ++latestSeq;
    }
    if (latestJpeg.isEmpty())
        return;
    const qint64 now = clock.elapsed();
    const qint64 interval = 1000 / qMax(1, options.framesPerSecond);
    qint64 wait = -1;
    for (Viewer& v : viewerList) {
        if (v.sent == latestSeq)
            continue;
        // A frame still on its way: this viewer skips frames until it is out.
        if (v.socket->bytesToWrite() > 0)
            continue;
        // At 15 frames a second the interval is 66 ms. Sent at 1000 and ready at 1070, a viewer is
        // served and its time set to 1066, so the next is due at 1132. After a gap of 132 ms or
        // more the beat restarts from now.
        const qint64 due = v.lastSentMs + interval - now;
        if (due > 1) {
            wait = wait < 0 ? due : qMin(wait, due);
            continue;
        }
        v.socket->sendBinaryMessage(latestJpeg);
        v.sent = latestSeq;
        // On the rate's own beat while frames keep coming, so that the camera's beat and the
        // timer's do not together take every other slot.
        v.lastSentMs = now - v.lastSentMs < 2 * interval ? v.lastSentMs + interval : now;
    }
    // One timer serves all viewers, set for the earliest due; it is restarted only to fire sooner.
    // Viewers with unsent bytes need no timer, as bytesWritten calls pump().
    if (wait >= 0 && (!pumpTimer.isActive() || pumpTimer.remainingTime() > wait))
        pumpTimer.start(int(wait));
}

void ShareServer::setScale(const ShareScale& s) {
    if (s == scale)
        return;
    scale = s;
    broadcastText(scaleJson(scale, live));
}

void ShareServer::setLive(bool on) {
    if (on == live)
        return;
    live = on;
    broadcastText(scaleJson(scale, live));
}

void ShareServer::setPointer(const SharePointer& p) {
    pointer = p;
    if (pointerTimer.isActive())
        return;  // the newest position goes when it fires
    // At 30 a second the gap is 33 ms: sent at 1000 and moved at 1010, the pointer waits 23 ms.
    const qint64 wait = pointerSentMs + 1000 / qMax(1, options.pointerPerSecond) - clock.elapsed();
    if (wait > 0)
        pointerTimer.start(int(wait));
    else
        sendPointer();
}

void ShareServer::sendPointer() {
    // A pointer that returned to its sent state before the timer fired costs no message and leaves
    // the send time alone.
    if (pointer == pointerSent)
        return;
    pointerSent = pointer;
    pointerSentMs = clock.elapsed();
    broadcastText(pointerJson(pointerSent));
}

void ShareServer::broadcastText(const QByteArray& text) {
    const QString message = QString::fromUtf8(text);
    for (const Viewer& v : std::as_const(viewerList))
        v.socket->sendTextMessage(message);
}

QByteArray ShareServer::scaleJson(const ShareScale& scale, bool live) {
    QJsonObject o;
    o.insert(QStringLiteral("objective"), scale.objective);
    o.insert(QStringLiteral("micronsPerPixel"), scale.micronsPerPixel);
    o.insert(QStringLiteral("frameWidth"), scale.frameSize.width());
    o.insert(QStringLiteral("frameHeight"), scale.frameSize.height());
    o.insert(QStringLiteral("live"), live);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Coordinates are rounded to a tenth of a pixel, 123.456 becoming 123.5. A hidden pointer, or one
// without a frame size, is sent as null.
QByteArray ShareServer::pointerJson(const SharePointer& p) {
    QJsonObject o;
    if (p.shown && p.frameSize.width() > 0 && p.frameSize.height() > 0) {
        o.insert(QStringLiteral("pointer"),
                 QJsonObject{{QStringLiteral("x"), qRound(p.at.x() * 10) / 10.0},
                             {QStringLiteral("y"), qRound(p.at.y() * 10) / 10.0},
                             {QStringLiteral("frameWidth"), p.frameSize.width()},
                             {QStringLiteral("frameHeight"), p.frameSize.height()}});
    } else {
        o.insert(QStringLiteral("pointer"), QJsonValue::Null);
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// A frame of format None gives an empty array, and pump() sends nothing for that.
QByteArray ShareServer::browserJpeg(const CompressedFrame& frame, FrameDecoder& decoder) {
    switch (frame.format()) {
        case CompressedFrame::Format::Jpeg:
            return JpegHuffman::withHuffmanTables(frame.data());
        case CompressedFrame::Format::Yuyv:
            return encodeJpeg(decoder.toImage(frame));
        case CompressedFrame::Format::Image:
            return encodeJpeg(frame.image());
        case CompressedFrame::Format::None:
            break;
    }
    return QByteArray();
}

// Works from the latest frame, which takeFrame() keeps even with no viewers. An empty result
// becomes a 503 in readRequest().
QByteArray ShareServer::snapshotPng() {
    if (latest.isNull() || !live)
        return QByteArray();
    QImage picture = decoder->toImage(latest);
    if (picture.isNull())
        return QByteArray();
    // Microns per pixel hold only for the calibrated frame size: calibrated at 1920×1080, a
    // 1280×720 picture is saved without a bar or scale text.
    if (scale.micronsPerPixel > 0 && scale.frameSize == picture.size()) {
        picture = ScaleBar::burnedIn(picture, scale.micronsPerPixel);
        ScaleBar::setScaleText(picture, scale.micronsPerPixel, scale.objective, scale.calibratedAt);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // PNG is lossless, so the quality number affects only compression effort and file size.
    if (!picture.save(&buffer, "PNG", 70))
        return QByteArray();
    return png;
}
