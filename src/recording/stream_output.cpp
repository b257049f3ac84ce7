#include "recording/stream_output.h"

#include <QList>
#include <QUrl>

#include <cerrno>
#include <chrono>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

namespace {

// SRT's secrets go to FFmpeg as options, not in the address: its SRT protocol prints the
// address it failed to reach on standard error, and takes the options as they are, without the
// address's percent-encoding or its length limit.
QByteArray withoutSecrets(const QByteArray& url, AVDictionary** options) {
    const int query = url.indexOf('?');
    if (query < 0 || !url.toLower().startsWith("srt://"))
        return url;
    QList<QByteArray> kept;
    for (const QByteArray& item : url.mid(query + 1).split('&')) {
        const QByteArray name = item.left(item.indexOf('='));
        if (name == "streamid" || name == "passphrase")
            av_dict_set(options, name.constData(),
                        QUrl::fromPercentEncoding(item.mid(name.size() + 1)).toUtf8().constData(),
                        0);
        else if (!item.isEmpty())
            kept << item;
    }
    return kept.isEmpty() ? url.left(query) : url.left(query + 1) + kept.join('&');
}

qint64 nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

QString StreamOutput::muxerFor(const QString& url) {
    const QString scheme = url.section(QLatin1Char(':'), 0, 0).toLower();
    if (scheme == QLatin1String("rtmp") || scheme == QLatin1String("rtmps"))
        return QStringLiteral("flv");
    if (scheme == QLatin1String("srt"))
        return QStringLiteral("mpegts");
    return QString();
}

QString StreamOutput::failureText(int code) {
    for (int gone : {ECONNREFUSED, ECONNRESET, ECONNABORTED, EPIPE, ETIMEDOUT, EHOSTUNREACH,
                     ENETUNREACH, ENETDOWN, EHOSTDOWN, ENOTCONN})
        if (code == AVERROR(gone))
            return QStringLiteral("сервер не отвечает");
    // Our own bound ran out: the server took nothing for that long.
    if (code == AVERROR_EXIT)
        return QStringLiteral("сервер не отвечает");
    if (code == AVERROR_EOF)
        return QStringLiteral("сервер закрыл соединение");
    if (code == AVERROR(EACCES) || code == AVERROR(EPERM) || code == AVERROR_HTTP_FORBIDDEN)
        return QStringLiteral("сервер не принял трансляцию");
    return QStringLiteral("ошибка сети или сервера");
}

void StreamInterrupt::arm(qint64 ms) {
    deadlineNs.store(nowNs() + ms * 1000000);
}

int StreamInterrupt::check(void* opaque) {
    auto* self = static_cast<StreamInterrupt*>(opaque);
    if (self->aborted.load())
        return 1;
    const qint64 deadline = self->deadlineNs.load();
    return deadline > 0 && nowNs() > deadline ? 1 : 0;
}

int StreamInterrupt::open(AVFormatContext* format, const QByteArray& url) {
    format->interrupt_callback.callback = &StreamInterrupt::check;
    format->interrupt_callback.opaque = this;
    AVDictionary* options = nullptr;
    // Frames go out as they are made: small writes should not wait for a full segment.
    av_dict_set(&options, "tcp_nodelay", "1", 0);
    const QByteArray address = withoutSecrets(url, &options);
    const int result = avio_open2(&format->pb, address.constData(), AVIO_FLAG_WRITE,
                                  &format->interrupt_callback, &options);
    av_dict_free(&options);
    return result < 0 ? result : 0;
}
