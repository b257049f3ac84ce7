/*
 * Searches the web for pictures like the current microscope frame, through Yandex or Google.
 * start() encodes the frame as PNG and then takes one of two paths. For Yandex the picture is
 * posted from here, the answer is collected in memory, and the result address built from it goes
 * out through browserRequested. For Google a local page with the picture inside is written, and
 * the browser that opens it does the upload. One Yandex request may run at a time: reply is
 * non-null exactly while it is pending, and replies that no longer match it are ignored. Written
 * pages are tracked until their lifetime ends or this object is destroyed.
 */
#include "search/image_search.h"

#include "capture/capture.h"
#include "search/hand_over_folder.h"
#include "search/search_log.h"
#include "visual/palette.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QUuid>

#include <utility>

#ifndef TESSA_VERSION
#error "TESSA_VERSION must name the program's version"
#endif

namespace {

// Already percent-encoded, as withPathAndQuery() needs for its strict parsing. It asks for a JSON
// answer, which yandexResult() reads.
const char kYandexQuery[] =
    "rpt=imageview&format=json&request=%7B%22blocks%22%3A%5B%7B%22block%22%3A%22b-page_type_"
    "search-by-image__link%22%7D%5D%7D";
const char kUserAgent[] = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Bravik-Tessa/" TESSA_VERSION;

const QString kNoFrame =
    QStringLiteral("Поиск доступен, когда микроскоп подключён кабелем и показывает изображение.");
const QString kEncodeFailed = QStringLiteral("Не удалось подготовить снимок. Попробуйте ещё раз.");
const QString kSending = QStringLiteral("Отправляем снимок в Яндекс…");
const QString kOversized =
    QStringLiteral("Поисковик вернул неожиданный ответ. Попробуйте Google в настройках.");
const QString kNoAnswer = QStringLiteral(
    "Поиск не ответил. Проверьте Интернет или выберите другой поисковик в настройках.");
const QString kYandexFailed =
    QStringLiteral("Яндекс не открыл поиск. Проверьте Интернет или выберите Google в настройках.");
const QString kResultOpens = QStringLiteral("Похожие изображения открываются в браузере.");
const QString kGoogleFailed = QStringLiteral("Не удалось подготовить поиск Google.");
const QString kGoogleOpens = QStringLiteral(
    "Google открывается в браузере. Снимок отправляется для поиска похожих изображений.");

// The page the browser opens for Google: it turns the embedded picture back into a file, puts it
// into the form and posts it; when that fails the user still has the picture to upload by hand.
const char kHandOverPage[] = R"html(<!DOCTYPE html>
<html lang="ru">
<head>
<meta charset="utf-8">
<meta name="referrer" content="no-referrer">
<title>Что я вижу в микроскоп — Google</title>
<style>
body { font: 18px 'Segoe UI', sans-serif; background: @handOverPage; color: @handOverText; max-width: 660px; margin: 80px auto 0; padding: 24px; }
button, a { padding: 12px; color: @handOverLink; }
button { cursor: pointer; }
</style>
</head>
<body>
<h1>Что я вижу в микроскоп?</h1>
<p id="status">Открываем похожие изображения в Google…</p>
<form id="search" method="post" enctype="multipart/form-data" action="LENS_UPLOAD_URL">
<input type="file" id="image" name="encoded_image" hidden>
<button type="submit">Открыть поиск</button>
</form>
<p>Если поиск не открылся, сохраните снимок ниже и загрузите его на <a href="LENS_HOME_URL">странице Google Lens</a>.</p>
<p><a href="data:image/png;base64,BASE64_IMAGE" download="microscope.png">Сохранить снимок</a></p>
<script>
(function () {
  try {
    var text = atob("BASE64_IMAGE");
    var bytes = new Uint8Array(text.length);
    for (var i = 0; i < text.length; ++i) {
      bytes[i] = text.charCodeAt(i);
    }
    var file = new File([bytes], "microscope.png", { type: "image/png" });
    var transfer = new DataTransfer();
    transfer.items.add(file);
    document.getElementById("image").files = transfer.files;
    document.getElementById("search").submit();
  } catch (error) {
    document.getElementById("status").textContent = "Откройте Google Lens и загрузите сохранённый снимок.";
  }
})();
</script>
</body>
</html>
)html";

