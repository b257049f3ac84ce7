#pragma once

#include "capture/compressed_frame.h"

#include <QImage>
#include <QObject>
#include <QPointer>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Decodes the camera's frames for the screen on a thread of its own, reduced while decoding to
// about the size they are shown at, so that the GUI thread only paints. It works on the newest
// frame only: a frame handed over while the one before still waits takes its place, and a
// decoded picture not yet collected is replaced by the next one, so neither side ever queues
// up work the other cannot keep pace with.
//
// The result goes to `deliver` on the thread of `context` (queued), together with the stamp
// given with the frame, and never after the decoder or the context is gone: a picture still on
// its way then is dropped. The decoder is made and destroyed on the context's thread.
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

    // Test seam: while held, the thread decodes nothing.
    void setHeld(bool held);
    // Test seam: returns once the thread waits with nothing it may do (no frame, or held), so
    // that every picture it made is posted by then.
    void waitUntilIdle();

private:
    void run();
    void collect();

    QPointer<QObject> context;
    Deliver deliver;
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
    std::thread worker;
};
