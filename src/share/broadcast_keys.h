#pragma once

#include <QHash>
#include <QObject>
#include <QString>

// The stream keys of the broadcast servers, one per server address, with an SRT passphrase where
// the server asks for one: in the desktop's secret store (through QtKeychain: the Secret Service
// or KWallet) and in memory for this run. Never in the settings, the journal or a log. Where no
// secret store answers (no desktop session, a test), a key lives in memory only and has to be typed
// again at the next start; storeMissing() then says so. QtKeychain's plain-text fallback stays off.
//
// Lives on the GUI thread; the store answers asynchronously.
class BroadcastKeys : public QObject {
    Q_OBJECT
public:
    // The service name the keys are filed under in the secret store.
    static constexpr const char* service = "BravikLabTessa";

    explicit BroadcastKeys(QObject* parent = nullptr);

    // The key of `server` known in this run; empty when none is.
    QString known(const QString& server) const { return memory.value(server).key; }
    // The same for the passphrase.
    QString knownPassphrase(const QString& server) const { return memory.value(server).passphrase; }
    // Asks the store for the key of `server`; answered by fetched(), at once when it is known.
    void fetch(const QString& server);
    // Keeps the key and the passphrase in memory and, where there is one, in the store.
    void keep(const QString& server, const QString& key, const QString& passphrase = QString());
    // A secret store did not answer (or refused): keys are kept for this run only.
    bool storeMissing() const { return missing; }
    // What the user is told about where the key is kept.
    QString storageText() const;

    // What one entry of the store holds. Public for its test.
    struct Secret {
        QString key;
        QString passphrase;
        bool operator==(const Secret& other) const {
            return key == other.key && passphrase == other.passphrase;
        }
    };
    // The entry's text: a key alone as it is, as entries always were; with a passphrase, both.
    static QString packed(const Secret& secret);
    static Secret unpacked(const QString& text);

    // Test seam: no secret store is asked at all, as on a machine without one.
    void setStoreUsed(bool used) { storeUsed = used; }

signals:
    // The key and passphrase of `server`; empty when neither memory nor the store holds one.
    void fetched(const QString& server, const QString& key, const QString& passphrase);
    void storeChanged();

private:
    void storeFailed(const QString& why);

    QHash<QString, Secret> memory;
    bool missing = false;
    bool answered = false;  // the store has answered a job
    bool storeUsed = true;
};
