#pragma once

#include "capture/compressed_frame.h"
#include "capture/frame_decoder.h"

#include <QImage>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Decodes the camera's frames for the screen on a thread of its own, reduced while decoding to
// about the size they are shown at, so that the GUI thread only paints. It works on the newest
// frame only: a frame handed over while the one before still waits takes its place, and a
// decoded picture not yet collected is replaced by the next one, so neither side ever queues
// up work the other cannot keep pace with.
//
// The result goes to `deliver` on the thread of `context` (queued), together with the stamp
// given with the frame, and never after the decoder or the context is gone: a picture still on
// its way then is dropped. The decoder is made and destroyed on the context's thread.
//
// While a recording runs, its encoder decodes every frame into 4:2:0 planes anyway. It claims
// the frames it queues with none waiting before them (claim()) and hands their planes over
// (fromPlanes()); the picture is then shrunk and converted from those planes on the encoder's
// thread, and the frame is not decoded a second time here. A claimed frame the encoder gives up
// (unclaim()) is decoded here after all.
class ScreenDecoder {
public:
    using Deliver = std::function<void(const QImage& image, quint64 stamp)>;

    ScreenDecoder(QObject* context, Deliver deliver);
    ~ScreenDecoder();
    ScreenDecoder(const ScreenDecoder&) = delete;
    ScreenDecoder& operator=(const ScreenDecoder&) = delete;

    // reduction: 1, 2, 4 or 8, done while decoding; shown, when valid and smaller than what that
    // leaves, is the size the picture is then shrunk to (so that it paints pixel for pixel).
    void decode(const CompressedFrame& frame, int reduction, QSize shown, quint64 stamp);
    // Forgets the frame waiting and the picture not yet collected (a session ended).
    void drop();
    // The context's thread: a frame whose picture is wanted at once rather than after the way
    // through the screen's thread (a session's first), decoded here and counted as the thread
    // counts its own; null when it did not decode.
    QImage decodeNow(const CompressedFrame& frame, int reduction);

    // The GUI thread, for a frame that `decode` will be given too: someone else (the
    // recorder's encoder) decodes it and hands it over, the screen's thread leaves it alone.
    // Claims last until unclaim() or drop(). Pictures (Image frames) are never claimed.
    void claim(const CompressedFrame& frame);
    // Any thread: a frame claimed before, decoded into full-size planes (y: width × height,
    // u and v: half of each, rounded up) in the numbers `colour` describes. The picture shown
    // is made from them at once, with the reduction and size of the last decode() call, when
    // the frame is still the newest: the planes of a frame claimed before the newest claim, or
    // of one that a newer unclaimed frame overtook, show nothing. The planes are no longer read
    // once this returns.
    void fromPlanes(const CompressedFrame& frame, const uchar* y, int strideY, const uchar* u,
                    int strideU, const uchar* v, int strideV, YuvColour colour);
    // Any thread: a claimed frame did not decode; it counts as a damaged frame.
    void claimedDamaged(const CompressedFrame& frame);
    // Any thread: no more frames come through fromPlanes; the newest claimed frame that was
    // not handed over is decoded here.
    void unclaim();

    // Frames found damaged (on this thread or by the claimer) and frames that decoded, since
    // the decoder was made; and when the last one decoded, in milliseconds of the steady clock
    // (0 before any). A run of damaged frames raises the first and leaves the others.
    quint64 damagedFrames() const { return damaged.load(std::memory_order_relaxed); }
    quint64 decodedFrames() const { return good.load(std::memory_order_relaxed); }
    qint64 lastDecodedMs() const { return lastGoodMs.load(std::memory_order_relaxed); }
    // Of the frames decoded, those whose planes came from the claimer.
    quint64 framesFromPlanes() const { return handedOver.load(std::memory_order_relaxed); }

    // Test seam: while held, the thread decodes nothing, and planes handed over are left for
    // it to decode once let go.
    void setHeld(bool held);
    // Test seam: returns once the thread waits with nothing it may do (no frame, or held), so
    // that every picture it made is posted by then.
    void waitUntilIdle();

private:
    void run();
    void collect();
    // Under mutex: the picture is ready for the GUI thread; true when a collection must be
    // posted for it.
    bool post(QImage image, quint64 stamp);
    void decodedOne();
    void damagedOne(const QString& why);

    QPointer<QObject> context;
    Deliver deliver;
    FrameDecoder nowDecoder;  // decodeNow()'s, on the context's thread
    // Pictures are posted to this object rather than to the context: it dies with the decoder,
    // and so does a collection still queued then, instead of running on a decoder that is gone.
    QObject mailbox;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idleChanged;
    // Guarded by mutex.
    CompressedFrame waiting;
    int waitingReduction = 1;
    QSize waitingShown;
    quint64 waitingStamp = 0;
    QImage decoded;
    quint64 decodedStamp = 0;
    bool collectPosted = false;
    bool held = false;
    bool idle = false;  // the thread waits for wake
    bool quit = false;
    bool claiming = false;
    CompressedFrame claimed;  // the newest frame claimed
    bool claimedHandedOver = false;
    bool claimedIsNewest = false;  // no frame came to decode() after the claimed one
    // The shrunk planes of a frame handed over; guarded by planesMutex, which is never held
    // with mutex taken the other way round.
    std::mutex planesMutex;
    std::vector<uchar> shrunk;
    // Consecutive damaged frames, for the log's one line per run; guarded by logMutex.
    std::mutex logMutex;
    quint64 damagedRun = 0;
    std::atomic<quint64> damaged{0};
    std::atomic<quint64> good{0};
    std::atomic<quint64> handedOver{0};
    std::atomic<qint64> lastGoodMs{0};
    std::thread worker;
};
