/*
 * Measures sharpness by squaring a Laplacian and then either blurring it into a map per pixel or
 * averaging it over a grid. Both ways start from laplacianEnergy; the averages skip its zero
 * border, while the blur mixes it in.
 */
#include "stacking/sharpness.h"

#include <algorithm>

namespace {

// Squared 4-neighbour Laplacian; the outermost pixels have no full neighbourhood and get 0.
ImagePlane laplacianEnergy(const ImagePlane& luma) {
    const int w = luma.width, h = luma.height;
    ImagePlane out(w, h);
    for (int y = 1; y + 1 < h; ++y) {
        const float* up = luma.row(y - 1);
        const float* mid = luma.row(y);
        const float* down = luma.row(y + 1);
        float* o = out.row(y);
        for (int x = 1; x + 1 < w; ++x) {
            // Even ramps cancel out: 10, 20, 30 across with 20 above and below gives 0. A lone
            // pixel 1 above its surroundings gives 4, squared 16.
            const float l = 4.0f * mid[x] - mid[x - 1] - mid[x + 1] - up[x] - down[x];
            o[x] = l * l;
        }
    }
    return out;
}

}  // namespace

ImagePlane Sharpness::energy(const ImagePlane& luma, int radius) {
    ImagePlane e = laplacianEnergy(luma);
    boxBlur(e, radius);
    boxBlur(e, radius);
    return e;
}

int Sharpness::radiusFor(int width) {
    // Widths below 720 all get the minimum of 2.
    return std::max(2, width / 240);
}

QVector<double> Sharpness::tiles(const QImage& image, int cols, int rows) {
    QVector<double> result(cols * rows, 0.0);
    if (image.isNull() || cols <= 0 || rows <= 0)
        return result;
    const ImagePlane e = laplacianEnergy(lumaPlane(image));
    QVector<qint64> counts(cols * rows, 0);
    for (int y = 1; y + 1 < e.height; ++y) {
        const int ty = std::min(rows - 1, y * rows / e.height);
        const float* r = e.row(y);
        for (int x = 1; x + 1 < e.width; ++x) {
            const int t = ty * cols + std::min(cols - 1, x * cols / e.width);
            result[t] += r[x];
            ++counts[t];
        }
    }
    for (int t = 0; t < result.size(); ++t)
        result[t] = counts[t] ? result[t] / double(counts[t]) : 0.0;
    return result;
}

double Sharpness::overall(const QImage& image) {
    return tiles(image, 1, 1).value(0);
}
