#pragma once

#include "search/search_services.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <functional>

class Capture;
class QNetworkAccessManager;
class QNetworkReply;

// Hands the current microscope frame to an internet reverse-image search. Yandex gets the
// upload from us and answers with the address of its result page; Google gets it from the
// user's browser through a short-lived local page that posts the frame by itself.
class ImageSearch : public QObject {
    Q_OBJECT

public:
    enum class Engine { Yandex = 0, Google = 1 };

    // Searches the current frame of the capture session, which must outlive this object. The
    // network manager is the caller's when given, otherwise our own child.
    explicit ImageSearch(Capture& capture, QObject* parent = nullptr,
                         QNetworkAccessManager* network = nullptr);
    ~ImageSearch() override;

    bool start(Engine engine);
    void cancel();
    bool google(const QByteArray& png);
    bool isBusy() const { return !reply.isNull(); }

    static QByteArray encodeImage(const QImage& image);
    static QUrl yandexResult(const QByteArray& answer,
                             const QUrl& service = SearchServices().yandex);

    void setServices(const SearchServices& services) { this->services = services; }
    const SearchServices& serviceAddresses() const { return services; }

    // Replaces encodeImage for the searches that follow (a test gives one that fails); null
    // restores it.
    void setImageEncoder(std::function<QByteArray(const QImage&)> encoder);

    // Milliseconds of a monotonic clock; the deadline and the page lifetime are measured on it.
    void setClock(std::function<qint64()> clock);
    // Acts at once, as the timers would, on a passed deadline and on pages whose time is up.
    void checkTimers();

    static constexpr int kDeadlineMs = 30000;
    static constexpr int kTransferTimeoutMs = kDeadlineMs + 10000;
    static constexpr qint64 kPageLifetimeMs = 120000;
    static constexpr qint64 kStalePageSeconds = 3600;
    static constexpr qint64 kAnswerLimit = 2097152;

signals:
    void busyChanged(bool busy);
    void message(const QString& text, bool error);
    void browserRequested(const QUrl& url);

private:
    void removeStalePages();
    void sendYandex(const QByteArray& png);
    void readAnswer(QNetworkReply* source);
    void finishAnswer(QNetworkReply* source);
    void checkDeadline();
    void expirePages();
    void armPageTimer(const QString& path, qint64 delayMs);

    Capture& capture;
    QNetworkAccessManager* network = nullptr;
    QPointer<QNetworkReply> reply;
    QTimer deadline;
    QStringList pages;
    QList<qint64> pageWritten;
    SearchServices services;
    std::function<qint64()> clock;
    std::function<QByteArray(const QImage&)> imageEncoder;
    QByteArray answer;
    quint64 requestGeneration = 0;
    qint64 sentAt = 0;
};