// Milliseconds since the first call, which itself returns about 0. Only differences between two
// readings mean anything, and changes of the system time do not affect them.
qint64 monotonicNow() {
    static QElapsedTimer timer;
    if (!timer.isValid()) {
        timer.start();
    }
    return timer.elapsed();
}

QString networkErrorName(QNetworkReply::NetworkError error) {
    const char* key = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
    return key ? QString::fromLatin1(key) : QString::number(int(error));
}

// The address is taken by value, so the configured service address stays as it was; scheme, host
// and port carry over. StrictMode does not repair the query, so callers must pass it correctly
// encoded.
QUrl withPathAndQuery(QUrl url, const QString& path, const QString& query) {
    url.setPath(path);
    url.setQuery(query, QUrl::StrictMode);
    return url;
}

}  // namespace

ImageSearch::ImageSearch(Capture& capture, QObject* parent, QNetworkAccessManager* network)
    : QObject(parent),
      capture(capture),
      network(network),
      clock(monotonicNow),
      imageEncoder(&ImageSearch::encodeImage) {
    // A manager passed in stays with its owner; one made here is a child of this object and goes
    // with it.
    if (!this->network) {
        this->network = new QNetworkAccessManager(this);
    }
    // A search belongs to the live session it was started in. When that ends, the pending request
    // is dropped without a message to the user; Google pages already written are not touched.
    connect(&capture, &Capture::liveChanged, this, [this](bool live) {
        if (!live) {
            if (reply) {
                qCInfo(lcSearch) << "the camera session ended: Yandex request given up";
            }
            cancel();
        }
    });
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    connect(&deadline, &QTimer::timeout, this, &ImageSearch::checkDeadline);
    // Clears pages left behind by an earlier run that did not reach its destructor.
    removeStalePages();
}

// The pending request goes first, so no reply can call back into a half-destroyed object. Then the
// pages still tracked are deleted, since their timers die with this object.
ImageSearch::~ImageSearch() {
    cancel();
    for (const QString& page : std::as_const(pages)) {
        QFile::remove(page);
    }
}

// An empty function restores the default clock. The clock must count milliseconds. sentAt and
// pageWritten hold earlier readings of it, so replace it while no request or page is pending, or
// go on from the same time base.
void ImageSearch::setClock(std::function<qint64()> clock) {
    this->clock = clock ? std::move(clock) : std::function<qint64()>(monotonicNow);
}

// An empty function restores encodeImage(). A replacement reports failure by returning no bytes,
// which start() turns into an error message.
void ImageSearch::setImageEncoder(std::function<QByteArray(const QImage&)> encoder) {
    imageEncoder = encoder ? std::move(encoder)
                           : std::function<QByteArray(const QImage&)>(&ImageSearch::encodeImage);
}

// The name pattern must match the names google() gives its pages. The age limit spares recent
// files, which another running instance may still need, and a file dated in the future has a
// negative age and is kept too. Links are not listed.
void ImageSearch::removeStalePages() {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QString& folder : HandOverFolder::existing()) {
        const QFileInfoList entries =
            QDir(folder).entryInfoList({QStringLiteral("search-*.html")},
                                       QDir::Files | QDir::NoSymLinks | QDir::Hidden, QDir::NoSort);
        for (const QFileInfo& entry : entries) {
            if (entry.lastModified().toUTC().secsTo(now) > kStalePageSeconds) {
                if (QFile::remove(entry.absoluteFilePath())) {
                    qCInfo(lcSearch).noquote()
                        << "stale hand-over page removed:" << entry.absoluteFilePath();
                } else {
                    qCWarning(lcSearch).noquote()
                        << "stale hand-over page not removed:" << entry.absoluteFilePath();
                }
            }
        }
    }
}

QByteArray ImageSearch::encodeImage(const QImage& image) {
    if (image.isNull()) {
        return QByteArray();
    }
    // The longer side becomes 1600 pixels, for smaller pictures as well: 1920x1080 turns into
    // 1600x900, and 640x480 into 1600x1200.
    const QImage fitted = image.scaled(1600, 1600, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !fitted.save(&buffer, "PNG")) {
        return QByteArray();
    }
    return png;
}

