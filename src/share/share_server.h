#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QPointF>
#include <QPointer>
#include <QSize>
#include <QTcpServer>
#include <QTimer>

#include <atomic>
#include <memory>

#include "capture/compressed_frame.h"

class FrameDecoder;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

// The scale of the shared frames, as the page draws its bar from it.
struct ShareScale {
    int objective = 0;           // 0: no objective chosen
    double micronsPerPixel = 0;  // 0: not calibrated
    QSize frameSize;             // the frame size the calibration is for
    QString calibratedAt;
    bool operator==(const ShareScale& o) const {
        return objective == o.objective && micronsPerPixel == o.micronsPerPixel &&
               frameSize == o.frameSize && calibratedAt == o.calibratedAt;
    }
};

// The teacher's pointer over the live image, in the camera frame's pixels, so that the page
// places it right at any size and zoom of its own.
struct SharePointer {
    bool shown = false;
    QPointF at;
    QSize frameSize;
    bool operator==(const SharePointer& o) const {
        return shown == o.shown && (!shown || (at == o.at && frameSize == o.frameSize));
    }
};

// The classroom server: the page, the live frames as WebSocket binary messages, the scale as
// JSON and a snapshot as PNG, to whoever has the access code. The limits are enforced here,
// before any request reaches a handler: Qt's WebSocket server only ever sees a connection whose
// request head is complete, within its size limits, for the stream, with the code.
//
// Lives on one thread (the service's own); offer() alone may be called from any thread. Every
// request but the stream is answered and the connection closed, so each connection carries at
// most one request.
class ShareServer : public QTcpServer {
    Q_OBJECT
public:
    struct Options {
        QHostAddress address = QHostAddress::Any;
        int maxViewers = 60;
        int framesPerSecond = 15;
        int idleMs = 10000;  // to send a complete request head
        int connectionsPerAddress = 12;
        int maxRequestLine = 2048;
        int maxHeadBytes = 8192;        // request line and headers
        int snapshotIntervalMs = 1000;  // per address
        int portsToTry = 20;            // from the wanted port upwards
        int pointerPerSecond = 30;      // pointer updates at most, the newest one kept
    };

    explicit ShareServer(const Options& options, QObject* parent = nullptr);
    ~ShareServer() override;

    // Listens on the first free port from `port` on, with a new access code; false with a
    // Russian message when none is free.
    bool start(quint16 port, QString* error);
    // Closes every connection and stops listening; the viewers are told first.
    void stop();
    bool running() const { return isListening(); }
    quint16 port() const { return serverPort(); }
    QByteArray code() const { return accessCode; }
    int viewers() const { return int(viewerList.size()); }
    // Connections open of any kind: viewers and requests still being read or answered.
    int connections();

    // The newest frame; any thread. Only the newest waiting frame is kept.
    void offer(const CompressedFrame& frame);
    void setScale(const ShareScale& scale);
    // Whether the picture is there at all: false when the camera stopped.
    void setLive(bool live);
    // Where the teacher points; a pointer hidden takes the marker off the pages.
    void setPointer(const SharePointer& pointer);

    // The frame as it goes to the browsers: the camera's JPEG with its Huffman tables, or
    // another format encoded once.
    static QByteArray browserJpeg(const CompressedFrame& frame, FrameDecoder& decoder);
    static QByteArray scaleJson(const ShareScale& scale, bool live);
    static QByteArray pointerJson(const SharePointer& pointer);

signals:
    void viewersChanged(int viewers);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct Viewer {
        QWebSocket* socket = nullptr;
        QByteArray peer;
        quint16 peerPort = 0;
        quint64 sent = 0;  // sequence number of the last frame sent
        qint64 lastSentMs = -1000000;
    };
    void readRequest(QTcpSocket* socket);
    void answer(QTcpSocket* socket, int status, const QByteArray& type, const QByteArray& body,
                const QList<QPair<QByteArray, QByteArray>>& headers = {});
    void answerError(QTcpSocket* socket, int status);
    void acceptViewer();
    void dropViewer(QWebSocket* socket);
    void takeFrame();
    void pump();
    QByteArray snapshotPng();
    void broadcastText(const QByteArray& text);
    void sendPointer();

    Options options;
    QByteArray accessCode;
    int fromAddress(const QByteArray& peer);

    // The connections this server owns (being read or answered), with their addresses.
    QHash<QTcpSocket*, QByteArray> peers;
    // Handed to the WebSocket server and not yet a viewer: that server owns them now.
    struct Handshake {
        QPointer<QTcpSocket> socket;
        QByteArray peer;
        quint16 peerPort = 0;
    };
    QList<Handshake> handshaking;
    QHash<QTcpSocket*, QTimer*> reading;     // connections whose request head is awaited
    QHash<QByteArray, qint64> lastSnapshot;  // by address
    QTimer pumpTimer;  // a child, so that it moves to the server's thread with it
    QWebSocketServer* webSockets = nullptr;
    QList<Viewer> viewerList;
    QElapsedTimer clock;

    QMutex mailboxLock;
    CompressedFrame mailbox;
    std::atomic<bool> wakePending{false};

    CompressedFrame latest;
    QByteArray latestJpeg;
    quint64 latestSeq = 0;
    ShareScale scale;
    bool live = true;
    std::unique_ptr<FrameDecoder> decoder;

    SharePointer pointer;      // the newest position
    SharePointer pointerSent;  // the one the viewers have
    qint64 pointerSentMs = -1000000;
    QTimer pointerTimer;  // a child, as pumpTimer
};
