#pragma once

#include <QImage>
#include <QVector>

#include "stacking/image_plane.h"

// How sharp an image is, locally: the energy of the Laplacian of its luma. In focus, edges are
// steep and the second derivative is large; out of focus the same edges flatten out.
class Sharpness {
public:
    // The squared Laplacian of every pixel, box-smoothed twice over `radius`, so that the choice
    // of source frame follows regions rather than single noisy pixels.
    static ImagePlane energy(const ImagePlane& luma, int radius);
    // The smoothing radius for images this wide: about 8 pixels at 1920.
    static int radiusFor(int width);
    // The mean squared Laplacian over each tile of a cols × rows grid, row after row.
    static QVector<double> tiles(const QImage& image, int cols, int rows);
    // The mean squared Laplacian over the whole image.
    static double overall(const QImage& image);
};