// Returns true once the request is posted or the page is handed to the browser, not when results
// are there; a later Yandex failure arrives through message. While a Yandex request is pending,
// either engine is refused, with false and no message. The other refusals emit an error message
// first.
bool ImageSearch::start(Engine engine) {
    if (reply) {
        return false;
    }
    if (!capture.hasCurrentUsbFrame()) {
        qCInfo(lcSearch).noquote()
            << QStringLiteral(
                   "no search: no current frame of a USB session "
                   "(running: %1, live: %2)")
                   .arg(capture.isRunning() ? "yes" : "no", capture.isLive() ? "yes" : "no");
        emit message(kNoFrame, true);
        return false;
    }
    const QImage frame = capture.latestFrame();
    const QByteArray png = imageEncoder(frame);
    if (png.isEmpty()) {
        qCWarning(lcSearch) << "no search: PNG encoding of a" << frame.size() << frame.format()
                            << "frame failed";
        emit message(kEncodeFailed, true);
        return false;
    }
    if (engine == Engine::Google) {
        return google(png);
    }
    sendYandex(png);
    return true;
}

// Posts the picture as a form upload and sets up all the state of a pending request: the empty
// answer buffer, reply, the session's generation, the start time and the deadline. The busy signal
// comes after these, so a listener finds the request fully set up.
void ImageSearch::sendYandex(const QByteArray& png) {
    auto* multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("image/png"));
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QStringLiteral("form-data; name=\"upfile\"; filename=\"microscope.png\""));
    part.setBody(png);
    multipart->append(part);

    QNetworkRequest request(withPathAndQuery(services.yandex, QStringLiteral("/images/search"),
                                             QString::fromLatin1(kYandexQuery)));
    request.setHeader(QNetworkRequest::UserAgentHeader, QString::fromLatin1(kUserAgent));
    // A redirect is not followed but ends the request with its own status, which finishAnswer()
    // treats as a failure because it is not 200.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // Longer than the deadline: the deadline's own message, which names the remedy, must be the
    // one the user sees, not a network error that beats it by a few milliseconds.
    request.setTransferTimeout(kTransferTimeoutMs);

    answer.clear();
    QNetworkReply* sent = network->post(request, multipart);
    // The reply reads the body from the multipart while sending, so the two must live equally
    // long; as a child it is deleted with the reply.
    multipart->setParent(sent);
    // Bounds what Qt buffers unread; readAnswer() bounds the total collected in answer.
    sent->setReadBufferSize(kAnswerLimit);
    reply = sent;
    // The handlers carry the reply they were connected for, so they can tell a replaced request
    // from the current one.
    connect(sent, &QNetworkReply::readyRead, this, [this, sent] { readAnswer(sent); });
    connect(sent, &QNetworkReply::finished, this, [this, sent] { finishAnswer(sent); });

    // Compared again in finishAnswer(), so that an answer to a picture from an earlier session
    // opens nothing.
    requestGeneration = capture.generation();
    sentAt = clock();
    deadline.start(kDeadlineMs);
    qCInfo(lcSearch).noquote() << "Yandex request sent to" << request.url().host() << "with"
                               << png.size() << "bytes of PNG, session" << requestGeneration;
    emit busyChanged(true);
    emit message(kSending, false);
}

void ImageSearch::readAnswer(QNetworkReply* source) {
    if (source != reply) {
        return;
    }
    answer += source->readAll();
    // The size is checked as data arrives, so an oversized answer is stopped without waiting for
    // its end. cancel() disconnects the reply, so finishAnswer() does not run and this message is
    // the only one.
    if (answer.size() > kAnswerLimit) {
        qCWarning(lcSearch) << "Yandex answer over" << kAnswerLimit << "bytes: request given up";
        cancel();
        emit message(kOversized, true);
    }
}

