#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QThread>

#include <memory>

#include "share/broadcast.h"
#include "share/share_server.h"

// Sharing the live image with a class: the server on a thread of its own, started only when the
// teacher asks and stopped at the latest when the program closes. Lives on the GUI thread;
// the frames go in as they come and the GUI thread never waits for a viewer.
class ShareService : public QObject {
    Q_OBJECT
public:
    explicit ShareService(QObject* parent = nullptr);
    ~ShareService() override;

    // For the next start (the tests' low limits).
    void setOptions(const ShareServer::Options& options) { serverOptions = options; }

    // Listens from `port` on (the next free one when it is taken); false with a Russian message.
    bool start(quint16 port, QString* error);
    // Ends every connection; safe at any time.
    void stop();
    bool isRunning() const { return server != nullptr; }
    quint16 port() const { return listeningPort; }
    // The port asked for at the latest start.
    quint16 wantedPort() const { return requestedPort; }
    QByteArray code() const { return accessCode; }
    int viewers() const { return viewerCount; }
    // The broadcast through a streaming server, which runs with or without the class's page.
    Broadcast& broadcast() { return streamOut; }
    // The machine's addresses a pupil can reach, best first.
    QList<QHostAddress> addresses() const;
    // The page's address with the code, on the best address (loopback when there is none).
    QString pageUrl() const;
    QString pageUrl(const QHostAddress& host) const;

    // The GUI thread; dropped while neither sharing nor broadcasting.
    void offer(const CompressedFrame& frame);
    void setScale(const ShareScale& scale);
    void setLive(bool live);

    // «Указка»: while on, where the teacher points on the live image reaches the pages. Off at
    // every start of sharing; turning it off takes the marker away.
    void setPointerMode(bool on);
    bool pointerMode() const { return pointing; }
    // In the camera frame's pixels (of a frame of `frameSize`); dropped unless the mode is on.
    void pointAt(const QPointF& framePoint, const QSize& frameSize);
    void hidePointer();

signals:
    void runningChanged(bool running);
    void viewersChanged(int viewers);
    void pointerModeChanged(bool on);

private:
    ShareServer::Options serverOptions;
    Broadcast streamOut;
    std::unique_ptr<QThread> worker;
    ShareServer* server = nullptr;  // lives on `worker` while sharing
    quint16 listeningPort = 0;
    quint16 requestedPort = 0;
    QByteArray accessCode;
    int viewerCount = 0;
    ShareScale scale;
    bool live = true;
    bool pointing = false;
    bool pointerShown = false;
    void sendPointer(const SharePointer& pointer);
};
