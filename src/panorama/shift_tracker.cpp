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

// Weights of the normalised cross spectrum: a Gaussian falling to 1/e at 0.12 cycles a pixel.
// The finest detail of a sampled picture is partly aliased, and its phase does not follow the
// shift; weighted equally it pulls the peak towards whole pixels by up to a tenth of one. Chosen
// by the benchmark's frames moved by quarter pixels: 0.08 to 0.14 all bring the error from a
// tenth of a pixel to a few hundredths.
const cv::Mat& lowPassFor(cv::Size size) {
    thread_local std::vector<std::pair<cv::Size, cv::Mat>> weights;
    for (const auto& w : weights)
        if (w.first == size)
            return w.second;
    if (weights.size() >= 16)
        weights.erase(weights.begin());
    constexpr double kCutoff = 0.12;
    cv::Mat weight(size, CV_32F);
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            const double fy = (y <= size.height / 2 ? y : y - size.height) / double(size.height);
            const double fx = (x <= size.width / 2 ? x : x - size.width) / double(size.width);
            weight.at<float>(y, x) = float(std::exp(-(fx * fx + fy * fy) / (kCutoff * kCutoff)));
        }
    weights.emplace_back(size, weight);
    return weights.back().second;
}

// OpenCV's peak is the centroid of the correlation around its highest point, which leans towards
// whole pixels by up to a tenth of one; and a patch moved by interpolation and correlated again
// only trades that lean for the interpolation's own. The correlation itself is known between the
// pixels: it is the inverse transform of the cross spectrum, which can be summed at any shift.
// It is summed, weighted towards the coarser detail, on a grid of twentieths of a pixel around
// `near` (a product of three small matrices), and the highest point of the grid found to a
// fraction of a step by a parabola.
cv::Point2d finerPeak(const cv::Mat& a, const cv::Mat& b, cv::Point2d near) {
    constexpr int kGrid = 25;  // points each way
    constexpr double kStep = 0.05;
    const int w = dftFriendly(a.cols), h = dftFriendly(a.rows);
    const cv::Rect middle((a.cols - w) / 2, (a.rows - h) / 2, w, h);
    const cv::Mat& window = windowFor(cv::Size(w, h));
    cv::Mat fa, fb, sa, sb, cross;
    a(middle).convertTo(fa, CV_32F);
    b(middle).convertTo(fb, CV_32F);
    cv::multiply(fa, window, fa);
    cv::multiply(fb, window, fb);
    cv::dft(fa, sa, cv::DFT_COMPLEX_OUTPUT);
    cv::dft(fb, sb, cv::DFT_COMPLEX_OUTPUT);
    // What is at p in `a` is at p + s in `b`: b's spectrum against a's conjugate turns by s.
    cv::mulSpectrums(sb, sa, cross, 0, true);
    std::vector<cv::Mat> parts;
    cv::split(cross, parts);
    cv::Mat magnitude;
    cv::magnitude(parts[0], parts[1], magnitude);
    magnitude += 1e-9f;
    cv::divide(parts[0], magnitude, parts[0]);
    cv::divide(parts[1], magnitude, parts[1]);
    const cv::Mat& weight = lowPassFor(cv::Size(w, h));
    cv::multiply(parts[0], weight, parts[0]);
    cv::multiply(parts[1], weight, parts[1]);
    cv::merge(parts, cross);
    // e^(2πi k x / n) for the grid's shifts x and the signed frequencies k.
    const auto turns = [](int n, double from) {
        cv::Mat m(kGrid, n, CV_32FC2);
        for (int g = 0; g < kGrid; ++g)
            for (int k = 0; k < n; ++k) {
                const int signedK = k <= n / 2 ? k : k - n;
                const double angle = 2 * CV_PI * signedK * (from + g * kStep) / n;
                m.at<cv::Vec2f>(g, k) = cv::Vec2f(float(std::cos(angle)), float(std::sin(angle)));
            }
        return m;
    };
    const double x0 = near.x - (kGrid / 2) * kStep, y0 = near.y - (kGrid / 2) * kStep;
    cv::Mat rows, surface;
    cv::gemm(turns(h, y0), cross, 1, cv::noArray(), 0, rows);
    cv::gemm(rows, turns(w, x0), 1, cv::noArray(), 0, surface, cv::GEMM_2_T);
    cv::extractChannel(surface, surface, 0);
    cv::Point best;
    cv::minMaxLoc(surface, nullptr, nullptr, nullptr, &best);
    if (best.x == 0 || best.y == 0 || best.x == kGrid - 1 || best.y == kGrid - 1)
        return near;
    const auto vertex = [](float before, float at, float after) {
        const double bend = before - 2.0 * at + after;
        return bend < 0 ? 0.5 * (before - after) / bend : 0.0;
    };
    const float* row = surface.ptr<float>(best.y);
    const double fx = vertex(row[best.x - 1], row[best.x], row[best.x + 1]);
    const double fy = vertex(surface.at<float>(best.y - 1, best.x), row[best.x],
                             surface.at<float>(best.y + 1, best.x));
    return cv::Point2d(x0 + (best.x + fx) * kStep, y0 + (best.y + fy) * kStep);
}

}  // namespace

ShiftTracker::View ShiftTracker::view(const QImage& picture, QSize frameSize) {
    View v;
    if (picture.isNull() || frameSize.isEmpty())
        return v;
    v.size = frameSize;
    // The fine plane is the frame reduced by a power of two, each of its pixels the mean of a
    // square of whole frame pixels: a plane resampled at any other ratio changes its pattern
    // with the fraction of a pixel the view moved, and the shift found leans by up to a quarter
    // of a pixel. The picture given is the frame already reduced by a power of two (as the JPEG
    // decoder reduces), so what is left to reduce is one too.
    int fineStep = 1;
    while (frameSize.width() / (2 * fineStep) >= kFineWidth)
        fineStep *= 2;
    int given = 1;
    while (given < fineStep && (frameSize.width() + 2 * given - 1) / (2 * given) >= picture.width())
        given *= 2;
    const int step = std::max(1, fineStep / given);
    const cv::Size fine(std::max(1, picture.width() / step), std::max(1, picture.height() / step));
    const QImage whole =
        picture.width() == fine.width * step && picture.height() == fine.height * step
            ? picture
            : picture.copy(0, 0, fine.width * step, fine.height * step);
    v.fine = fineLuma(whole, fine);
    v.fineScale = 1.0 / (given * step);
    // The coarse plane: the fine one halved.
    if (fine.width < 2 * 48 || fine.height < 2 * 48) {
        v.coarse = v.fine;
        v.coarseScale = v.fineScale;
    } else {
        cv::resize(v.fine(cv::Rect(0, 0, fine.width / 2 * 2, fine.height / 2 * 2)), v.coarse,
                   cv::Size(fine.width / 2, fine.height / 2), 0, 0, cv::INTER_AREA);
        v.coarseScale = v.fineScale / 2;
    }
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
    const cv::Mat b = to.fine(patchA + cv::Point(dx, dy));
    double ignored = 0;
    cv::Point2d rest = correlate(a, b, &ignored);
    if (refinements > 0 && std::abs(rest.x) < kMargin && std::abs(rest.y) < kMargin)
        rest = finerPeak(a, b, rest);
    // A refinement that moves by more than a coarse pixel found something else.
    if (std::abs(rest.x) * from.coarseScale > from.fineScale ||
        std::abs(rest.y) * from.coarseScale > from.fineScale)
        return m;
    m.shift = QPointF((dx + rest.x) / from.fineScale, (dy + rest.y) / from.fineScale);
    return m;
}
