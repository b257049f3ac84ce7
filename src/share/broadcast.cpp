/*
 * Runs one broadcast at a time as a small state machine over an encoder that starts and stops
 * asynchronously. start() records what is wanted, connectNow() opens the stream once a frame size
 * is known, and offer() passes frames on while the encoder records. encoderState() decides what a
 * stop means: nothing if the user asked for it, an immediate new connection if restart is set,
 * otherwise a retry after a growing wait. The flag wanted must be cleared before the encoder is
 * stopped, or the stop would be taken for a lost server.
 */
#include "share/broadcast.h"

#include <QLoggingCategory>

#include <algorithm>

#include "recording/stream_output.h"
#include "share/broadcast_address.h"

namespace {

Q_LOGGING_CATEGORY(lcBroadcast, "tessa.broadcast")

// Viewers who join wait for a keyframe: at most this long.
constexpr qint64 kKeyframeUs = 2000000;

}  // namespace

Broadcast::Broadcast(QObject* parent) : QObject(parent) {
    // Newest frame only: whatever waits for the encoder gives way to the frame after it.
    encoder.setQueueLimit(1);
    // Single shot, because each failure picks its own wait in retryLater().
    retry.setSingleShot(true);
    connect(&retry, &QTimer::timeout, this, &Broadcast::connectNow);
    connect(&encoder, &VideoEncoder::stateChanged, this, &Broadcast::encoderState);
}

// The encoder's signals are cut off before it is stopped, so that its last state change can't call
// into an object being destroyed.
Broadcast::~Broadcast() {
    wanted = false;
    retry.stop();
    // The encoder's own destructor cuts a pending network wait short.
    disconnect(&encoder, nullptr, this, nullptr);
    encoder.stop(false);
}

// A running stream keeps its bitrate: the value is read when connectNow() opens the next one.
void Broadcast::setBitrateKbps(int value) {
    kbps = std::clamp(value, minBitrateKbps, maxBitrateKbps);
}

QString Broadcast::shownAddress() const {
    return BroadcastAddress::shown(serverAddress, key, passphrase);
}

// The address and the encoder are checked before stop(), so a refused start leaves a running
// broadcast untouched. A key or passphrase given separately wins over one typed into the address.
bool Broadcast::start(const QString& typed, const QString& typedKey, int bitrate, QString* error,
                      const QString& typedPassphrase) {
    BroadcastAddress::Parts parts = BroadcastAddress::split(typed);
    const QString why = BroadcastAddress::problem(parts.server);
    if (!why.isEmpty()) {
        if (error)
            *error = why;
        return false;
    }
    if (!VideoEncoder::isH264Supported()) {
        if (error)
            *error = QStringLiteral("Трансляция недоступна на этом компьютере.");
        return false;
    }
    if (!typedKey.trimmed().isEmpty())
        parts.key = typedKey.trimmed();
    // Not trimmed: spaces may belong to a passphrase.
    if (!typedPassphrase.isEmpty())
        parts.passphrase = typedPassphrase;
    // Compared before the members are overwritten, and with the bitrate clamped: asking for 50000
    // when 20000 is already set is no change. A new key or passphrase alone doesn't count as one
    // either.
    const bool changed = parts.server != serverAddress ||
                         std::clamp(bitrate, minBitrateKbps, maxBitrateKbps) != kbps;
    stop();
    serverAddress = parts.server;
    key = parts.key;
    passphrase = parts.passphrase;
    setBitrateKbps(bitrate);
    streamKeys.keep(serverAddress, key, passphrase);
    if (changed)
        emit settingsChanged();
    wanted = true;
    everLive = false;
    attempt = 0;
    sent = 0;
    qCInfo(lcBroadcast).noquote() << "broadcast to" << shownAddress() << "at" << kbps << "kbit/s";
    setState(State::Connecting);
    // stop() may only have asked the encoder to end; opening it before it has stopped is ruled
    // out, so encoderState() connects when Stopped arrives.
    if (encoder.state() == VideoEncoder::State::Stopped)
        connectNow();
    else
        restart = true;  // the last broadcast is still ending; this one follows it
    return true;
}

void Broadcast::stop() {
    retry.stop();
    // Stopping a broadcast that is off gives no notice, which lets start() call this
    // unconditionally.
    if (!wanted && current == State::Off)
        return;
    wanted = false;
    restart = false;
    if (encoder.state() == VideoEncoder::State::Starting ||
        encoder.state() == VideoEncoder::State::Recording) {
        encoder.stop(false);
    }
    setState(State::Off);
    say(QStringLiteral("Трансляция остановлена."), false);
}

