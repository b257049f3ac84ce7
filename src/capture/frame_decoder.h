#pragma once

#include "capture/compressed_frame.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <vector>

// What the numbers of decoded 4:2:0 planes mean, for the tags of a file made from them. A
// camera's Motion-JPEG is JFIF: BT.601 matrix over the full range 0…255 (and sRGB's primaries
// and transfer, which are BT.709's primaries); its YUYV is BT.601 over the video range 16…235,
// and so are the planes made from a picture of any other format.
struct YuvColour {
    enum class Range { Full, Limited };
    Range range = Range::Full;
    // Chroma samples sit between two luma samples (JPEG), not on the left one (MPEG).
    bool chromaCentred = true;
};

// Decodes compressed camera frames (Motion-JPEG through libjpeg-turbo, YUYV through libyuv):
//  - for the screen, reduced by 2, 4 or 8 while decoding, which costs a fraction of a full
//    decode, straight into the 32-bit format the painter draws without converting;
//  - at full size, for a photograph, a measurement or a search;
//  - into 4:2:0 planes for the encoder, from the JPEG's own YCbCr without a detour through RGB.
// One object per thread: it keeps a decompressor and scratch planes between frames.
//
// A JPEG is a damaged frame, refused and counted, when libjpeg-turbo fails on it (a warning
// about damaged data still gives a picture) or when its header declares a size other than the
// one the camera announced, or one beyond maxSide and maxPixels: the size is checked before
// anything is allocated for the picture. After a failure the decompressor is made anew, since
// libjpeg-turbo's keeps its error state and would refuse every good frame after it.
class FrameDecoder {
public:
    // No camera's frame comes near these; a frame that claims more asks for gigabytes.
    static constexpr int maxSide = 16384;
    static constexpr qint64 maxPixels = 100000000;

    FrameDecoder();
    ~FrameDecoder();
    FrameDecoder(const FrameDecoder&) = delete;
    FrameDecoder& operator=(const FrameDecoder&) = delete;

    // The largest reduction (1, 2, 4 or 8) that still leaves a frame of frameSize at least as
    // large as shown in both directions, so the painter only ever shrinks; 1 when shown is empty.
    static int reductionFor(QSize frameSize, QSize shown);
    // The size a frame of frameSize has when reduced by reduction (rounded up, as the JPEG
    // decoder does).
    static QSize reducedSize(QSize frameSize, int reduction);

    // The frame as Format_RGB32, reduced by 1, 2, 4 or 8; a null image on failure (errorText()
    // says why). A JPEG with damaged data that still decodes gives its picture and a warning.
    QImage toImage(const CompressedFrame& frame, int reduction = 1);
    QImage toImageFitting(const CompressedFrame& frame, QSize shown) {
        return toImage(frame, reductionFor(frame.size(), shown));
    }

    // The frame as full-size 4:2:0 planes into the caller's buffers (the encoder's frame): luma
    // of the frame's size, each chroma plane of half its width and height, rounded up. False on
    // failure, or when the picture's size is not the frame's.
    bool toI420(const CompressedFrame& frame, uchar* y, int strideY, uchar* u, int strideU,
                uchar* v, int strideV);
    static YuvColour colourOf(const CompressedFrame& frame);
    // Full-range 4:2:0 planes (the JPEG's) squeezed in place into the video range 16…235 (luma)
    // and 16…240 (chroma) of the same matrix, which every player reads the same way; width and
    // height are the luma plane's.
    static void toVideoRange(uchar* y, int strideY, uchar* u, int strideU, uchar* v, int strideV,
                             int width, int height);

    // Why the last call failed, or the decoder's warning about the last frame; empty otherwise.
    QString errorText() const { return error; }
    // Frames refused as damaged (see above) since this decoder was made.
    quint64 damagedFrames() const { return damaged; }

private:
    bool jpegHeader(const CompressedFrame& frame, int* width, int* height, int* subsampling,
                    int* colourspace);
    QImage jpegToImage(const CompressedFrame& frame, int reduction);
    QImage yuyvToImage(const CompressedFrame& frame, int reduction);
    bool jpegToI420(const CompressedFrame& frame, uchar* y, int strideY, uchar* u, int strideU,
                    uchar* v, int strideV);
    // A failed libjpeg-turbo call: false when it was only a warning (the picture is there).
    bool jpegFailed(const char* step);
    void damagedFrame(const QString& why);

    void* jpeg = nullptr;  // the libjpeg-turbo decompressor
    std::vector<uchar> scratch;
    QString error;
    quint64 damaged = 0;
};
