#pragma once

#include <QImage>
#include <QString>

#include <functional>

// A frozen frame and the conditions it was taken under. The frame size used everywhere is
// image.size(); a producer without a fresh image returns a default-constructed frame.
struct MeasurementFrame {
    QImage image;
    QString channel;
    // A demonstration scale instead of the microscope's view; never true for camera frames.
    bool demo = false;

    // The one connection the microscope has. Calibrations carry it too, and the calibration file
    // keeps it in every key, so its spelling is part of the stored format.
    static QString usbChannel();
    // A frame of the microscope's camera: the image as captured, on the USB channel, no demo.
    static MeasurementFrame fromCamera(const QImage& image);

    // An image taken on the USB channel.
    bool valid() const;
};

// Gives the latest live frame on demand, or an empty frame when none is fresh.
using FrameSource = std::function<MeasurementFrame()>;

// One-line description of a frame for status lines, e.g. "USB · 1280 × 720".
QString contextText(const MeasurementFrame& frame);
