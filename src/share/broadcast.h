#pragma once

#include <QList>
#include <QObject>
#include <QSize>
#include <QString>
#include <QTimer>

#include "capture/compressed_frame.h"
#include "recording/video_encoder.h"
#include "share/broadcast_keys.h"

// The live image sent as H.264 to a streaming server (RTMP through FFmpeg's FLV muxer, SRT
// through its MPEG-TS muxer) by an encoder of its own, so that a recording beside it keeps its
// own settings. The encoder runs on its thread and takes only the newest frame: a slow or dead
// server drops the broadcast's frames, never the capture's, the screen's or a recording's.
// A lost server is tried again, ever less often, until the user stops; the notices say so.
//
// The address shown and logged has its key and SRT passphrase as "•••"; they themselves are in
// keys() and put into the address only where FFmpeg is handed it.
//
// Lives on the GUI thread, where the frames come in.
class Broadcast : public QObject {
    Q_OBJECT
public:
    enum class State { Off, Connecting, Live, Waiting };

    static constexpr int defaultBitrateKbps = 2500;
    static constexpr int minBitrateKbps = 300;
    static constexpr int maxBitrateKbps = 20000;

    explicit Broadcast(QObject* parent = nullptr);
    ~Broadcast() override;

    // The server's address (without the key) and the bitrate: the settings of the last start.
    QString server() const { return serverAddress; }
    void setServer(const QString& server) { serverAddress = server; }
    int bitrateKbps() const { return kbps; }
    void setBitrateKbps(int value);

    BroadcastKeys& keys() { return streamKeys; }

    // Sends to `server` with `key` and an SRT `passphrase` (either typed into the address is
    // taken out of it) at `bitrateKbps`; false with the Russian reason when the address cannot
    // be used. The connection follows on the encoder's thread, as soon as a camera frame gives
    // the size.
    bool start(const QString& server, const QString& key, int bitrateKbps, QString* error,
               const QString& passphrase = QString());
    void stop();
    State state() const { return current; }
    bool isOn() const { return current != State::Off; }
    // The address as shown, the key and passphrase hidden.
    QString shownAddress() const;
    // The latest notice, for the dialog.
    QString statusText() const { return status; }

    void offer(const CompressedFrame& frame);

    // Frames the encoder took in this broadcast.
    quint64 framesSent() const { return sent; }
    // Test seam: the waits before each new attempt, in milliseconds; the last one repeats.
    void setRetryDelays(const QList<int>& ms) { delays = ms; }

signals:
    void stateChanged();
    void message(const QString& text, bool error);
    // The server or bitrate of a start differ from before: worth keeping as settings.
    void settingsChanged();

private:
    void connectNow();
    void encoderState(VideoEncoder::State state);
    void retryLater(const QString& reason);
    void say(const QString& text, bool error);
    void setState(State state);

    VideoEncoder encoder;
    BroadcastKeys streamKeys;
    QTimer retry;
    QList<int> delays{2000, 5000, 10000, 20000, 30000};
    QString serverAddress;
    QString key;
    QString passphrase;
    int kbps = defaultBitrateKbps;
    State current = State::Off;
    QString status;
    QSize size;        // of the frames being sent; invalid until one came
    QSize latestSize;  // of the newest frame offered
    qint64 originUs = -1;
    quint64 sent = 0;
    int attempt = 0;
    bool wanted = false;
    bool restart = false;  // the encoder stops to begin again at once (a new frame size)
    bool everLive = false;
};