// Ends the pending state first, then judges the answer. An answer from another session is dropped
// silently; otherwise the user gets either the result address with a notice or one error message.
void ImageSearch::finishAnswer(QNetworkReply* source) {
    if (source != reply) {
        source->deleteLater();
        return;
    }
    // From here on the request no longer counts as pending, so cancel() and checkDeadline() find
    // nothing to give up.
    reply = nullptr;
    deadline.stop();
    emit busyChanged(false);
    // Takes the bytes that arrived since the last readyRead; without them the JSON could be cut
    // short. This may push the answer over the limit, hence the second size check below.
    answer += source->readAll();
    source->deleteLater();

    const bool sameSession =
        capture.hasCurrentUsbFrame() && capture.generation() == requestGeneration;
    // Becomes 0 when no HTTP response came at all, for example when the host was not found.
    const int status = source->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    qCInfo(lcSearch).noquote() << QStringLiteral("Yandex answered: HTTP %1, %2 bytes, %3%4")
                                      .arg(
                                          QString::number(status), QString::number(answer.size()),
                                          networkErrorName(source->error()),
                                          source->error() == QNetworkReply::NoError
                                              ? QString()
                                              : QStringLiteral(" (%1)").arg(source->errorString()));
    if (!sameSession) {
        qCInfo(lcSearch) << "answer dropped: its camera session has ended or has no current frame";
        answer.clear();
        return;
    }
    QUrl address;
    // A redirect left unfollowed can finish without a network error, so the status is tested
    // separately. If a condition fails, the address stays empty and the failure message below is
    // sent.
    if (source->error() == QNetworkReply::NoError && status == 200 &&
        answer.size() <= kAnswerLimit) {
        address = yandexResult(answer, services.yandex);
        if (address.isEmpty()) {
            qCWarning(lcSearch) << "Yandex answer holds no usable blocks[].params.cbirId";
        }
    }
    answer.clear();
    if (address.isValid() && !address.isEmpty()) {
        emit message(kResultOpens, false);
        emit browserRequested(address);
    } else {
        emit message(kYandexFailed, true);
    }
}

// Takes the first block with a usable id and builds the result address on the given service, so
// the answer supplies the id but neither host nor path. Returns an empty address when the JSON
// does not parse, is no object or holds no such id.
QUrl ImageSearch::yandexResult(const QByteArray& answer, const QUrl& service) {
    const QJsonDocument document = QJsonDocument::fromJson(answer);
    if (!document.isObject()) {
        return QUrl();
    }
    const QJsonArray blocks = document.object().value(QStringLiteral("blocks")).toArray();
    for (const QJsonValue& block : blocks) {
        // Qt yields an empty object or string for a missing or wrongly typed value, so a malformed
        // block gives an empty id and is passed over.
        const QString id = block.toObject()
                               .value(QStringLiteral("params"))
                               .toObject()
                               .value(QStringLiteral("cbirId"))
                               .toString();
        if (id.size() >= 1 && id.size() <= 1024) {
            // Encoding keeps the id a single query value: "a&b" becomes "a%26b" and cannot start
            // another parameter.
            return withPathAndQuery(service, QStringLiteral("/images/search"),
                                    QStringLiteral("rpt=imageview&cbir_id=") +
                                        QString::fromLatin1(QUrl::toPercentEncoding(id)));
        }
    }
    return QUrl();
}

// Gives up the pending Yandex request, if there is one, and tells listeners that the search is
// idle. It sends no message itself; callers that owe the user a reason emit it afterwards.
void ImageSearch::cancel() {
    deadline.stop();
    if (!reply) {
        return;
    }
    QNetworkReply* abandoned = reply;
    // Cleared and disconnected before abort(), because abort() emits finished at once and would
    // otherwise lead into finishAnswer() and its failure message.
    reply = nullptr;
    abandoned->disconnect(this);
    abandoned->abort();
    abandoned->deleteLater();
    answer.clear();
    emit busyChanged(false);
}

// Applies both time limits by the current clock without waiting for a timer to fire. Calling it at
// any moment is harmless, as nothing happens before a limit is reached.
void ImageSearch::checkTimers() {
    checkDeadline();
    expirePages();
}

// The clock decides, not the timer. If the timer fires 3 ms early by the clock, remaining is 3 and
// it is started again for 3 ms. Called through checkTimers() with the timer still running, it
// leaves that timer alone.
void ImageSearch::checkDeadline() {
    if (!reply) {
        return;
    }
    const qint64 remaining = kDeadlineMs - (clock() - sentAt);
    if (remaining > 0) {
        // Timers may run ahead of the clock; wait for the rest.
        if (!deadline.isActive()) {
            deadline.start(static_cast<int>(remaining));
        }
        return;
    }
    qCWarning(lcSearch) << "Yandex request unanswered after" << (clock() - sentAt)
                        << "ms: given up";
    // Cancelled before the message, so the search is already idle when the user reads the error
    // and can be started again.
    cancel();
    emit message(kNoAnswer, true);
}

