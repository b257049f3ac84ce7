/*
 * Runs a ShareServer on a worker thread and keeps a copy of its port, code and viewer count here,
 * so getters need not ask the other thread. Starting and stopping block until the worker has done
 * its part, while scale, live and pointer changes are queued to it. A null server pointer means
 * not sharing, and the methods below test it before they touch the worker.
 */
#include "share/share_service.h"

#include "share/share_addresses.h"

#include <utility>

ShareService::ShareService(QObject* parent) : QObject(parent) {}

ShareService::~ShareService() {
    stop();
}

bool ShareService::start(quint16 port, QString* error) {
    stop();
    requestedPort = port;
    worker = std::make_unique<QThread>();
    worker->setObjectName(QStringLiteral("share"));
    // Created without a parent, since Qt refuses to move a QObject that has one. The saved
    // settings are applied by plain calls while no other thread can reach the object.
    auto* created = new ShareServer(serverOptions);
    created->setScale(scale);
    created->setLive(live);
    created->moveToThread(worker.get());
    worker->start();
    bool ok = false;
    QThread* home = QObject::thread();
    // Blocking keeps the locals captured by reference alive, and it needs the worker's event loop,
    // so the thread is started first.
    QMetaObject::invokeMethod(
        created,
        [&] {
            ok = created->start(port, error);
            listeningPort = created->port();
            accessCode = created->code();
            // Only the thread an object lives on may push it elsewhere, so a failed server is sent
            // home from here, before the worker ends.
            if (!ok)
                created->moveToThread(home);
        },
        Qt::BlockingQueuedConnection);
    if (!ok) {
        worker->quit();
        worker->wait();
        worker.reset();
        delete created;
        return false;
    }
    server = created;
    connect(server, &ShareServer::viewersChanged, this, [this](int n) {
        // A count queued before stop() may still arrive after it; the null server drops it.
        if (!server || n == viewerCount)
            return;
        viewerCount = n;
        emit viewersChanged(n);
    });
    emit runningChanged(true);
    return true;
}

void ShareService::stop() {
    if (!server)
        return;
    ShareServer* running = server;
    server = nullptr;
    disconnect(running, nullptr, this, nullptr);
    QThread* home = QObject::thread();
    QMetaObject::invokeMethod(
        running,
        [running, home] {
            running->stop();
            running->moveToThread(home);
        },
        Qt::BlockingQueuedConnection);
    // The thread must have finished before its QThread is destroyed; the server, already moved
    // home, is deleted after that.
    worker->quit();
    worker->wait();
    worker.reset();
    delete running;
    listeningPort = 0;
    accessCode.clear();
    pointerShown = false;
    // The state is all reset before the first signal, so a slot that reads it back sees the
    // stopped values.
    const bool wasPointing = std::exchange(pointing, false);
    const bool hadViewers = viewerCount != 0;
    viewerCount = 0;
    if (hadViewers)
        emit viewersChanged(0);
    emit runningChanged(false);
    if (wasPointing)
        emit pointerModeChanged(false);
}

QList<QHostAddress> ShareService::addresses() const {
    return ShareAddresses::choose(ShareAddresses::machineCandidates());
}

QString ShareService::pageUrl() const {
    const QList<QHostAddress> list = addresses();
    return pageUrl(list.isEmpty() ? QHostAddress(QHostAddress::LocalHost) : list.first());
}

QString ShareService::pageUrl(const QHostAddress& host) const {
    return QStringLiteral("http://%1:%2/?code=%3")
        .arg(ShareAddresses::urlHost(host))
        .arg(listeningPort)
        .arg(QString::fromLatin1(accessCode));
}

void ShareService::offer(const CompressedFrame& frame) {
    streamOut.offer(frame);
    // Called directly on the caller's thread, unlike the queued setters below.
    if (server)
        server->offer(frame);
}

void ShareService::setScale(const ShareScale& s) {
    scale = s;
    // The lambda holds its own copy of the pointer because stop() clears the member; the stored
    // scale also serves the next start().
    if (server)
        QMetaObject::invokeMethod(server, [srv = server, s] { srv->setScale(s); });
}

void ShareService::setLive(bool on) {
    live = on;
    if (server)
        QMetaObject::invokeMethod(server, [srv = server, on] { srv->setLive(on); });
}

void ShareService::setPointerMode(bool on) {
    if (on && !server)
        on = false;
    // Ends the echo between this mode and a button that mirrors it.
    if (on == pointing)
        return;
    pointing = on;
    if (!on)
        hidePointer();
    emit pointerModeChanged(on);
}

void ShareService::pointAt(const QPointF& framePoint, const QSize& frameSize) {
    if (!pointing)
        return;
    pointerShown = true;
    sendPointer({true, framePoint, frameSize});
}

void ShareService::hidePointer() {
    if (!pointerShown)
        return;
    pointerShown = false;
    sendPointer(SharePointer());
}

void ShareService::sendPointer(const SharePointer& pointer) {
    if (server)
        QMetaObject::invokeMethod(server, [srv = server, pointer] { srv->setPointer(pointer); });
}
