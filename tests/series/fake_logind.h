#pragma once

// A logind of our own on a private message bus, for the suspend inhibitor: a real dbus-daemon,
// a real method call with a descriptor passed back, and a pipe whose far end tells whether the
// caller still holds the lock.
#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QProcess>
#include <QStringList>

#include <poll.h>
#include <unistd.h>

class FakeLogind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    ~FakeLogind() override {
        for (int fd : readEnds)
            ::close(fd);
        if (daemon.state() != QProcess::NotRunning) {
            daemon.kill();
            daemon.waitForFinished();
        }
    }

    // Starts the bus and, when `serve` is set, puts the service on it. The address for
    // QDBusConnection::connectToBus, empty on failure.
    QString start(bool serve) {
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--session"), QStringLiteral("--nofork"),
                      QStringLiteral("--print-address=1")});
        if (!daemon.waitForStarted(5000) || !daemon.waitForReadyRead(5000))
            return {};
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        if (!serve)
            return address;
        QDBusConnection service =
            QDBusConnection::connectToBus(address, QStringLiteral("fake-logind-service"));
        if (!service.isConnected() ||
            !service.registerService(QStringLiteral("org.freedesktop.login1")) ||
            !service.registerObject(QStringLiteral("/org/freedesktop/login1"), this,
                                    QDBusConnection::ExportAllSlots))
            return {};
        return address;
    }

    // Locks handed out whose holder has not let go yet.
    int held() const {
        int count = 0;
        for (int fd : readEnds) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 0) == 0)
                ++count;  // no hang-up: a write end is still open somewhere
        }
        return count;
    }

    QStringList calls;

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                    const QString& mode) {
        calls << QStringList{what, who, why, mode}.join(QLatin1Char('|'));
        int ends[2];
        if (::pipe(ends) != 0)
            return {};
        readEnds << ends[0];
        QDBusUnixFileDescriptor lock(ends[1]);  // a copy of its own
        ::close(ends[1]);
        return lock;
    }

private:
    QProcess daemon;
    QString address;
    QList<int> readEnds;
};
