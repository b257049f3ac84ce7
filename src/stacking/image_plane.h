#pragma once

#include <QImage>
#include <QPoint>
#include <vector>

// One channel of an image in floats, row after row. The merge works on these rather than on
// QImage so that pyramids keep their fractions and negative differences.
struct ImagePlane {
    int width = 0;
    int height = 0;
    std::vector<float> data;

    ImagePlane() = default;
    ImagePlane(int w, int h, float fill = 0.0f) : width(w), height(h), data(size_t(w) * h, fill) {}

    bool isNull() const { return width <= 0 || height <= 0; }
    float* row(int y) { return data.data() + size_t(y) * width; }
    const float* row(int y) const { return data.data() + size_t(y) * width; }
    float at(int x, int y) const { return data[size_t(y) * width + x]; }
};

// The luma of an image (0..255), read `shift` pixels away: pixel (x, y) of the result is pixel
// (x + shift.x, y + shift.y) of the image, the nearest edge pixel where that falls outside.
ImagePlane lumaPlane(const QImage& image, QPoint shift = QPoint());
// Red, green and blue planes read with the same rule.
void colourPlanes(const QImage& image, QPoint shift, ImagePlane planes[3]);

// The next coarser level of a Gaussian pyramid: the 5-tap binomial filter, every second sample.
ImagePlane pyramidDown(const ImagePlane& plane);
// The inverse step: `coarse` brought up to width × height with the same filter.
ImagePlane pyramidUp(const ImagePlane& coarse, int width, int height);
// Half the size by averaging 2 × 2 blocks: cheap and good enough to search for a shift.
ImagePlane halve(const ImagePlane& plane);
// A box mean over (2 r + 1)² pixels, edges replicated; in place.
void boxBlur(ImagePlane& plane, int radius);