// Fills the page template, writes it under a fresh name in a private folder and asks for the
// browser to open it. The page is tracked and its timer armed before the browser is asked, so it
// is cleaned up whatever the browser does. Each failure emits the same message and returns false.
bool ImageSearch::google(const QByteArray& png) {
    const QString folder = HandOverFolder::prepare();
    if (folder.isEmpty()) {
        emit message(kGoogleFailed, true);
        return false;
    }
    // The colours first: the addresses and the picture put in below are not the palette's.
    QByteArray page = Palette::styleSheet(QString::fromUtf8(kHandOverPage)).toUtf8();
    page.replace(
        "LENS_UPLOAD_URL",
        withPathAndQuery(services.lensUpload, QStringLiteral("/v3/upload"), QStringLiteral("hl=ru"))
            .toString(QUrl::FullyEncoded)
            .toHtmlEscaped()
            .toUtf8());
    page.replace("LENS_HOME_URL",
                 services.lensHome.toString(QUrl::FullyEncoded).toHtmlEscaped().toUtf8());
    // Fills both places, the download link and the script. The Base64 alphabet has no quotes,
    // angle brackets or underscores, so the text fits an attribute and a script string unescaped.
    // It takes 4 bytes for every 3, so a PNG of 3 MB adds about 8 MB to the page.
    page.replace("BASE64_IMAGE", png.toBase64());

    // The random part keeps names apart. The "search-" prefix and ".html" suffix are what
    // removeStalePages() looks for, so change them together.
    const QString path = QDir(folder).absoluteFilePath(
        QStringLiteral("search-") + QUuid::createUuid().toString(QUuid::WithoutBraces) +
        QStringLiteral(".html"));
    if (!HandOverFolder::reserve(path)) {
        emit message(kGoogleFailed, true);
        return false;
    }
    QSaveFile file(path);
    // The content goes to a temporary file that replaces the reserved one on commit(), so the
    // browser never meets a half-written page. On failure the empty reserved file is removed.
    if (!file.open(QIODevice::WriteOnly) || file.write(page) != page.size() || !file.commit()) {
        qCWarning(lcSearch).noquote()
            << QStringLiteral("hand-over page %1 not written: %2").arg(path, file.errorString());
        QFile::remove(path);
        emit message(kGoogleFailed, true);
        return false;
    }
    // pages and pageWritten run in parallel: an index means the same page in both, so entries must
    // be added and removed together.
    pages << path;
    pageWritten << clock();
    armPageTimer(path, kPageLifetimeMs);
    qCInfo(lcSearch).noquote() << "Google hand-over page written:" << path << "with" << png.size()
                               << "bytes of PNG";

    emit message(kGoogleOpens, false);
    emit browserRequested(QUrl::fromLocalFile(path));
    return true;
}

// Deletes the page once its lifetime has passed by the clock, and re-arms itself for the rest when
// the timer fires early. One chain of timers runs per page.
void ImageSearch::armPageTimer(const QString& path, qint64 delayMs) {
    // The timer belongs to this object: if it goes first, the destructor deletes what is left.
    QTimer::singleShot(static_cast<int>(delayMs), Qt::PreciseTimer, this, [this, path] {
        // Looked up by path, since removing other pages shifts the indexes. Not finding it means
        // expirePages() has already deleted the page.
        const int index = pages.indexOf(path);
        if (index < 0) {
            return;
        }
        const qint64 remaining = kPageLifetimeMs - (clock() - pageWritten.at(index));
        if (remaining > 0) {
            armPageTimer(path, remaining);
            return;
        }
        QFile::remove(path);
        pages.removeAt(index);
        pageWritten.removeAt(index);
    });
}

// Deletes the pages whose lifetime is over without waiting for their timers, which later find the
// path gone and do nothing.
void ImageSearch::expirePages() {
    const qint64 now = clock();
    // Runs backwards so that a removal does not shift entries still to be visited: after index 2
    // is removed, index 1 still names the same page.
    for (int i = pages.size() - 1; i >= 0; --i) {
        if (now - pageWritten.at(i) >= kPageLifetimeMs) {
            QFile::remove(pages.at(i));
            pages.removeAt(i);
            pageWritten.removeAt(i);
        }
    }
}
