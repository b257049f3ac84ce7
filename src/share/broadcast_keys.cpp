/*
 * Keeps each server's key and passphrase in a hash and mirrors them in the system's secret store
 * through QtKeychain jobs. keep() fills the hash first and then starts a write or a delete;
 * fetch() answers from the hash or starts a read. The jobs end later, in handlers that set
 * `missing` and `answered`; storageText() turns these two flags into words, and storeChanged() or
 * fetched() tells listeners to read them again.
 */
#include "share/broadcast_keys.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

#include <qt6keychain/keychain.h>

namespace {

Q_LOGGING_CATEGORY(lcBroadcastKeys, "tessa.broadcast.keys")

QString entryName(const QString& server) {
    // Reading, writing and deleting all go through this name; with another prefix, entries stored
    // earlier would no longer be found.
    return QStringLiteral("broadcast-key ") + server;
}

}  // namespace

BroadcastKeys::BroadcastKeys(QObject* parent) : QObject(parent) {}

QString BroadcastKeys::packed(const Secret& secret) {
    // Key "abc" alone is stored as abc; with passphrase "xyz" it becomes
    // {"key":"abc","passphrase":"xyz"}.
    if (secret.passphrase.isEmpty())
        return secret.key;
    const QJsonObject both{{QStringLiteral("key"), secret.key},
                           {QStringLiteral("passphrase"), secret.passphrase}};
    return QString::fromUtf8(QJsonDocument(both).toJson(QJsonDocument::Compact));
}

BroadcastKeys::Secret BroadcastKeys::unpacked(const QString& text) {
    // Anything but that object is a key on its own, as every entry was before passphrases.
    const QJsonObject both = QJsonDocument::fromJson(text.toUtf8()).object();
    // Text that is not JSON parses to an empty object and fails the size test. Requiring exactly
    // these two strings also keeps a key that happens to be some other JSON whole.
    if (both.size() != 2 || !both.value(QStringLiteral("key")).isString() ||
        !both.value(QStringLiteral("passphrase")).isString())
        return Secret{text, QString()};
    return Secret{both.value(QStringLiteral("key")).toString(),
                  both.value(QStringLiteral("passphrase")).toString()};
}

QString BroadcastKeys::storageText() const {
    // Tested first because `answered` stays true when a store that once answered fails later.
    if (missing)
        return QStringLiteral(
            "Хранилище паролей не найдено: ключ трансляции хранится только в памяти до закрытия "
            "программы. При следующем запуске введите его снова.");
    if (answered)
        return QStringLiteral("Ключ трансляции хранится в хранилище паролей системы.");
    return QStringLiteral(
        "Ключ трансляции хранится в хранилище паролей системы, если оно есть; в файл настроек он "
        "не записывается.");
}

void BroadcastKeys::storeFailed(const QString& why) {
    // The reason names no key: QtKeychain reports the store's own words.
    qCInfo(lcBroadcastKeys).noquote() << "no secret store for the broadcast key:" << why;
    // Repeated failures are logged, but only the first one changes what storageText() says.
    if (!missing) {
        missing = true;
        emit storeChanged();
    }
}

void BroadcastKeys::fetch(const QString& server) {
    // An entry in memory counts even if its secret is empty, so a key cleared in this run is not
    // read back. Once the store is missing, fetch() stops asking; keep() still tries and can clear
    // the flag.
    if (memory.contains(server) || !storeUsed || missing) {
        if (!storeUsed)
            storeFailed(QStringLiteral("not used"));
        const Secret secret = memory.value(server);
        // Queued, so that fetched() comes after fetch() has returned, just as it does when the
        // store answers.
        QMetaObject::invokeMethod(
            this, [this, server, secret] { emit fetched(server, secret.key, secret.passphrase); },
            Qt::QueuedConnection);
        return;
    }
    auto* job = new QKeychain::ReadPasswordJob(QLatin1String(service), this);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(entryName(server));
    connect(job, &QKeychain::Job::finished, this, [this, server](QKeychain::Job* done) {
        auto* read = static_cast<QKeychain::ReadPasswordJob*>(done);
        Secret secret;
        // "Not found" is an answer too: the store works and merely has no such entry.
        if (read->error() == QKeychain::NoError || read->error() == QKeychain::EntryNotFound)
            answered = true;
        if (read->error() == QKeychain::NoError) {
            secret = unpacked(read->textData());
            // An empty result is not remembered, so the next fetch() asks the store again.
            if (!memory.contains(server) && !(secret == Secret()))
                memory.insert(server, secret);
        } else if (read->error() != QKeychain::EntryNotFound) {
            storeFailed(read->errorString());
        }
        // A key typed meanwhile wins over the stored one.
        secret = memory.value(server, secret);
        emit fetched(server, secret.key, secret.passphrase);
    });
    job->start();
}

void BroadcastKeys::keep(const QString& server, const QString& key, const QString& passphrase) {
    const Secret secret{key, passphrase};
    // An unchanged pair, such as one just fetched, starts no job.
    if (memory.contains(server) && memory.value(server) == secret)
        return;
    memory.insert(server, secret);
    if (!storeUsed) {
        storeFailed(QStringLiteral("not used"));
        return;
    }
    QKeychain::Job* job = nullptr;
    // Clearing both values removes the entry instead of storing an empty one.
    if (secret == Secret()) {
        job = new QKeychain::DeletePasswordJob(QLatin1String(service), this);
    } else {
        auto* write = new QKeychain::WritePasswordJob(QLatin1String(service), this);
        write->setTextData(packed(secret));
        job = write;
    }
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(entryName(server));
    connect(job, &QKeychain::Job::finished, this, [this](QKeychain::Job* done) {
        // For a delete, a missing entry is as good as success.
        if (done->error() == QKeychain::NoError || done->error() == QKeychain::EntryNotFound) {
            if (missing || !answered) {
                missing = false;
                answered = true;
                emit storeChanged();
            }
        } else {
            storeFailed(done->errorString());
        }
    });
    job->start();
}
