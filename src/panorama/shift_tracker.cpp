#include "panorama/shift_tracker.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace {

constexpr int kRefinements = 2;

cv::Mat reduced(const cv::Mat& luma, double scale) {
    cv::Mat small;
    if (scale >= 1.0)
        small = luma;
    else
        cv::resize(luma, small, cv::Size(), scale, scale, cv::INTER_AREA);
    cv::Mat out;
    small.convertTo(out, CV_32F);
    return out;
}

// Phase correlation with a Hann window against the frame edges; the shift as OpenCV finds it,
// the content of `b` against `a`.
cv::Point2d correlate(const cv::Mat& a, const cv::Mat& b, double* response) {
    cv::Mat window;
    cv::createHanningWindow(window, a.size(), CV_32F);
    return cv::phaseCorrelate(a, b, window, response);
}

}  // namespace

ShiftTracker::View ShiftTracker::view(const QImage& frame) {
    View v;
    if (frame.isNull())
        return v;
    const QImage grey = frame.convertToFormat(QImage::Format_Grayscale8);
    const cv::Mat luma(grey.height(), grey.width(), CV_8U, const_cast<uchar*>(grey.constBits()),
                       size_t(grey.bytesPerLine()));
    v.size = frame.size();
    v.coarseScale = std::min(1.0, double(kCoarseWidth) / frame.width());
    v.fineScale = std::min(1.0, double(kFineWidth) / frame.width());
    v.coarse = reduced(luma, v.coarseScale);
    v.fine = reduced(luma, v.fineScale);
    return v;
}

// The part of `from` and `to` both show when the content moved by `shift` (whole pixels of the
// planes), or false when too little of it is left to correlate.
static bool overlap(const cv::Mat& from, const cv::Mat& to, int dx, int dy, cv::Mat* a,
                    cv::Mat* b) {
    const int w = from.cols - std::abs(dx), h = from.rows - std::abs(dy);
    if (w < 48 || h < 48)
        return false;
    // Copied: the correlation wants continuous planes.
    *a = from(cv::Rect(std::max(0, -dx), std::max(0, -dy), w, h)).clone();
    *b = to(cv::Rect(std::max(0, dx), std::max(0, dy), w, h)).clone();
    return true;
}

// How alike the two planes are where `shift` lays them over each other: the correlation
// coefficient, 0 for unrelated pictures, 1 for the same one (whatever their brightness).
static double likeness(const cv::Mat& from, const cv::Mat& to, QPointF shift, double scale) {
    cv::Mat a, b;
    if (!overlap(from, to, int(std::lround(shift.x() * scale)), int(std::lround(shift.y() * scale)),
                 &a, &b))
        return 0;
    cv::Scalar meanA, devA, meanB, devB;
    cv::meanStdDev(a, meanA, devA);
    cv::meanStdDev(b, meanB, devB);
    if (devA[0] <= 0 || devB[0] <= 0)
        return 0;
    cv::Mat product;
    cv::multiply(a - meanA[0], b - meanB[0], product);
    return std::max(0.0, cv::mean(product)[0] / (devA[0] * devB[0]));
}

ShiftTracker::Match ShiftTracker::match(const View& from, const View& to, QPointF expected) {
    Match m;
    if (from.isNull() || to.isNull() || from.size != to.size)
        return m;
    // Coarse, on the part the frames share where the shift is expected to be: what remains is
    // how far the view moved since, well within half of that part.
    cv::Mat a, b;
    const int cx = int(std::lround(expected.x() * from.coarseScale));
    const int cy = int(std::lround(expected.y() * from.coarseScale));
    if (!overlap(from.coarse, to.coarse, cx, cy, &a, &b))
        return m;
    double peak = 0;
    const cv::Point2d coarse = correlate(a, b, &peak);
    m.shift = QPointF((cx + coarse.x) / from.coarseScale, (cy + coarse.y) / from.coarseScale);
    // The peak alone is no proof: the JPEG blocks of two unrelated frames line up at no shift
    // and give a strong one. What counts is whether the frames look alike where it lays them.
    m.response = likeness(from.coarse, to.coarse, m.shift, from.coarseScale);
    if (m.response <= 0)
        return m;
    // Finer, on the part both frames show: the coarse shift brought to whole fine pixels, and
    // what remains measured there.
    const int dx = int(std::lround(m.shift.x() * from.fineScale));
    const int dy = int(std::lround(m.shift.y() * from.fineScale));
    if (!overlap(from.fine, to.fine, dx, dy, &a, &b))
        return m;
    double response = 0;
    cv::Point2d rest = correlate(a, b, &response);
    (void)response;
    // The peak's centroid leans towards whole pixels; moving `b` back by what was found and
    // measuring again takes most of that lean away.
    for (int pass = 0; pass < kRefinements; ++pass) {
        const cv::Mat back = (cv::Mat_<double>(2, 3) << 1, 0, -rest.x, 0, 1, -rest.y);
        cv::Mat moved;
        cv::warpAffine(b, moved, back, b.size(), cv::INTER_CUBIC, cv::BORDER_REFLECT);
        double ignored = 0;
        rest += correlate(a, moved, &ignored);
    }
    // A refinement that moves by more than a coarse pixel found something else.
    if (std::abs(rest.x) * from.coarseScale > from.fineScale ||
        std::abs(rest.y) * from.coarseScale > from.fineScale)
        return m;
    m.shift = QPointF((dx + rest.x) / from.fineScale, (dy + rest.y) / from.fineScale);
    return m;
}
