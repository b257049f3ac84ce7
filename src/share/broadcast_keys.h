#pragma once

#include <QHash>
#include <QObject>
#include <QString>

// The stream keys of the broadcast servers, one per server address: in the desktop's secret
// store (through QtKeychain: the Secret Service or KWallet) and in memory for this run. Never in
// the settings, the journal or a log. Where no secret store answers (no desktop session, a
// test), a key lives in memory only and has to be typed again at the next start; storeMissing()
// then says so. QtKeychain's plain-text fallback stays off.
//
// Lives on the GUI thread; the store answers asynchronously.
class BroadcastKeys : public QObject {
    Q_OBJECT
public:
    // The service name the keys are filed under in the secret store.
    static constexpr const char* service = "BravikLabTessa";

    explicit BroadcastKeys(QObject* parent = nullptr);

    // The key of `server` known in this run; empty when none is.
    QString known(const QString& server) const { return memory.value(server); }
    // Asks the store for the key of `server`; answered by fetched(), at once when it is known.
    void fetch(const QString& server);
    // Keeps the key in memory and, where there is one, in the store.
    void keep(const QString& server, const QString& key);
    // A secret store did not answer (or refused): keys are kept for this run only.
    bool storeMissing() const { return missing; }
    // What the user is told about where the key is kept.
    QString storageText() const;

    // Test seam: no secret store is asked at all, as on a machine without one.
    void setStoreUsed(bool used) { storeUsed = used; }

signals:
    // The key of `server`; empty when neither memory nor the store holds one.
    void fetched(const QString& server, const QString& key);
    void storeChanged();

private:
    void storeFailed(const QString& why);

    QHash<QString, QString> memory;
    bool missing = false;
    bool answered = false;  // the store has answered a job
    bool storeUsed = true;
};
