#pragma once

#include <QString>

// A broadcast's address as the user types it, and the parts kept apart: the server's address,
// which is a setting, and the stream key, which only the secret store and memory hold.
namespace BroadcastAddress {

struct Parts {
    QString server;
    QString key;
};

// A key typed into the address is taken out of it: the last path segment of an RTMP address
// that has an application and a key (rtmp://host/live/KEY), the streamid of an SRT one.
Parts split(const QString& typed);
// The address FFmpeg connects to: rtmp://host/live/KEY, srt://host:port?streamid=KEY.
QString join(const QString& server, const QString& key);
// The same with the key as "•••", for the screen, the journal and the logs.
QString shown(const QString& server, const QString& key);
// Empty, or the Russian reason nothing can be sent to this server address.
QString problem(const QString& server);

}  // namespace BroadcastAddress