// Reached from start(), the retry timer, a finished restart and offer(), so it checks for itself
// that a broadcast is still wanted and the encoder is free.
void Broadcast::connectNow() {
    if (!wanted || encoder.state() != VideoEncoder::State::Stopped)
        return;
    if (!latestSize.isValid()) {
        say(QStringLiteral("Трансляция ждёт изображение с микроскопа."), false);
        return;  // the next frame connects
    }
    const QString url = BroadcastAddress::join(serverAddress, key, passphrase);
    QString why;
    if (!encoder.openStream(url, StreamOutput::muxerFor(url), kbps * 1000, &why)) {
        // Only a muxer missing from FFmpeg gets here: no retry helps.
        wanted = false;
        setState(State::Off);
        say(QStringLiteral("Трансляция недоступна на этом компьютере."), true);
        return;
    }
    size = latestSize;
    // Each connection counts its time from its own first frame.
    originUs = -1;
    VideoPacing pacing;
    pacing.keyframeUs = kKeyframeUs;
    pacing.noDelay = 1;
    encoder.configure(size, 30, pacing);
    setState(everLive ? State::Waiting : State::Connecting);
    // Later attempts stay silent here, as retryLater() has already announced them.
    if (attempt == 0)
        say(QStringLiteral("Подключаемся к серверу трансляции: %1").arg(shownAddress()), false);
    encoder.record();
}

void Broadcast::encoderState(VideoEncoder::State state) {
    if (state == VideoEncoder::State::Recording) {
        // The user may have stopped while the connection was being made; it must not turn the
        // state back to Live.
        if (!wanted)
            return;
        const bool back = everLive;
        everLive = true;
        // After a success the next loss begins again with the shortest wait.
        attempt = 0;
        setState(State::Live);
        say((back ? QStringLiteral("Трансляция возобновилась: %1")
                  : QStringLiteral("Трансляция идёт: %1"))
                .arg(shownAddress()),
            false);
        return;
    }
    if (state != VideoEncoder::State::Stopped)
        return;
    if (!wanted)
        return;
    // A stop made on purpose, for a new size or a new start, reconnects without a wait or an error
    // notice.
    if (restart) {
        restart = false;
        connectNow();
        return;
    }
    const QString reason = encoder.errorString().isEmpty()
                               ? QStringLiteral("сервер закрыл соединение")
                               : encoder.errorString();
    retryLater(reason);
}

void Broadcast::retryLater(const QString& reason) {
    // With the default delays the first failure waits 2 s, the second 5 s, and the fifth and later
    // ones 30 s. The fixed 5 s serves an empty list.
    const int wait = delays.isEmpty() ? 5000 : delays.at(std::min<int>(attempt, delays.size() - 1));
    ++attempt;
    // Rounded up and at least 1, so 2500 ms is announced as 3 s and a very short wait never as 0.
    const int seconds = std::max(1, (wait + 999) / 1000);
    setState(State::Waiting);
    say((everLive ? QStringLiteral("Трансляция прервалась: %1. Пробуем снова через %2 с…")
                  : QStringLiteral("Не удалось начать трансляцию: %1. Пробуем снова через %2 с…"))
            .arg(reason)
            .arg(seconds),
        true);
    retry.start(wait);
}

void Broadcast::offer(const CompressedFrame& frame) {
    if (frame.isNull())
        return;
    // Noted even while the broadcast is off, so that a later start() can connect without waiting
    // for a frame.
    latestSize = frame.size();
    if (!wanted)
        return;
    const VideoEncoder::State state = encoder.state();
    // While a retry is pending frames must not connect, or the next one would cut its wait short.
    if (state == VideoEncoder::State::Stopped) {
        // Waiting for the first picture: it gives the size.
        if (!retry.isActive() && !restart)
            connectNow();
        return;
    }
    // The encoder is configured for one size only. Frames of the new size are dropped until it has
    // stopped and connectNow() has taken over latestSize.
    if (frame.size() != size) {
        // Another camera mode: the stream begins again at the new size.
        if (state == VideoEncoder::State::Starting || state == VideoEncoder::State::Recording) {
            restart = true;
            encoder.stop(false);
        }
        return;
    }
    if (state != VideoEncoder::State::Recording)
        return;
    if (originUs < 0)
        originUs = frame.timeUs();
    // Times are relative to the connection's first frame: one at 5000000 µs is sent as 0, the next
    // at 5033333 as 33333. A frame stamped before the first is sent as 0, not as a negative time.
    // Only frames the encoder accepts are counted.
    if (encoder.sendVideoFrame(frame, std::max<qint64>(0, frame.timeUs() - originUs)))
        ++sent;
}

void Broadcast::say(const QString& text, bool error) {
    status = text;
    qCInfo(lcBroadcast).noquote() << text;
    emit message(text, error);
}

// Repeated failures stay in Waiting and emit nothing. The new state is stored before the signal,
// so a slot that calls state() sees it.
void Broadcast::setState(State state) {
    if (state == current)
        return;
    current = state;
    emit stateChanged();
}
