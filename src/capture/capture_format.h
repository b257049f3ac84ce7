#pragma once

#include <QSize>
#include <QVideoFrameFormat>

class QCameraFormat;

// A camera mode as a plain value, so that the choice among modes can be made (and tested)
// without the camera types, which only a real device can produce.
struct CaptureFormat {
    QSize resolution;
    float minFps = 0;
    float maxFps = 0;
    QVideoFrameFormat::PixelFormat pixelFormat = QVideoFrameFormat::Format_Invalid;

    static CaptureFormat from(const QCameraFormat& format);
};
