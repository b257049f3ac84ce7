#pragma once

#include "recording/video_encoder.h"

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QTimer>

#include <functional>

class Capture;

// A silent MP4 (H.264) recording of the live image. It takes the frames the capture session
// already delivers, stamps each with the time of its arrival and hands it to the encoder thread;
// one frame at most waits for the encoder, a newer one replaces it. A recording keeps the frame
// size it started with; a change of size, a camera that stops or an encoder error ends it.
// Ending is asynchronous: the encoder finishes the file, then the recording reports once.
class VideoRecording : public QObject {
    Q_OBJECT
public:
    // Monotonic nanoseconds; replaceable so that tests can drive time.
    using Clock = std::function<qint64()>;

    // Records the frames of the capture session, which must outlive this object.
    explicit VideoRecording(Capture& capture, QObject* parent = nullptr);
    ~VideoRecording() override;

    bool start(const QString& path);
    void stop();
    QString elapsed() const;
    bool isActive() const { return active; }
    // Turns each frame into what is recorded (the same size), e.g. mirrored; none: as captured.
    void setFrameFilter(std::function<QImage(const QImage&)> filter) {
        frameFilter = std::move(filter);
    }
    bool isStopping() const { return stopping; }
    // Frames the encoder has taken in the current (or last) recording.
    quint64 framesSent() const { return sent; }

    void acceptFrame(const QImage& image);
    void sendPending();

    void setClock(Clock clock);

    // Test seams, so that a test decides what waits for the encoder instead of racing its
    // thread: while held, the encoder takes no frame out of the hand-over; encoderReady() is
    // true while it waits for one and would take the next frame at once.
    void holdEncoder(bool held) { encoder.setHeld(held); }
    bool encoderReady() const { return encoder.ready(); }

signals:
    void changed();
    void message(const QString& text, bool error);
    void finished(const QString& file, bool success);

private:
    bool refuse(const QString& text, const QString& why);
    void offerPending();
    void encoderStateChanged(VideoEncoder::State state);
    void encoderError(const QString& text);
    void cameraStopped();
    void complete();
    qint64 elapsedNs() const;

    Capture& capture;
    VideoEncoder encoder;
    Clock clock;
    qint64 clockStart = -1;  // clock() when the encoder confirmed the recording
    qint64 clockStop = -1;   // clock() at completion
    QTimer tick;
    QImage pendingFrame;
    std::function<QImage(const QImage&)> frameFilter;
    qint64 pendingStartUs = 0;
    qint64 pendingEndUs = 0;
    QSize frameSize{-1, -1};
    QString path;
    QString errorText;
    QString stopReason;
    double frameRate = 30;
    quint64 sent = 0;
    bool active = false;
    bool stopping = false;
    bool started = false;
};
