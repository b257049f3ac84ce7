/*
 * Turns Qt images into float planes and shrinks, enlarges or smooths those planes; a read past a
 * border gets the nearest edge sample. The two conversions first bring the image to a 32-bit
 * format and then use a precomputed column table, so a shift costs one lookup per pixel. The two
 * pyramid steps are separable: a horizontal pass fills an intermediate plane and a vertical pass
 * reads it. boxBlur overwrites its argument, whereas the pyramid steps and halve leave their input
 * alone and return a new plane. Nothing is remembered between calls.
 */
#include "stacking/image_plane.h"

#include <algorithm>

namespace {

// Needs n of at least 1, since an empty range has no valid index to return. With n = 5, index -2
// becomes 0 and index 7 becomes 4.
inline int clampIndex(int i, int n) {
    return i < 0 ? 0 : (i >= n ? n - 1 : i);
}

QImage asRgb32(const QImage& image) {
    // Both formats store a pixel as one QRgb, which the callers read straight from the scan line;
    // they ignore the alpha byte.
    if (image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32)
        return image;
    return image.convertToFormat(QImage::Format_RGB32);
}

// The source column of every result column, so the inner loops do no clamping of their own.
std::vector<int> sourceColumns(int width, int dx) {
    std::vector<int> columns(static_cast<size_t>(width));
    // Width 4 with dx = 2 gives columns 2, 3, 3, 3; with dx = -1 it gives 0, 0, 1, 2.
    for (int x = 0; x < width; ++x)
        columns[size_t(x)] = clampIndex(x + dx, width);
    return columns;
}

}  // namespace

ImagePlane lumaPlane(const QImage& source, QPoint shift) {
    const QImage image = asRgb32(source);
    ImagePlane plane(image.width(), image.height());
    const std::vector<int> columns = sourceColumns(plane.width, shift.x());
    for (int y = 0; y < plane.height; ++y) {
        // Rows are clamped like columns: at height 100 and a shift of 3, result rows 96 to 99 all
        // read image row 99.
        const auto* in = reinterpret_cast<const QRgb*>(
            image.constScanLine(clampIndex(y + shift.y(), plane.height)));
        float* out = plane.row(y);
        for (int x = 0; x < plane.width; ++x) {
            const QRgb p = in[columns[size_t(x)]];
            // The weights add up to 1, so a grey pixel keeps its level; pure red at 255 comes out
            // near 76.2.
            out[x] = 0.299f * float(qRed(p)) + 0.587f * float(qGreen(p)) + 0.114f * float(qBlue(p));
        }
    }
    return plane;
}

// The array must hold three planes. Whatever they held is replaced, and the channel values stay on
// the 0..255 scale.
void colourPlanes(const QImage& source, QPoint shift, ImagePlane planes[3]) {
    const QImage image = asRgb32(source);
    for (int c = 0; c < 3; ++c)
        planes[c] = ImagePlane(image.width(), image.height());
    const std::vector<int> columns = sourceColumns(image.width(), shift.x());
    for (int y = 0; y < image.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(
            image.constScanLine(clampIndex(y + shift.y(), image.height())));
        float* r = planes[0].row(y);
        float* g = planes[1].row(y);
        float* b = planes[2].row(y);
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = in[columns[size_t(x)]];
            r[x] = float(qRed(p));
            g[x] = float(qGreen(p));
            b[x] = float(qBlue(p));
        }
    }
}

ImagePlane pyramidDown(const ImagePlane& plane) {
    const int w = plane.width, h = plane.height;
    // Rounding up keeps the last sample of an odd size: width 5 gives 3 columns, taken at 0, 2 and
    // 4, and width 1 stays 1.
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    ImagePlane across(cw, h);
    for (int y = 0; y < h; ++y) {
        const float* in = plane.row(y);
        float* out = across.row(y);
        for (int i = 0; i < cw; ++i) {
            const int x = 2 * i;
            // Only the samples near the left and right edges need clamping, so the inner ones skip
            // it. The centre x needs none in either branch, because 2 * (cw - 1) never exceeds w -
            // 1.
            if (x >= 2 && x + 2 < w) {
                out[i] = (in[x - 2] + in[x + 2] + 4.0f * (in[x - 1] + in[x + 1]) + 6.0f * in[x]) *
                         (1.0f / 16.0f);
            } else {
                out[i] =
                    (in[clampIndex(x - 2, w)] + in[clampIndex(x + 2, w)] +
                     4.0f * (in[clampIndex(x - 1, w)] + in[clampIndex(x + 1, w)]) + 6.0f * in[x]) *
                    (1.0f / 16.0f);
            }
        }
    }
    ImagePlane result(cw, ch);
    for (int j = 0; j < ch; ++j) {
        const int y = 2 * j;
        // For the top row of a plane at least three rows high, a, b and c are all row 0, d is row
        // 1 and e is row 2. The weights 1 4 6 4 1 over 16 keep a flat area at its level.
        const float* a = across.row(clampIndex(y - 2, h));
        const float* b = across.row(clampIndex(y - 1, h));
        const float* c = across.row(y);
        const float* d = across.row(clampIndex(y + 1, h));
        const float* e = across.row(clampIndex(y + 2, h));
        float* out = result.row(j);
        for (int i = 0; i < cw; ++i)
            out[i] = (a[i] + e[i] + 4.0f * (b[i] + d[i]) + 6.0f * c[i]) * (1.0f / 16.0f);
    }
    return result;
}

