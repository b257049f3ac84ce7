#pragma once

#include "capture/compressed_frame.h"

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <chrono>
#include <memory>
#include <thread>

class ScreenDecoder;

// Mirroring of what is recorded: left and right, top and bottom.
struct VideoMirror {
    bool horizontal = false;
    bool vertical = false;
};

// How frames are stamped and cut into keyframes. The default suits live video: arrival times
// and a keyframe (and a fragment) every half second, with no frame held back by the encoder.
struct VideoPacing {
    // Above 0: the n-th frame is stamped n / playbackRate seconds, whatever its arrival time
    // (a time-lapse played back at this rate).
    double playbackRate = 0;
    // Every frame a keyframe and a fragment of its own, on the disk before the next frame comes
    // (the encoder then holds no frame back).
    bool keyframeEveryFrame = false;
    // Microseconds between keyframes, and so between fragments; 0: the encoder's default. For
    // measuring what each choice costs.
    qint64 keyframeUs = 0;
    // 1: the encoder holds no frame back (slice threads), 0: it may (frame threads), -1: its
    // default. Likewise.
    int noDelay = -1;
};

// The H.264/MP4 back end of a video recording: libavformat's MP4 muxer and libx264, running on a
// thread of its own. The GUI thread only queues the camera's frames as they came (copies of the
// compressed frames, a few megabytes at most, see FrameQueue); the encoder thread decodes each
// straight into the encoder's YUV 4:2:0 planes (a JPEG's own YCbCr, no detour through RGB) and
// encodes it. The file is tagged as what it carries: BT.601 over the video range, sRGB colours.
//
// The object lives on the GUI thread and reports there: the encoder thread never touches it, it
// posts events that are delivered through this object (and dropped when it is gone).
//
// Life of one recording: openFile() (synchronous, creates the file), configure(), record()
// (asynchronous; stateChanged(Recording) once the file header is written, or errorOccurred() and
// stateChanged(Stopped)), sendVideoFrame() for every frame, stop() (asynchronous: the encoder
// drains, closes the file, may rewrite it with its index in front, and reports
// stateChanged(Stopped)).
//
// The file is a fragmented MP4 while it is written: a fragment per keyframe, pushed to the disk
// as soon as it is complete, so that it plays up to its last half second whatever ends the program.
// A write that fails ends the recording with the file cut back to its last whole fragment.
class VideoEncoder : public QObject {
    Q_OBJECT
public:
    enum class State { Stopped, Starting, Recording, Stopping };

    using Pacing = VideoPacing;

    explicit VideoEncoder(QObject* parent = nullptr);
    ~VideoEncoder() override;

    // The MP4 muxer is present.
    static bool isAvailable();
    // An H.264 encoder can be found and opened, and MP4 can carry its output.
    static bool isH264Supported();

    // Creates (or truncates) the output file. Only while stopped.
    bool openFile(const QString& path, QString* error);
    // A broadcast in place of a file: the muxer `muxer` ("flv", "mpegts") writes to `url`
    // through FFmpeg's own protocols, at `bitsPerSecond`. Nothing is connected here; record()
    // connects on the encoder's thread, and a server that does not answer or goes away ends the
    // broadcast with errorOccurred() and stateChanged(Stopped), like a failed write ends a
    // recording. Every network wait is bounded, and the destructor cuts a pending one short.
    // The address is never logged. Stop a broadcast with stop(false). Only while stopped.
    bool openStream(const QString& url, const QString& muxer, int bitsPerSecond, QString* error);
    void configure(const QSize& size, double frameRate, const Pacing& pacing = {});
    void record();
    // faststart: once complete, the file is rewritten with its index in front (a stream copy
    // beside it, then renamed over it); otherwise it stays fragmented.
    void stop(bool faststart = true);

    // For an owner that goes away while the encoder still finishes a file: waits at most `limit`
    // for the encoder thread to end, then delivers at once what it reported (errorOccurred,
    // stateChanged(Stopped)), without running an event loop. False when the thread did not end
    // in time; it then finishes the file on its own.
    bool finishWithin(std::chrono::milliseconds limit);

    // Queues the frame, stamped startUs (microseconds from the recording's start); false when
    // not recording. When the queue is full the newest frame waiting gives way to this one.
    bool sendVideoFrame(const CompressedFrame& frame, qint64 startUs);
    // Frames that gave way to newer ones in this recording.
    quint64 framesReplaced() const;
    // Frames of this recording that did not decode (a camera sends damaged frames under
    // bandwidth pressure): skipped, the frame before lasts until the next good one. A recording
    // ends, with what it holds kept, once no frame has decoded for damagedLimitUs by the frames'
    // stamps; endedOnDamagedFrames() then says so.
    quint64 framesDamaged() const;
    static constexpr qint64 damagedLimitUs = 10000000;
    bool endedOnDamagedFrames() const { return damagedEnd; }
    // Frames waiting in the queue for the encoder's thread.
    int framesQueued() const;
    // For the frames the encoder takes from now on.
    void setMirror(VideoMirror mirror);
    // The screen path to hand the planes of the frames decoded (ScreenDecoder::claim), so that
    // it does not decode them a second time: those queued with no frame waiting before them (a
    // frame behind others is the screen's to decode, so that the picture never waits for a
    // late encoder). For the recordings that follow; it must outlive this object.
    void setScreen(ScreenDecoder* screen) { screenDecoder = screen; }
    // The bound of the frame queue, for the recordings that follow (test seam; the default
    // is FrameQueue::byteLimitFor() the frame size).
    void setQueueLimit(qsizetype bytes) { queueLimit = bytes; }

    State state() const { return currentState; }
    QString errorString() const { return lastError; }

    // Test seams over the encoder thread. While held, the thread takes no frame out of the
    // queue (starting and stopping still go on; a stop takes the frames it finds). ready()
    // is true while the thread waits for a frame with the queue empty.
    void setHeld(bool held);
    bool ready() const;
    // Test seam: the file refuses bytes beyond `bytes` with the errno `code`. For the next
    // openFile().
    void failWritesBeyond(qint64 bytes, int code);

signals:
    void stateChanged(VideoEncoder::State state);
    void errorOccurred(const QString& text);

private:
    struct Shared;  // what the encoder thread works on; outlives this object if need be

    void closeUnusedFile();
    void deliverState(quint64 recording, State state);
    void deliverError(quint64 recording, const QString& text, const QString& detail, bool damaged);

    std::shared_ptr<Shared> shared;
    std::thread worker;
    State currentState = State::Stopped;
    QString lastError;
    QSize size;
    double rate = 30;
    Pacing pacing;
    quint64 recordingNumber = 0;
    qint64 writeFailureAt = -1;
    int writeFailureCode = 0;
    bool held = false;
    qsizetype queueLimit = 0;
    quint64 replacedBefore = 0;  // of the last recording, once its state is gone
    quint64 damagedBefore = 0;   // likewise
    bool damagedEnd = false;
    VideoMirror mirror;
    ScreenDecoder* screenDecoder = nullptr;
};
