#pragma once

#include <QImage>
#include <QRectF>
#include <QString>

#include <optional>

class QPainter;

// The scale bar of microscope images: a round length of the 1-2-5 series with its label, drawn
// in a corner with a dark outline so that it reads on light and dark specimens alike. The one
// painter behind the live view and every saved picture, so that they all look the same.
class ScaleBar {
public:
    struct Length {
        double microns = 0;  // the real length the bar stands for
        double pixels = 0;   // its length in the target's pixels
        QString label;       // "50 мкм", "0,2 мм"
    };

    // The shortest and the longest length of the series, in micrometres.
    static constexpr double shortestMicrons = 0.1;
    static constexpr double longestMicrons = 50000;
    // The share of the width a bar may cover at most.
    static constexpr double maxShare = 0.25;

    // The largest length of the series whose bar covers at most a quarter of `width`, at
    // `pixelsPerMicron` target pixels per micrometre. Nothing when the scale is unusable or even
    // the shortest length is too long.
    static std::optional<Length> choose(double pixelsPerMicron, double width);
    // "0,5 мкм", "10 мкм", "100 мкм", "0,2 мм", "5 мм": micrometres up to 100, millimetres above.
    static QString label(double microns);

    // Paints `length` in the bottom-right corner of `area` (painter coordinates). `unit` is the
    // size of one design pixel: 1 on screen, larger on a big photo.
    static void paint(QPainter& painter, const QRectF& area, const Length& length, double unit = 1);
    // The design pixel for a picture of this size, so that a bar on a photo keeps the proportions
    // it has on a screen of about that height.
    static double unitFor(const QSize& picture);
    // Where paint() puts the bar itself (without label and outline), on whole pixels.
    static QRectF barRect(const QRectF& area, const Length& length, double unit = 1);

    // A copy of `image` with the bar burned in, sized for the full frame at `micronsPerPixel`.
    // The image unchanged when no length fits.
    static QImage burnedIn(const QImage& image, double micronsPerPixel);

    // Text chunks of a PNG carrying the scale, for other tools: "MicronsPerPixel",
    // "Objective" (the magnification), "CalibrationDate" (ISO 8601 UTC); and the image's dots per
    // metre, which the PNG writer puts into its physical size field (pHYs).
    static void setScaleText(QImage& image, double micronsPerPixel, int objective,
                             const QString& calibratedAt);
    // Image pixels per metre at that scale, rounded; 0 for a scale that has none.
    static int pixelsPerMetre(double micronsPerPixel);
};
