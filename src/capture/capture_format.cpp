/*
 * Copies a camera format's size, frame rates and pixel format unchanged, so a list of converted
 * modes keeps the camera's indexes.
 */
#include "capture/capture_format.h"

#include <QCameraFormat>

CaptureFormat CaptureFormat::from(const QCameraFormat& format) {
    CaptureFormat mode;
    mode.resolution = format.resolution();
    mode.minFps = format.minFrameRate();
    mode.maxFps = format.maxFrameRate();
    mode.pixelFormat = format.pixelFormat();
    return mode;
}
