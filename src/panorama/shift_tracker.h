#pragma once

#include <QImage>
#include <QPointF>
#include <QSize>

#include <opencv2/core.hpp>

// The shift between two frames of a slide moved under the objective (the stage only shifts, it
// does not turn): phase correlation on reduced luma, first coarse over the whole frame, then
// finer on the part the two frames share, each with OpenCV's sub-pixel peak.
class ShiftTracker {
public:
    // What tracking keeps of a frame: its luma at two reduced sizes, in floats.
    struct View {
        QSize size;              // of the frame itself
        cv::Mat coarse;          // about kCoarseWidth wide
        cv::Mat fine;            // about kFineWidth wide (the frame's own size when it is smaller)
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

    static constexpr int kCoarseWidth = 320;
    static constexpr int kFineWidth = 640;

    static View view(const QImage& frame);
    // `expected`: where the shift is thought to be (the view's motion predicted); the search
    // reaches about a quarter of the field around it.
    static Match match(const View& from, const View& to, QPointF expected = QPointF());
};
