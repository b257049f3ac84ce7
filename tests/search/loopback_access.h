#pragma once

#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>

// Sends every request to the loopback server instead of the host it names, and remembers the
// address the program asked for.
class LoopbackAccess : public QNetworkAccessManager {
public:
    explicit LoopbackAccess(quint16 port, QObject* parent = nullptr)
        : QNetworkAccessManager(parent), port(port) {}

    QList<QUrl> asked;

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request,
                                 QIODevice* data) override {
        asked << request.url();
        QUrl local = request.url();
        local.setScheme(QStringLiteral("http"));
        local.setHost(QStringLiteral("127.0.0.1"));
        local.setPort(port);
        QNetworkRequest redirected(request);
        redirected.setUrl(local);
        return QNetworkAccessManager::createRequest(operation, redirected, data);
    }

private:
    quint16 port;
};
