/*
 * Runs a small HTTP server on the loopback interface that records what clients send and gives each
 * a preset reply. Bytes pile up per connection until the headers and the declared body are in; the
 * request is then recorded and either answered at once or, while holding, parked until release().
 * Replies are built from the shared status, body and extra headers at the moment of sending, so a
 * parked request gets whatever is set when it is released. A separate parser splits a multipart
 * body into parts so that uploads can be checked.
 */
#include "search/loopback_http_server.h"

#include <QRegularExpression>

#include <utility>

namespace {

QMap<QByteArray, QByteArray> parseHeaders(const QList<QByteArray>& lines) {
    QMap<QByteArray, QByteArray> headers;
    for (const QByteArray& line : lines) {
        const int colon = line.indexOf(':');
        if (colon > 0) {
            headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
        }
    }
    return headers;
}

QByteArray reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 302:
            return "Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer(QObject* parent) : QObject(parent) {
    connect(&server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            auto* connection = new Connection;
            connection->socket = socket;
            connections << connection;
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                ++closed;
                socket->deleteLater();
            });
        }
    });
    // Port 0 lets the system pick a free port, so origin() is only meaningful after this call.
    server.listen(QHostAddress::LocalHost, 0);
}

QByteArray LoopbackHttpServer::origin() const {
    return "http://127.0.0.1:" + QByteArray::number(port());
}

// The reply stays in force for later requests too. This ends holding, but sockets already parked
// still wait for release().
void LoopbackHttpServer::answer(int status, const QByteArray& body,
                                const QByteArray& extraHeaders) {
    this->status = status;
    this->body = body;
    this->extraHeaders = extraHeaders;
    holding = false;
}

void LoopbackHttpServer::release() {
    holding = false;
    // A socket deleted after its client hung up leaves a null pointer here, which the loop skips.
    const QList<QPointer<QTcpSocket>> sockets = waiting;
    waiting.clear();
    for (const QPointer<QTcpSocket>& socket : sockets) {
        if (socket) {
            respond(socket);
        }
    }
}

void LoopbackHttpServer::readFrom(QTcpSocket* socket) {
    Connection* connection = nullptr;
    for (Connection* candidate : std::as_const(connections)) {
        if (candidate->socket == socket) {
            connection = candidate;
        }
    }
    // One request per connection: anything after the recorded one is drained and dropped.
    if (!connection || connection->answered) {
        socket->readAll();
        return;
    }
    connection->data += socket->readAll();
    const int headerEnd = connection->data.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        return;
    }
    QList<QByteArray> lines = connection->data.left(headerEnd).split('\n');
    for (QByteArray& line : lines) {
        // Splitting on '\n' leaves a '\r' at the end of each line.
        line = line.trimmed();
    }
    const QList<QByteArray> requestLine = lines.takeFirst().split(' ');
    Request request;
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    request.headers = parseHeaders(lines);
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    // With the blank line found at 100 and a length of 50, 154 bytes are needed; until then the
    // next readyRead tries again. A missing length counts as 0.
    if (connection->data.size() - (headerEnd + 4) < length) {
        return;
    }
    request.body = connection->data.mid(headerEnd + 4, length);
    connection->answered = true;
    received << request;
    if (holding) {
        waiting << socket;
    } else {
        respond(socket);
    }
    emit requestReceived();
}

void LoopbackHttpServer::respond(QTcpSocket* socket) {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) + "\r\n";
    // The last "\r\n" ends the head, so each extra header must bring its own line ending.
    head += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
            "\r\nConnection: close\r\n" + extraHeaders + "\r\n";
    socket->write(head + body);
    // Closes only after the pending bytes are written.
    socket->disconnectFromHost();
}

QList<MultipartPart> multipartParts(const QByteArray& contentType, const QByteArray& body) {
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("boundary=\"?([^\";]+)\"?"))
            .match(QString::fromLatin1(contentType));
    QList<MultipartPart> parts;
    if (!match.hasMatch()) {
        return parts;
    }
    const QByteArray delimiter = "--" + match.captured(1).toLatin1();
    qsizetype position = body.indexOf(delimiter);
    while (position >= 0) {
        position += delimiter.size();
        // "--" right after a delimiter marks the end of the body.
        if (body.mid(position, 2) == "--") {
            break;
        }
        position += 2;  // CRLF after the delimiter
        // Including the CRLF in the search keeps it out of the part's body.
        const qsizetype next = body.indexOf("\r\n" + delimiter, position);
        if (next < 0) {
            break;
        }
        const QByteArray raw = body.mid(position, next - position);
        const qsizetype headerEnd = raw.indexOf("\r\n\r\n");
        MultipartPart part;
        QList<QByteArray> lines = raw.left(headerEnd).split('\n');
        for (QByteArray& line : lines) {
            line = line.trimmed();
        }
        part.headers = parseHeaders(lines);
        part.body = raw.mid(headerEnd + 4);
        const QByteArray disposition = part.headers.value("content-disposition");
        // The anchor to the start or a semicolon stops this from matching inside filename="...".
        const QRegularExpressionMatch name =
            QRegularExpression(QStringLiteral("(?:^|;)\\s*name=\"([^\"]*)\""))
                .match(QString::fromLatin1(disposition));
        const QRegularExpressionMatch file =
            QRegularExpression(QStringLiteral("filename=\"([^\"]*)\""))
                .match(QString::fromLatin1(disposition));
        part.name = name.captured(1).toLatin1();
        part.fileName = file.captured(1).toLatin1();
        parts << part;
        // Skips the CRLF so the next pass starts on the delimiter itself.
        position = next + 2;
    }
    return parts;
}
