#pragma once

#include "capture/capture.h"

#include <QImage>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>

#include <cstring>

// Feeds a capture session as a camera would: the picture goes into the session's own video sink
// as a video frame and takes the whole way a camera's frame takes (conversion back to an image,
// freshness, signals). A 32-bit RGB image comes out of the session pixel for pixel as it went
// in.
namespace CaptureFeed {

inline QVideoFrame videoFrame(const QImage& picture) {
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    // B G R x in memory is what a 0xffRRGGBB word is on little endian.
    QVideoFrame frame(QVideoFrameFormat(image.size(), QVideoFrameFormat::Format_BGRX8888));
    if (!frame.map(QVideoFrame::WriteOnly))
        return QVideoFrame();
    const size_t rowBytes = size_t(image.width()) * 4;
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(frame.bits(0) + qsizetype(y) * frame.bytesPerLine(0), image.constScanLine(y),
                    rowBytes);
    frame.unmap();
    return frame;
}

// False when the session is not running (it has no sink then).
inline bool push(Capture& capture, const QImage& image) {
    QVideoSink* sink = capture.videoSink();
    if (!sink)
        return false;
    sink->setVideoFrame(videoFrame(image));
    return true;
}

}  // namespace CaptureFeed
