#pragma once

#include <QImage>
#include <QPointF>
#include <QSize>

#include <opencv2/core.hpp>

// The shift between two frames of a slide moved under the objective (the stage only shifts, it
// does not turn): phase correlation on reduced luma, first coarse on the part the frames share
// where the shift is expected, then finer on a patch of that part around the coarse estimate,
// its peak found between the pixels from the correlation summed there.
class ShiftTracker {
public:
    // What tracking keeps of a frame: its luma at two reduced sizes, in bytes (a placed frame
    // keeps its view for as long as the mosaic lives, so it is kept small).
    struct View {
        QSize size;              // of the frame itself
        cv::Mat coarse;          // half the fine plane
        cv::Mat fine;            // kFineWidth to twice that wide (the frame itself when smaller)
        double coarseScale = 1;  // reduced pixels per frame pixel
        double fineScale = 1;
        bool isNull() const { return size.isEmpty(); }
    };
    struct Match {
        QPointF shift;  // in frame pixels: what is at p in `from` is at p + shift in `to`
        // How alike the frames are where the shift lays them over each other: 0 (nothing
        // shared) to 1 (the same picture).
        double response = 0;
    };

    // The fine plane is the frame reduced by the largest power of two that leaves it at least
    // kFineWidth wide (a quarter of a 1080p frame, a half of a 720p one); the coarse plane is
    // half of it. The coarse plane follows a hand's motion between two frames, the fine one
    // places to a fraction of a frame pixel.
    static constexpr int kFineWidth = 480;
    static constexpr int kCoarseWidth = kFineWidth / 2;
    // The fine peak summed between the pixels (1), or OpenCV's peak as it is (0).
    static constexpr int kRefinements = 1;
    // Coarse only: enough to tell whether and roughly where two frames meet.
    static constexpr int kCoarseOnly = -1;

    static View view(const QImage& frame) { return view(frame, frame.size()); }
    // The view of a frame of `frameSize` from a picture of it reduced by a power of two, at
    // least kFineWidth wide where the frame is.
    static View view(const QImage& picture, QSize frameSize);
    // `expected`: where the shift is thought to be (the view's motion predicted); the search
    // reaches about a quarter of the field around it. `refinements`: kRefinements, 0 for OpenCV's
    // peak as it is, or kCoarseOnly.
    static Match match(const View& from, const View& to, QPointF expected = QPointF(),
                       int refinements = kRefinements);
};
