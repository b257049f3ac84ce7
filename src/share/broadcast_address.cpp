/*
 * Takes a typed broadcast address apart into the server and its secrets, and puts the two together
 * again. split() and joined() mirror each other: an SRT address carries the key and the passphrase
 * as percent-encoded query items, while other schemes carry the key as the last path segment.
 * join() and shown() differ only in the flag they hand to joined(), so the masked text keeps the
 * shape of the real one. Nothing is remembered between calls.
 */
#include "share/broadcast_address.h"

#include <QStringList>
#include <QUrl>

namespace {

const QString kHidden = QStringLiteral("•••");

QString schemeOf(const QString& address) {
    const int end = address.indexOf(QLatin1String("://"));
    return end > 0 ? address.left(end).toLower() : QString();
}

bool isSrt(const QString& address) {
    return schemeOf(address) == QLatin1String("srt");
}

// What follows "scheme://" up to the path or the query.
QString authorityOf(const QString& address) {
    const int start = address.indexOf(QLatin1String("://"));
    if (start < 0)
        return QString();
    QString rest = address.mid(start + 3);
    // Both stops are applied in turn, so the earlier one wins whatever their order:
    // "host:9000?a=b/c" is cut to "host:9000?a=b" and then to "host:9000".
    for (QChar stop : {QLatin1Char('/'), QLatin1Char('?')}) {
        const int end = rest.indexOf(stop);
        if (end >= 0)
            rest.truncate(end);
    }
    return rest;
}

QString joined(const QString& server, const QString& key, const QString& passphrase, bool hidden) {
    if (isSrt(server)) {
        QString address = server;
        const auto add = [&](const char* name, const QString& secret) {
            if (secret.isEmpty())
                return;
            address += address.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?');
            // Encoding keeps a "&" or "=" inside a secret from ending its item; split() decodes it
            // again.
            address += QLatin1String(name) + QLatin1Char('=') +
                       (hidden ? kHidden : QString::fromLatin1(QUrl::toPercentEncoding(secret)));
        };
        add("streamid", key);
        add("passphrase", passphrase);
        return address;
    }
    // Outside SRT the passphrase is ignored.
    if (key.isEmpty())
        return server;
    return server + QLatin1Char('/') + (hidden ? kHidden : key);
}

}  // namespace

BroadcastAddress::Parts BroadcastAddress::split(const QString& typed) {
    QString address = typed.trimmed();
    Parts parts;
    if (isSrt(address)) {
        const int query = address.indexOf(QLatin1Char('?'));
        if (query < 0) {
            parts.server = address;
            return parts;
        }
        QStringList kept;
        for (const QString& item :
             address.mid(query + 1).split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
            // 9 and 11 are the lengths of "streamid=" and "passphrase=". Of repeated items the
            // last one counts.
            if (item.startsWith(QLatin1String("streamid="), Qt::CaseInsensitive))
                parts.key = QUrl::fromPercentEncoding(item.mid(9).toUtf8());
            else if (item.startsWith(QLatin1String("passphrase="), Qt::CaseInsensitive))
                parts.passphrase = QUrl::fromPercentEncoding(item.mid(11).toUtf8());
            else
                kept << item;
        }
        parts.server = address.left(query);
        if (!kept.isEmpty())
            parts.server += QLatin1Char('?') + kept.join(QLatin1Char('&'));
        return parts;
    }
    while (address.endsWith(QLatin1Char('/')))
        address.chop(1);
    const int start = address.indexOf(QLatin1String("://"));
    const int path = start < 0 ? -1 : address.indexOf(QLatin1Char('/'), start + 3);
    if (path >= 0) {
        const QStringList segments = address.mid(path + 1).split(QLatin1Char('/'));
        if (segments.size() >= 2) {
            parts.key = segments.last();
            address.truncate(address.lastIndexOf(QLatin1Char('/')));
        }
    }
    parts.server = address;
    return parts;
}

QString BroadcastAddress::join(const QString& server, const QString& key,
                               const QString& passphrase) {
    return joined(server, key, passphrase, false);
}

QString BroadcastAddress::shown(const QString& server, const QString& key,
                                const QString& passphrase) {
    return joined(server, key, passphrase, true);
}

QString BroadcastAddress::problem(const QString& server) {
    if (server.trimmed().isEmpty())
        return QStringLiteral("Укажите адрес сервера трансляции.");
    const QString scheme = schemeOf(server);
    if ((scheme != QLatin1String("rtmp") && scheme != QLatin1String("rtmps") &&
         scheme != QLatin1String("srt")) ||
        authorityOf(server).isEmpty() || server.contains(QLatin1Char(' ')))
        return QStringLiteral(
            "Адрес сервера трансляции должен быть вида rtmp://сервер/live или srt://сервер:порт.");
    if (scheme == QLatin1String("srt") && !authorityOf(server).contains(QLatin1Char(':')))
        return QStringLiteral("Для SRT укажите порт сервера: srt://сервер:порт.");
    return QString();
}
