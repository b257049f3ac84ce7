#pragma once

#include "recording/video_encoder.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>
#include <QTimer>

#include <functional>

class Capture;

// A silent MP4 (H.264) recording of the live image. It takes the capture session's frames as
// they came (compressed), stamps each with the time of its arrival and queues it for the encoder
// thread; a few megabytes of frames may wait, and when that queue is full the newest waiting
// frame gives way to the one arriving. A recording keeps the frame size it started with; a
// change of size, a camera that stops or an encoder error ends it. Frames that do not decode
// are left out, and only ten seconds of nothing else end it, with what it holds kept.
// Ending is asynchronous: the encoder finishes the file, then the recording reports once.
//
// A recording of shots (a time-lapse) takes instead only what its owner hands over, queues them
// rather than replace one, and goes on while the camera is away.
//
// The free space of the target folder is watched: a recording does not start, and a running one
// stops with its file complete, when less than a reserve is left (some tens of seconds of the
// video, at least 100 MB), so that a full disk never breaks the video nor the next photo.
class VideoRecording : public QObject {
    Q_OBJECT
public:
    // Monotonic nanoseconds; replaceable so that tests can drive time.
    using Clock = std::function<qint64()>;
    // Bytes free for this user in a folder, -1 when unknown; replaceable for tests.
    using FreeSpace = std::function<qint64(const QString& folder)>;

    // Records the frames of the capture session, which must outlive this object.
    explicit VideoRecording(Capture& capture, QObject* parent = nullptr);
    ~VideoRecording() override;

    bool start(const QString& path);
    // A recording of shots that the owner hands over one by one (addShot), a time-lapse: no
    // frame of the capture goes in by itself, no shot is dropped, and the camera's loss does not
    // end it. The pacing set before decides the stamps; shots must have the size given here.
    bool startShots(const QString& path, const QSize& size);
    // Takes one shot of a recording of shots; false when none runs or the size differs.
    bool addShot(const QImage& shot);
    // Shots taken by addShot that the encoder has not yet taken: kept here until it has begun
    // the file, then in its queue, which a recording of shots makes deep enough that none gives
    // way.
    int shotsWaiting() const { return int(shots.size()) + (ofShots ? encoder.framesQueued() : 0); }
    void stop();
    QString elapsed() const;
    bool isActive() const { return active; }
    // How each frame is mirrored in the file, asked for every frame; none: as captured.
    void setMirror(std::function<VideoMirror()> source) { mirror = std::move(source); }
    // Turns each shot into what is recorded (the same size), e.g. mirrored; none: as taken.
    void setShotFilter(std::function<QImage(const QImage&)> filter) {
        shotFilter = std::move(filter);
    }
    bool isStopping() const { return stopping; }
    // Frames handed to the encoder in the current (or last) recording, less those that gave way
    // to newer ones in its queue and those that did not decode: what the file will hold.
    quint64 framesSent() const;
    // The camera's frames of the current (or last) recording that did not decode and were left
    // out. A recording ends, with what it holds kept, after VideoEncoder::damagedLimitUs of
    // nothing but such frames.
    quint64 framesDamaged() const { return encoder.framesDamaged(); }

    void acceptFrame(const CompressedFrame& frame);

    void setClock(Clock clock);
    void setFreeSpace(FreeSpace probe);

    // What must stay free on the disk: 30 seconds of the video at its rate (estimated from the
    // mode until the recording's first seconds have measured it), never less than 100 MB.
    qint64 reserveBytes() const;
    // What a camera's video of this mode is expected to cost before it is measured.
    static double estimatedBytesPerSecond(const QSize& size, double fps);
    // The same rule for anything written at `bytesPerSecond`.
    static qint64 reserveFor(double bytesPerSecond);
    // Bytes free for this user in a folder, -1 when unknown.
    static qint64 freeSpaceOf(const QString& folder);
    // Stops the recording when the free space has fallen below the reserve. Runs on every tick
    // of the elapsed time while recording.
    void checkDiskSpace();
    // The list of unfinished recordings this one is on until its file is finished
    // (UnfinishedRecordings); the program's by default.
    void setUnfinishedList(const QString& listPath) { unfinishedList = listPath; }
    // How frames are stamped and cut into keyframes, for the recordings that follow.
    void setPacing(const VideoPacing& pacing) { this->pacing = pacing; }

    // Test seams, so that a test decides what waits for the encoder instead of racing its
    // thread: while held, the encoder takes no frame out of its queue; encoderReady() is true
    // while it waits for a frame with nothing queued. The queue's bound, in bytes, for the
    // recordings that follow.
    void holdEncoder(bool held) { encoder.setHeld(held); }
    bool encoderReady() const { return encoder.ready(); }
    void setQueueLimit(qsizetype bytes) { encoder.setQueueLimit(bytes); }
    // The file refuses bytes beyond `bytes` with the errno `code` (a removed stick: EIO).
    void failWritesBeyond(qint64 bytes, int code) { encoder.failWritesBeyond(bytes, code); }

signals:
    void changed();
    void message(const QString& text, bool error);
    void finished(const QString& file, bool success);

private:
    bool refuse(const QString& text, const QString& why);
    bool begin(const QString& file, const QSize& size, double fps);
    void sendShots();
    void sendShot(const QImage& shot);
    void finishFile();
    void encoderStateChanged(VideoEncoder::State state);
    void encoderError(const QString& text);
    void cameraStopped();
    void complete();
    qint64 elapsedNs() const;

    Capture& capture;
    VideoEncoder encoder;
    Clock clock;
    FreeSpace freeSpace;
    VideoPacing pacing;
    qint64 clockStart = -1;  // clock() when the encoder confirmed the recording
    qint64 clockStop = -1;   // clock() at completion
    QTimer tick;
    QList<QImage> shots;  // of a recording of shots, taken before the encoder began the file
    bool ofShots = false;
    std::function<QImage(const QImage&)> shotFilter;
    std::function<VideoMirror()> mirror;
    QSize frameSize{-1, -1};
    QString path;
    QString unfinishedList;
    QString errorText;
    QString stopReason;
    double frameRate = 30;
    quint64 sent = 0;
    bool active = false;
    bool stopping = false;
    bool started = false;
};