// The target size is passed in because a coarse width of 3 may come from 5 or from 6 columns.
ImagePlane pyramidUp(const ImagePlane& coarse, int width, int height) {
    const int cw = coarse.width, ch = coarse.height;
    // Even outputs sit on a coarse sample (weights 1 6 1 over 8), odd ones between two (1 1 over
    // 2): the expansion of the binomial filter with the zeros left out.
    ImagePlane across(width, ch);
    for (int j = 0; j < ch; ++j) {
        const float* in = coarse.row(j);
        float* out = across.row(j);
        for (int x = 0; x < width; ++x) {
            // From 2 coarse columns to width 4, output 1 is the mean of samples 0 and 1, while
            // output 3 has no sample 2 and repeats sample 1.
            const int i = x / 2;
            if ((x & 1) == 0)
                out[x] = (in[clampIndex(i - 1, cw)] + 6.0f * in[clampIndex(i, cw)] +
                          in[clampIndex(i + 1, cw)]) *
                         0.125f;
            else
                out[x] = (in[clampIndex(i, cw)] + in[clampIndex(i + 1, cw)]) * 0.5f;
        }
    }
    ImagePlane result(width, height);
    for (int y = 0; y < height; ++y) {
        const int j = y / 2;
        float* out = result.row(y);
        // Same weights as across, now applied to whole rows of the widened plane, so the parity
        // test runs once per row.
        if ((y & 1) == 0) {
            const float* a = across.row(clampIndex(j - 1, ch));
            const float* b = across.row(clampIndex(j, ch));
            const float* c = across.row(clampIndex(j + 1, ch));
            for (int x = 0; x < width; ++x)
                out[x] = (a[x] + 6.0f * b[x] + c[x]) * 0.125f;
        } else {
            const float* a = across.row(clampIndex(j, ch));
            const float* b = across.row(clampIndex(j + 1, ch));
            for (int x = 0; x < width; ++x)
                out[x] = (a[x] + b[x]) * 0.5f;
        }
    }
    return result;
}

ImagePlane halve(const ImagePlane& plane) {
    // Rounds down, so an odd last column or row is dropped and 2 * x + 1 stays inside: width 5
    // gives 2 columns and column 4 goes unused.
    const int w = plane.width / 2, h = plane.height / 2;
    ImagePlane result(w, h);
    for (int y = 0; y < h; ++y) {
        const float* a = plane.row(2 * y);
        const float* b = plane.row(2 * y + 1);
        float* out = result.row(y);
        for (int x = 0; x < w; ++x)
            out[x] = (a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1]) * 0.25f;
    }
    return result;
}

void boxBlur(ImagePlane& plane, int radius) {
    if (radius <= 0 || plane.isNull())
        return;
    const int w = plane.width, h = plane.height;
    const float scale = 1.0f / float(2 * radius + 1);
    std::vector<float> line(static_cast<size_t>(w));
    for (int y = 0; y < h; ++y) {
        float* p = plane.row(y);
        // The results go back into the same row, while the trailing end of the window still needs
        // the original values, hence the copy.
        std::copy(p, p + w, line.begin());
        double sum = 0;
        for (int k = -radius; k <= radius; ++k)
            sum += line[size_t(clampIndex(k, w))];
        for (int x = 0; x < w; ++x) {
            p[x] = float(sum) * scale;
            sum += line[size_t(clampIndex(x + radius + 1, w))] -
                   line[size_t(clampIndex(x - radius, w))];
        }
    }
    // Down the columns with one running sum per column, a row at a time, so memory is read in
    // order.
    ImagePlane source = plane;
    std::vector<double> sums(size_t(w), 0.0);
    for (int k = -radius; k <= radius; ++k) {
        const float* r = source.row(clampIndex(k, h));
        for (int x = 0; x < w; ++x)
            sums[size_t(x)] += r[x];
    }
    for (int y = 0; y < h; ++y) {
        float* out = plane.row(y);
        const float* add = source.row(clampIndex(y + radius + 1, h));
        // By now this row of the plane may already hold its final result, so both window ends are
        // read from the copy made after the horizontal pass.
        const float* drop = source.row(clampIndex(y - radius, h));
        for (int x = 0; x < w; ++x) {
            out[x] = float(sums[size_t(x)]) * scale;
            sums[size_t(x)] += double(add[x]) - double(drop[x]);
        }
    }
}
