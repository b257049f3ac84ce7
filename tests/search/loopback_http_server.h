#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

// A small HTTP/1.1 server on 127.0.0.1 for the tests: it records every request and answers each
// with the reply set beforehand, or holds it until the test releases it.
class LoopbackHttpServer : public QObject {
    Q_OBJECT

public:
    struct Request {
        QByteArray method;
        QByteArray target;                     // path and query as sent
        QMap<QByteArray, QByteArray> headers;  // names in lower case
        QByteArray body;
    };

    explicit LoopbackHttpServer(QObject* parent = nullptr);
    ~LoopbackHttpServer() override { qDeleteAll(connections); }

    quint16 port() const { return server.serverPort(); }
    QByteArray origin() const;

    // The answer to the coming requests; a held one is sent only by release().
    void answer(int status, const QByteArray& body, const QByteArray& extraHeaders = {});
    void hold() { holding = true; }
    void release();

    const QList<Request>& requests() const { return received; }
    // Connections whose client has gone away.
    int closedConnections() const { return closed; }

signals:
    void requestReceived();

private:
    struct Connection {
        QPointer<QTcpSocket> socket;
        QByteArray data;
        bool answered = false;
    };

    void readFrom(QTcpSocket* socket);
    void respond(QTcpSocket* socket);

    QTcpServer server;
    QList<Connection*> connections;
    QList<QPointer<QTcpSocket>> waiting;
    QList<Request> received;
    int status = 200;
    QByteArray body;
    QByteArray extraHeaders;
    bool holding = false;
    int closed = 0;
};

struct MultipartPart {
    QMap<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray name;
    QByteArray fileName;
    QByteArray body;
};

// The parts of a multipart/form-data body, split at the boundary named in its content type.
QList<MultipartPart> multipartParts(const QByteArray& contentType, const QByteArray& body);
