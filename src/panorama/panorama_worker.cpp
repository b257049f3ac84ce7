/*
 * Feeds live frames to the dialog's mosaic on a thread of its own. offer() leaves a frame in the
 * single slot `pending`, and run() takes it out, both under the guard. run() then decodes it with
 * no lock held, adds it under the dialog's lock and posts the snapshot to the window.
 */
#include "panorama/panorama_worker.h"

#include <QMetaObject>
#include <QMutexLocker>

#include "capture/frame_decoder.h"
#include "panorama/panorama_dialog.h"

// The thread is the last member declared, so everything run() uses is built before it starts.
PanoramaWorker::PanoramaWorker(PanoramaDialog& dialog)
    : dialog(dialog), thread([this] { run(); }) {}

PanoramaWorker::~PanoramaWorker() {
    {
        std::lock_guard<std::mutex> hold(guard);
        stopping = true;
    }
    wake.notify_one();
    thread.join();
}

void PanoramaWorker::offer(const CompressedFrame& frame) {
    {
        std::lock_guard<std::mutex> hold(guard);
        if (paused)
            return;
        pending = frame;
    }
    wake.notify_one();
}

// Clears the slot both ways, so no frame from before a pause is tracked after it. A frame run()
// has already taken is still added.
void PanoramaWorker::pause(bool on) {
    std::lock_guard<std::mutex> hold(guard);
    paused = on;
    pending = CompressedFrame();
}

void PanoramaWorker::run() {
    FrameDecoder decoder;
    for (;;) {
        CompressedFrame frame;
        {
            std::unique_lock<std::mutex> hold(guard);
            wake.wait(hold, [this] { return stopping || !pending.isNull(); });
            if (stopping)
                return;
            frame = pending;
            pending = CompressedFrame();
        }
        const int reduction = FrameDecoder::reductionFor(
            frame.size(),
            QSize(ShiftTracker::kFineWidth, ShiftTracker::kFineWidth * frame.size().height() /
                                                std::max(1, frame.size().width())));
        const QImage reduced = decoder.toImage(frame, reduction);
        if (reduced.isNull())
            continue;
        PanoramaDialog::Snapshot shown;
        {
            QMutexLocker hold(&dialog.lock);
            const Panorama::Step step =
                dialog.mosaic.add(reduced, frame.size(), [&] { return decoder.toImage(frame, 1); });
            shown = dialog.snapshot(reduced, step);
        }
        QMetaObject::invokeMethod(
            &dialog, [this, shown] { dialog.showSnapshot(shown); }, Qt::QueuedConnection);
    }
}
