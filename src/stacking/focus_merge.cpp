#include "stacking/focus_merge.h"

#include <QThread>
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

#include "stacking/image_plane.h"
#include "stacking/sharpness.h"
#include "stacking/stack_alignment.h"
#include "stacking/stacking_log.h"

namespace {

// Work units of the stages, weighted roughly by what they cost, for the progress bar.
constexpr double kPairWeight = 1.0;
constexpr double kSharpnessWeight = 1.0;
constexpr double kBlendWeight = 3.0;

// Counts finished units and passes the share on; the first refusal sticks for every thread.
class ProgressGate {
public:
    ProgressGate(const FocusMerge::Progress& callback, double total)
        : callback(callback), total(total) {}

    bool step(double units) {
        std::lock_guard<std::mutex> lock(mutex);
        done += units;
        if (!stopped && callback && !callback(std::min(1.0, done / total)))
            stopped = true;
        return !stopped;
    }
    bool cancelled() {
        std::lock_guard<std::mutex> lock(mutex);
        return stopped;
    }

private:
    FocusMerge::Progress callback;
    double total;
    double done = 0;
    bool stopped = false;
    std::mutex mutex;
};

// Runs work(item, thread) for items 0..count-1 on `threads` threads; stops handing out items
// once the gate is closed.
template <typename Work>
void parallelFor(int count, int threads, ProgressGate& gate, Work work) {
    std::atomic<int> next{0};
    auto run = [&](int thread) {
        for (int item = next++; item < count && !gate.cancelled(); item = next++)
            work(item, thread);
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(run, t);
    run(0);
    for (std::thread& t : pool)
        t.join();
}

using Pyramid = std::vector<ImagePlane>;

int pyramidLevels(int width, int height) {
    int levels = 1;
    while (std::min(width, height) > 16 && levels < 8) {
        width = (width + 1) / 2;
        height = (height + 1) / 2;
        ++levels;
    }
    return levels;
}

Pyramid gaussianPyramid(ImagePlane base, int levels) {
    Pyramid p;
    p.reserve(size_t(levels));
    p.push_back(std::move(base));
    while (int(p.size()) < levels)
        p.push_back(pyramidDown(p.back()));
    return p;
}

// Turns a Gaussian pyramid into a Laplacian one in place: every level but the coarsest keeps
// only what the next coarser level does not already hold.
void toLaplacian(Pyramid& p) {
    for (size_t k = 0; k + 1 < p.size(); ++k) {
        const ImagePlane up = pyramidUp(p[k + 1], p[k].width, p[k].height);
        float* d = p[k].data.data();
        const float* u = up.data.data();
        for (size_t i = 0; i < p[k].data.size(); ++i)
            d[i] -= u[i];
    }
}

void accumulate(Pyramid& into, const Pyramid& laplacian, const Pyramid& weight) {
    for (size_t k = 0; k < into.size(); ++k) {
        float* a = into[k].data.data();
        const float* l = laplacian[k].data.data();
        const float* w = weight[k].data.data();
        for (size_t i = 0; i < into[k].data.size(); ++i)
            a[i] += l[i] * w[i];
    }
}

ImagePlane collapse(const Pyramid& p) {
    ImagePlane r = p.back();
    for (int k = int(p.size()) - 2; k >= 0; --k) {
        ImagePlane up = pyramidUp(r, p[size_t(k)].width, p[size_t(k)].height);
        const float* l = p[size_t(k)].data.data();
        for (size_t i = 0; i < up.data.size(); ++i)
            up.data[i] += l[i];
        r = std::move(up);
    }
    return r;
}

Pyramid emptyPyramid(int width, int height, int levels) {
    Pyramid p;
    for (int k = 0; k < levels; ++k) {
        p.emplace_back(width, height);
        width = (width + 1) / 2;
        height = (height + 1) / 2;
    }
    return p;
}

// Energy of a pixel a frame does not cover: below any real energy, which is never negative.
constexpr float kUncovered = -1.0f;
// Below this share of the sharpest frame's energy a frame gets no weight; from it up to the
// sharpest, its weight rises smoothly to one.
constexpr float kBlendFrom = 0.5f;

float weightFor(float energy, float sharpest) {
    if (energy < 0.0f)
        return 0.0f;
    if (energy >= sharpest)
        return 1.0f;
    const float r = (energy / sharpest - kBlendFrom) / (1.0f - kBlendFrom);
    if (r <= 0.0f)
        return 0.0f;
    return r * r * (3.0f - 2.0f * r);
}

uchar toByte(float v) {
    return uchar(std::clamp(std::lround(v), 0L, 255L));
}

}  // namespace

FocusMergeResult FocusMerge::merge(const QList<QImage>& input, const Options& options,
                                   const Progress& progress) {
    FocusMergeResult result;
    // The most common size wins, the earliest seen among equals: one odd frame, wherever it sits
    // in the series, must not decide which of the others are merged.
    QList<QSize> sizes;
    QList<int> counts;
    for (const QImage& f : input) {
        if (f.isNull())
            continue;
        const qsizetype at = sizes.indexOf(f.size());
        if (at < 0) {
            sizes.append(f.size());
            counts.append(1);
        } else {
            ++counts[at];
        }
    }
    const QSize size = sizes.isEmpty()
                           ? QSize()
                           : sizes[std::max_element(counts.begin(), counts.end()) - counts.begin()];
    QList<QImage> frames;
    for (const QImage& f : input) {
        if (f.isNull())
            continue;
        if (f.size() != size) {
            ++result.leftOut;
            continue;
        }
        frames.append(f.format() == QImage::Format_RGB32 ? f
                                                         : f.convertToFormat(QImage::Format_RGB32));
    }
    if (frames.size() < 2) {
        result.image = frames.value(0);
        result.shifts = QVector<QPoint>(frames.size());
        if (!result.image.isNull()) {
            result.depthMap = QImage(result.image.size(), QImage::Format_Grayscale8);
            result.depthMap.fill(0);
        }
        return result;
    }
    const int n = int(frames.size());
    const int width = frames.first().width(), height = frames.first().height();
    const int threads =
        std::clamp(options.threads > 0 ? options.threads : QThread::idealThreadCount(), 1,
                   options.threads > 0 ? options.threads : 4);
    ProgressGate gate(progress, (n - 1) * kPairWeight + n * kSharpnessWeight + n * kBlendWeight);

    // 1. Alignment: each neighbour pair on its own, then chained to the first frame.
    QVector<QPoint> neighbour(n - 1);
    if (options.align) {
        const int maxShift = StackAlignment::maxShiftFor(width, height);
        parallelFor(n - 1, threads, gate, [&](int i, int) {
            neighbour[i] = StackAlignment::shiftBetween(lumaPlane(frames[i]),
                                                        lumaPlane(frames[i + 1]), maxShift);
            gate.step(kPairWeight);
        });
    }
    result.shifts = StackAlignment::chain(neighbour);

    // 2. The sharpest frame of every pixel and its energy. Pixels a shifted frame does not really
    //    cover (its edge repeated) never count.
    const int radius = Sharpness::radiusFor(width);
    auto coveredEnergy = [&](int i) {
        const QPoint s = result.shifts[i];
        ImagePlane e = Sharpness::energy(lumaPlane(frames[i], s), radius);
        const int x0 = std::max(0, -s.x()), x1 = std::min(width, width - s.x());
        const int y0 = std::max(0, -s.y()), y1 = std::min(height, height - s.y());
        for (int y = 0; y < height; ++y) {
            float* er = e.row(y);
            const bool rowInside = y >= y0 && y < y1;
            for (int x = 0; x < width; ++x)
                if (!rowInside || x < x0 || x >= x1)
                    er[x] = kUncovered;
        }
        return e;
    };
    struct Best {
        ImagePlane energy;
        std::vector<quint8> index;
    };
    std::vector<Best> best(static_cast<size_t>(threads));
    for (Best& b : best) {
        b.energy = ImagePlane(width, height, kUncovered);
        b.index.assign(size_t(width) * height, 0);
    }
    parallelFor(n, threads, gate, [&](int i, int thread) {
        const ImagePlane e = coveredEnergy(i);
        Best& b = best[size_t(thread)];
        for (size_t p = 0; p < b.index.size(); ++p) {
            // Equal energy keeps the earlier frame, whichever thread saw it first.
            if (e.data[p] > b.energy.data[p] || (e.data[p] == b.energy.data[p] && i < b.index[p])) {
                b.energy.data[p] = e.data[p];
                b.index[p] = quint8(i);
            }
        }
        gate.step(kSharpnessWeight);
    });
    if (gate.cancelled()) {
        result.cancelled = true;
        return result;
    }
    for (size_t t = 1; t < best.size(); ++t) {
        float* e0 = best[0].energy.data.data();
        quint8* i0 = best[0].index.data();
        const float* et = best[t].energy.data.data();
        const quint8* it = best[t].index.data();
        for (size_t p = 0; p < best[0].index.size(); ++p)
            if (et[p] > e0[p] || (et[p] == e0[p] && it[p] < i0[p])) {
                e0[p] = et[p];
                i0[p] = it[p];
            }
    }
    const std::vector<quint8>& index = best[0].index;
    const ImagePlane& sharpest = best[0].energy;

    // 3. Blend: the Laplacian pyramid of every frame weighted by the Gaussian pyramid of its
    //    weight. A frame's weight is one where it is the sharpest and falls off smoothly as its
    //    energy drops below the sharpest's, so where two frames are nearly as sharp (a rim where
    //    two depths meet) both contribute and the choice leaves no cut. The weights do not add up
    //    to one, so their pyramid is summed too and divides the result level by level.
    const int levels = pyramidLevels(width, height);
    std::vector<std::array<Pyramid, 4>> sums(static_cast<size_t>(threads));
    for (auto& s : sums)
        for (Pyramid& p : s)
            p = emptyPyramid(width, height, levels);
    parallelFor(n, threads, gate, [&](int i, int thread) {
        ImagePlane weight = coveredEnergy(i);
        bool any = false;
        for (size_t p = 0; p < weight.data.size(); ++p) {
            float& w = weight.data[p];
            w = weightFor(w, sharpest.data[p]);
            any = any || w > 0.0f;
        }
        if (any) {
            const Pyramid weights = gaussianPyramid(std::move(weight), levels);
            auto& into = sums[size_t(thread)];
            for (size_t k = 0; k < weights.size(); ++k) {
                float* a = into[3][k].data.data();
                const float* w = weights[k].data.data();
                for (size_t p = 0; p < weights[k].data.size(); ++p)
                    a[p] += w[p];
            }
            ImagePlane planes[3];
            colourPlanes(frames[i], result.shifts[i], planes);
            for (int c = 0; c < 3; ++c) {
                Pyramid lap = gaussianPyramid(std::move(planes[c]), levels);
                toLaplacian(lap);
                accumulate(into[size_t(c)], lap, weights);
            }
        }
        gate.step(kBlendWeight);
    });
    if (gate.cancelled()) {
        result.cancelled = true;
        return result;
    }
    for (size_t t = 1; t < sums.size(); ++t)
        for (int c = 0; c < 4; ++c)
            for (size_t k = 0; k < size_t(levels); ++k) {
                float* a = sums[0][size_t(c)][k].data.data();
                const float* b = sums[t][size_t(c)][k].data.data();
                for (size_t p = 0; p < sums[0][size_t(c)][k].data.size(); ++p)
                    a[p] += b[p];
            }
    const Pyramid& weightSum = sums[0][3];
    ImagePlane channels[3];
    for (int c = 0; c < 3; ++c) {
        Pyramid& total = sums[0][size_t(c)];
        for (size_t k = 0; k < total.size(); ++k) {
            float* a = total[k].data.data();
            const float* w = weightSum[k].data.data();
            for (size_t p = 0; p < total[k].data.size(); ++p)
                a[p] = w[p] > 0.0f ? a[p] / w[p] : 0.0f;
        }
        channels[c] = collapse(total);
    }

    result.image = QImage(width, height, QImage::Format_RGB32);
    result.depthMap = QImage(width, height, QImage::Format_Grayscale8);
    for (int y = 0; y < height; ++y) {
        auto* out = reinterpret_cast<QRgb*>(result.image.scanLine(y));
        uchar* depth = result.depthMap.scanLine(y);
        const float* r = channels[0].row(y);
        const float* g = channels[1].row(y);
        const float* b = channels[2].row(y);
        const quint8* ir = index.data() + size_t(y) * width;
        for (int x = 0; x < width; ++x) {
            out[x] = qRgb(toByte(r[x]), toByte(g[x]), toByte(b[x]));
            depth[x] = uchar(ir[x] * 255 / (n - 1));
        }
    }
    qCInfo(lcStacking, "merged %d frames of %dx%d on %d threads", n, width, height, threads);
    return result;
}
