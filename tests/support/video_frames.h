#pragma once

#include <QColor>
#include <QSize>
#include <QVideoFrame>
#include <QVideoFrameFormat>

// An uncompressed frame of one colour, as a camera stack that converts on its own would hand it
// to a video sink; invalid when it cannot be mapped.
inline QVideoFrame solidVideoFrame(QSize size, QColor colour) {
    QVideoFrame frame(QVideoFrameFormat(size, QVideoFrameFormat::Format_BGRA8888));
    if (!frame.map(QVideoFrame::WriteOnly))
        return QVideoFrame();
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(frame.bits(0) + y * frame.bytesPerLine(0));
        for (int x = 0; x < size.width(); ++x)
            line[x] = colour.rgba();
    }
    frame.unmap();
    return frame;
}
