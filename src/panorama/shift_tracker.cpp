#include "panorama/shift_tracker.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace {

// The fine patch: large enough for a fraction of a pixel, small enough that three correlations
// of it cost less than a millisecond.
constexpr int kPatchWidth = 256;
constexpr int kPatchHeight = 192;

// The luma of a frame at `size`, straight from the picture's own pixels: the colour turned to
// grey before reducing, so only one plane is averaged.
cv::Mat fineLuma(const QImage& frame, cv::Size size) {
    cv::Mat grey;
    QImage converted;
    const auto wrap = [](const QImage& image, int type) {
        return cv::Mat(image.height(), image.width(), type, const_cast<uchar*>(image.constBits()),
                       size_t(image.bytesPerLine()));
    };
    switch (frame.format()) {
        case QImage::Format_RGB32:
        case QImage::Format_ARGB32:
        case QImage::Format_ARGB32_Premultiplied:
            // Bytes B, G, R, A on a little-endian machine.
            cv::cvtColor(wrap(frame, CV_8UC4), grey, cv::COLOR_BGRA2GRAY);
            break;
        case QImage::Format_RGB888:
            cv::cvtColor(wrap(frame, CV_8UC3), grey, cv::COLOR_RGB2GRAY);
            break;
        case QImage::Format_Grayscale8:
            grey = wrap(frame, CV_8U);
            break;
        default:
            converted = frame.convertToFormat(QImage::Format_Grayscale8);
            grey = wrap(converted, CV_8U);
            break;
    }
    if (grey.size() == size)
        return grey.clone();
    cv::Mat small;
    cv::resize(grey, small, size, 0, 0, cv::INTER_AREA);
    return small;
}

// The Hann window against the patch edges, made once for every size a thread meets (the sizes
// repeat: the same overlaps and patches come back frame after frame).
const cv::Mat& windowFor(cv::Size size) {
    thread_local std::vector<std::pair<cv::Size, cv::Mat>> windows;
    for (const auto& w : windows)
        if (w.first == size)
            return w.second;
    if (windows.size() >= 16)
        windows.erase(windows.begin());
    cv::Mat window;
    cv::createHanningWindow(window, size, CV_32F);
    windows.emplace_back(size, window);
    return windows.back().second;
}

// The largest length up to `n` whose DFT is fast (made of 2, 3 and 5 only) and even. OpenCV
// pads any other length up to a fast one, which costs a larger transform; and its phase
// correlation finds the peak half a pixel off along an odd length (the centre it measures from
// is half the length, the quadrants it swaps are split at the whole half).
int dftFriendly(int n) {
    thread_local std::vector<int> lengths(1, 0);
    if (int(lengths.size()) <= n) {
        const int from = int(lengths.size());
        lengths.resize(size_t(n) + 1);
        for (int k = from; k <= n; ++k)
            lengths[size_t(k)] =
                k % 2 == 0 && cv::getOptimalDFTSize(k) == k ? k : lengths[size_t(k - 1)];
    }
    return lengths[size_t(std::max(0, n))];
}

// Phase correlation, the content of `b` against `a` (of the same size), on the middle of both
// cut to a length the transform likes.
cv::Point2d correlate(const cv::Mat& a, const cv::Mat& b, double* response) {
    const int w = dftFriendly(a.cols), h = dftFriendly(a.rows);
    const cv::Rect middle((a.cols - w) / 2, (a.rows - h) / 2, w, h);
    cv::Mat fa, fb;
    a(middle).convertTo(fa, CV_32F);
    b(middle).convertTo(fb, CV_32F);
    return cv::phaseCorrelate(fa, fb, windowFor(fa.size()), response);
}

// The part of `from` and `to` both show when the content moved by (dx, dy) whole pixels of the
// planes, as rectangles of each; false when too little of it is left to correlate.
bool overlap(const cv::Mat& from, int dx, int dy, cv::Rect* a, cv::Rect* b) {
    const int w = from.cols - std::abs(dx), h = from.rows - std::abs(dy);
    if (w < 48 || h < 48)
        return false;
    *a = cv::Rect(std::max(0, -dx), std::max(0, -dy), w, h);
    *b = cv::Rect(std::max(0, dx), std::max(0, dy), w, h);
    return true;
}

// How alike the two planes are where (dx, dy) lays them over each other: the correlation
// coefficient, 0 for unrelated pictures, 1 for the same one (whatever their brightness).
double likeness(const cv::Mat& from, const cv::Mat& to, int dx, int dy) {
    cv::Rect ra, rb;
    if (!overlap(from, dx, dy, &ra, &rb))
        return 0;
    cv::Mat a, b;
    from(ra).convertTo(a, CV_32F);
    to(rb).convertTo(b, CV_32F);
    cv::Scalar meanA, devA, meanB, devB;
    cv::meanStdDev(a, meanA, devA);
    cv::meanStdDev(b, meanB, devB);
    if (devA[0] <= 0 || devB[0] <= 0)
        return 0;
    a -= meanA[0];
    b -= meanB[0];
    return std::max(0.0, a.dot(b) / (double(a.total()) * devA[0] * devB[0]));
}

}  // namespace

