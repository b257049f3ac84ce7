#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>

struct AVFormatContext;

// The network end of a broadcast: which of FFmpeg's muxers an address takes, the Russian words
// for a lost server, and the bound on every wait for the network.
namespace StreamOutput {

// "flv" for rtmp:// and rtmps://, "mpegts" for srt://; empty for anything else.
QString muxerFor(const QString& url);
// "сервер не отвечает" and the like, for the broadcast's notices.
QString failureText(int averror);

}  // namespace StreamOutput

// Bounds FFmpeg's network calls through the interrupt callback its protocols poll while they
// wait (every 100 ms or so): a dead or stalled server ends a call after the armed time, and
// abort() ends any at once, so that neither a broadcast nor the program's exit can hang on it.
// Safe from any thread.
class StreamInterrupt {
public:
    // The calls from now on give up `ms` later.
    void arm(qint64 ms);
    void abort() { aborted.store(true); }
    bool isAborted() const { return aborted.load(); }
    // Sets the format's interrupt callback to this object, then opens its output on `url`
    // (an SRT address's streamid and passphrase handed over as options, out of the address).
    // FFmpeg's error code, 0 on success.
    int open(AVFormatContext* format, const QByteArray& url);

private:
    static int check(void* opaque);

    std::atomic<qint64> deadlineNs{0};
    std::atomic<bool> aborted{false};
};
