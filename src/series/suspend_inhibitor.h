#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

// Asks the desktop not to suspend while long work runs: logind's inhibitor lock, taken over the
// system bus and held as long as the descriptor logind hands back stays open.
class SuspendInhibitor : public QObject {
    Q_OBJECT
public:
    explicit SuspendInhibitor(QObject* parent = nullptr);
    ~SuspendInhibitor() override;

    // Test seam: the bus on which logind is asked (the system bus unless set).
    void setBus(const QDBusConnection& bus);

    // Asks for the lock, asynchronously: acquired() or unavailable() follows. `why` is shown by
    // the desktop to a user who tries to suspend.
    void acquire(const QString& why);
    // Gives the lock back (or forgets a request still under way).
    void release();
    bool isHeld() const { return lock.isValid(); }

signals:
    void acquired();
    // No lock: no system bus, no logind, or logind refused; the reason in English, for the
    // developer log.
    void unavailable(const QString& reason);

private:
    QDBusConnection bus;
    QDBusUnixFileDescriptor lock;
    quint64 request = 0;  // a reply to an older request is dropped
    bool wanted = false;
};
