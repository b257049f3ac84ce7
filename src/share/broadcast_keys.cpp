#include "share/broadcast_keys.h"

#include <QLoggingCategory>

#include <qt6keychain/keychain.h>

namespace {

Q_LOGGING_CATEGORY(lcBroadcastKeys, "tessa.broadcast.keys")

QString entryName(const QString& server) {
    return QStringLiteral("broadcast-key ") + server;
}

}  // namespace

BroadcastKeys::BroadcastKeys(QObject* parent) : QObject(parent) {}

QString BroadcastKeys::storageText() const {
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
    if (!missing) {
        missing = true;
        emit storeChanged();
    }
}

void BroadcastKeys::fetch(const QString& server) {
    if (memory.contains(server) || !storeUsed || missing) {
        if (!storeUsed)
            storeFailed(QStringLiteral("not used"));
        const QString key = memory.value(server);
        QMetaObject::invokeMethod(
            this, [this, server, key] { emit fetched(server, key); }, Qt::QueuedConnection);
        return;
    }
    auto* job = new QKeychain::ReadPasswordJob(QLatin1String(service), this);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(entryName(server));
    connect(job, &QKeychain::Job::finished, this, [this, server](QKeychain::Job* done) {
        auto* read = static_cast<QKeychain::ReadPasswordJob*>(done);
        QString key;
        if (read->error() == QKeychain::NoError || read->error() == QKeychain::EntryNotFound)
            answered = true;
        if (read->error() == QKeychain::NoError) {
            key = read->textData();
            if (!key.isEmpty())
                memory.insert(server, key);
        } else if (read->error() != QKeychain::EntryNotFound) {
            storeFailed(read->errorString());
        }
        // A key typed meanwhile wins over the stored one.
        emit fetched(server, memory.value(server, key));
    });
    job->start();
}

void BroadcastKeys::keep(const QString& server, const QString& key) {
    if (memory.value(server) == key && memory.contains(server))
        return;
    memory.insert(server, key);
    if (!storeUsed) {
        storeFailed(QStringLiteral("not used"));
        return;
    }
    QKeychain::Job* job = nullptr;
    if (key.isEmpty()) {
        job = new QKeychain::DeletePasswordJob(QLatin1String(service), this);
    } else {
        auto* write = new QKeychain::WritePasswordJob(QLatin1String(service), this);
        write->setTextData(key);
        job = write;
    }
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(entryName(server));
    connect(job, &QKeychain::Job::finished, this, [this](QKeychain::Job* done) {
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