ShiftTracker::View ShiftTracker::view(const QImage& picture, QSize frameSize) {
    View v;
    if (picture.isNull() || frameSize.isEmpty())
        return v;
    v.size = frameSize;
    // The planes' sizes follow from the frame's; the scales from what the planes really are, so
    // that a size rounded up by the decoder costs no fraction of a pixel.
    const auto planeSize = [&](int width) {
        const double scale = std::min(1.0, double(width) / frameSize.width());
        return cv::Size(std::max(1, int(std::lround(frameSize.width() * scale))),
                        std::max(1, int(std::lround(frameSize.height() * scale))));
    };
    const cv::Size fine = planeSize(std::min(kFineWidth, picture.width()));
    v.fine = fineLuma(picture, fine);
    v.fineScale = double(fine.width) / frameSize.width();
    const cv::Size coarse = planeSize(kCoarseWidth);
    if (coarse.width >= fine.width)
        v.coarse = v.fine;
    else
        cv::resize(v.fine, v.coarse, coarse, 0, 0, cv::INTER_AREA);
    v.coarseScale = double(coarse.width) / frameSize.width();
    return v;
}

ShiftTracker::Match ShiftTracker::match(const View& from, const View& to, QPointF expected,
                                        int refinements) {
    Match m;
    if (from.isNull() || to.isNull() || from.size != to.size)
        return m;
    // Coarse, on the part the frames share where the shift is expected to be: what remains is
    // how far the view moved since, well within half of that part.
    const int cx = int(std::lround(expected.x() * from.coarseScale));
    const int cy = int(std::lround(expected.y() * from.coarseScale));
    cv::Rect ra, rb;
    if (!overlap(from.coarse, cx, cy, &ra, &rb))
        return m;
    double peak = 0;
    const cv::Point2d coarse = correlate(from.coarse(ra), to.coarse(rb), &peak);
    m.shift = QPointF((cx + coarse.x) / from.coarseScale, (cy + coarse.y) / from.coarseScale);
    // The peak alone is no proof: the JPEG blocks of two unrelated frames line up at no shift
    // and give a strong one. What counts is whether the frames look alike where it lays them.
    m.response = likeness(from.coarse, to.coarse, int(std::lround(cx + coarse.x)),
                          int(std::lround(cy + coarse.y)));
    if (m.response <= 0 || refinements < 0)
        return m;

    // Finer, on a patch in the middle of the part both frames show: the coarse shift brought to
    // whole fine pixels, and what remains measured there.
    const int dx = int(std::lround(m.shift.x() * from.fineScale));
    const int dy = int(std::lround(m.shift.y() * from.fineScale));
    if (!overlap(from.fine, dx, dy, &ra, &rb))
        return m;
    // A margin of a few pixels inside the overlap, so that the patch of `to` can move by what
    // the coarse step missed without leaving the frame.
    constexpr int kMargin = 4;
    const int pw = dftFriendly(std::min(kPatchWidth, ra.width - 2 * kMargin));
    const int ph = dftFriendly(std::min(kPatchHeight, ra.height - 2 * kMargin));
    if (pw < 32 || ph < 32)
        return m;
    const cv::Rect patchA(ra.x + (ra.width - pw) / 2, ra.y + (ra.height - ph) / 2, pw, ph);
    const cv::Mat a = from.fine(patchA);
    // The patch of `to` where `a` is thought to be, at its centre moved by `rest`.
    const cv::Point2f centreB(float(patchA.x + dx + (pw - 1) / 2.0),
                              float(patchA.y + dy + (ph - 1) / 2.0));
    double ignored = 0;
    cv::Point2d rest = correlate(a, to.fine(patchA + cv::Point(dx, dy)), &ignored);
    // The peak's centroid leans towards whole pixels; moving the patch of `to` by what was found
    // and measuring again takes most of that lean away.
    for (int pass = 0; pass < refinements; ++pass) {
        if (std::abs(rest.x) > kMargin || std::abs(rest.y) > kMargin)
            break;
        cv::Mat moved;
        cv::getRectSubPix(to.fine, cv::Size(pw, ph),
                          centreB + cv::Point2f(float(rest.x), float(rest.y)), moved, CV_32F);
        rest += correlate(a, moved, &ignored);
    }
    // A refinement that moves by more than a coarse pixel found something else.
    if (std::abs(rest.x) * from.coarseScale > from.fineScale ||
        std::abs(rest.y) * from.coarseScale > from.fineScale)
        return m;
    m.shift = QPointF((dx + rest.x) / from.fineScale, (dy + rest.y) / from.fineScale);
    return m;
}
