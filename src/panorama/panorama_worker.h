#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "capture/compressed_frame.h"

class PanoramaDialog;

// Tracks the newest live frame whenever the last one is done; frames that come meanwhile are
// dropped, so tracking never falls behind the camera. The JPEG is decoded reduced (a fraction of
// a full decode), fully only for a frame that is placed.
class PanoramaWorker {
public:
    explicit PanoramaWorker(PanoramaDialog& dialog);
    ~PanoramaWorker();
    PanoramaWorker(const PanoramaWorker&) = delete;
    PanoramaWorker& operator=(const PanoramaWorker&) = delete;

    void offer(const CompressedFrame& frame);
    // While paused, live frames are dropped (blending, measuring, closing).
    void pause(bool on);

private:
    void run();

    PanoramaDialog& dialog;
    std::mutex guard;
    std::condition_variable wake;
    CompressedFrame pending;
    bool stopping = false;
    bool paused = false;
    std::thread thread;
};
