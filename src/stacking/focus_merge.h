#pragma once

#include <QImage>
#include <QList>
#include <QMetaType>
#include <QVector>

#include <functional>

// The merged picture of a focus series and what went into it.
struct FocusMergeResult {
    QImage image;     // every region from the frame where it is sharpest; null when cancelled
    QImage depthMap;  // grey: which frame each pixel came from, the first black, the last white
    QVector<QPoint> shifts;  // each frame's shift against the first, as the alignment found it
    int leftOut = 0;         // frames of another size than the most common one, not merged
    bool cancelled = false;
};

// Merges a focus series into one picture that is sharp through the whole depth: the frames are
// aligned to the first, every frame is weighted per pixel by how close its smoothed Laplacian
// energy comes to the sharpest frame's, and the weights are blended over a Laplacian pyramid so
// that seams leave neither halo nor cut.
Q_DECLARE_METATYPE(FocusMergeResult)

class FocusMerge {
public:
    // Told the share done (0..1), from any of the merge's threads, one call at a time; returning
    // false cancels the merge.
    using Progress = std::function<bool(double done)>;

    struct Options {
        int threads = 0;  // 0: as many as the machine has, at most 4
        bool align = true;
    };

    // Frames of another size than the most common one (the earliest among equally common) are
    // left out and counted. Fewer than two frames give the first frame back as it is.
    static FocusMergeResult merge(const QList<QImage>& frames, const Options& options,
                                  const Progress& progress = {});
    static FocusMergeResult merge(const QList<QImage>& frames) { return merge(frames, Options()); }
};
