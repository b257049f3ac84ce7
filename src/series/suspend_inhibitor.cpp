/*
 * Holds logind's sleep and idle lock by keeping open the descriptor that answers an asynchronous
 * D-Bus call. acquire() numbers the request and sends it; the reply handler stores the descriptor
 * if that number is still current. release() drops the descriptor and advances the number, so a
 * late reply is ignored.
 */
#include "series/suspend_inhibitor.h"

#include "series/series_log.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kInterface = QStringLiteral("org.freedesktop.login1.Manager");

}  // namespace

SuspendInhibitor::SuspendInhibitor(QObject* parent)
    : QObject(parent), bus(QDBusConnection::systemBus()) {}

SuspendInhibitor::~SuspendInhibitor() {
    release();
}

void SuspendInhibitor::setBus(const QDBusConnection& other) {
    bus = other;
}

void SuspendInhibitor::acquire(const QString& why) {
    if (wanted)
        return;
    wanted = true;
    // The number tells apart requests that wanted alone cannot: acquire, release, acquire gives 1,
    // 2, 3, and the reply to 1 arrives while wanted is true again.
    const quint64 asked = ++request;
    if (!bus.isConnected()) {
        const QString reason = QStringLiteral("no system bus: %1").arg(bus.lastError().message());
        qCWarning(lcSeries).noquote() << "suspend not inhibited," << reason;
        // Said from the event loop, as an answer from the bus would be.
        QMetaObject::invokeMethod(
            this,
            [this, asked, reason] {
                if (asked == request && wanted)
                    emit unavailable(reason);
            },
            Qt::QueuedConnection);
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:idle") << QStringLiteral("Бравик Duz — Тесса") << why
         << QStringLiteral("block");
    // The call gives up after 10000 ms and then finishes with an error, so a silent logind also
    // ends in unavailable().
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 10000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, asked](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
                if (asked != request || !wanted)
                    return;  // released meanwhile: the descriptor closes with the reply
                if (reply.isError() || !reply.value().isValid()) {
                    const QString reason = reply.isError()
                                               ? QStringLiteral("%1: %2").arg(
                                                     reply.error().name(), reply.error().message())
                                               : QStringLiteral("logind returned no descriptor");
                    qCWarning(lcSeries).noquote() << "suspend not inhibited," << reason;
                    emit unavailable(reason);
                    // wanted stays true after a failure, so a further acquire() does nothing until
                    // release() has been called.
                    return;
                }
                lock = reply.value();
                qCInfo(lcSeries) << "suspend and idle inhibited through logind";
                emit acquired();
            });
}

void SuspendInhibitor::release() {
    wanted = false;
    // Advanced even when no lock is held, which is what cancels a request still under way.
    ++request;
    if (lock.isValid()) {
        lock = QDBusUnixFileDescriptor();
        qCInfo(lcSeries) << "suspend inhibitor released";
    }
}
