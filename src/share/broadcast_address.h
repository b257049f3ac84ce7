#pragma once

#include <QString>

// A broadcast's address as the user types it, and the parts kept apart: the server's address,
// which is a setting, and the secrets, which only the secret store and memory hold: the stream
// key and an SRT passphrase.
namespace BroadcastAddress {

struct Parts {
    QString server;
    QString key;
    QString passphrase;
};

// A key typed into the address is taken out of it: the last path segment of an RTMP address
// that has an application and a key (rtmp://host/live/KEY), the streamid of an SRT one; so is
// an SRT passphrase (its pbkeylen, not a secret, stays with the server).
Parts split(const QString& typed);
// The address FFmpeg connects to: rtmp://host/live/KEY,
// srt://host:port?streamid=KEY&passphrase=SECRET. Never logged nor shown.
QString join(const QString& server, const QString& key, const QString& passphrase = QString());
// The same with the secrets as "•••", for the screen, the journal and the logs.
QString shown(const QString& server, const QString& key, const QString& passphrase = QString());
// Empty, or the Russian reason nothing can be sent to this server address.
QString problem(const QString& server);

}  // namespace BroadcastAddress
