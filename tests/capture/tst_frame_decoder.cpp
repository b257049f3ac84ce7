/*
 * Checks the decoding of compressed camera frames into a QImage for the screen, possibly reduced,
 * and into I420 planes for the encoder. Synthetic pictures with known colours are compressed,
 * wrapped as frames and decoded, and the colours are then compared at chosen points within a small
 * tolerance. Other tests send damaged, oversized or odd-sided frames through the same two calls
 * and look at the error text, the count of damaged frames and the bytes after the planes. The
 * scaling of full-range planes to video range is compared with exact arithmetic.
 */
#include <QtTest>

#include <libyuv/convert_argb.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "capture/frame_decoder.h"
#include "capture/jpeg_samples.h"

using namespace JpegSamples;

namespace {

// The size is what the camera announces and need not agree with the JPEG's header; several tests
// pass a different one on purpose.
CompressedFrame jpegFrame(const QByteArray& jpeg, QSize size) {
    return CompressedFrame::fromJpeg(reinterpret_cast<const uchar*>(jpeg.constData()), jpeg.size(),
                                     size, 0);
}

// A YUYV picture whose left half and right half have one video-range BT.601 colour each.
CompressedFrame yuyvFrame(QSize size, const uchar left[3], const uchar right[3]) {
    QByteArray data;
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); x += 2) {
            // Each step writes two pixels as Y U Y V, four bytes, so the width has to be even. At
            // width 64 the pairs from x = 0 to 30 take the left colour and those from 32 to 62 the
            // right one.
            const uchar* c = x < size.width() / 2 ? left : right;
            data += char(c[0]);
            data += char(c[1]);
            data += char(c[0]);
            data += char(c[2]);
        }
    return CompressedFrame::fromYuyv(reinterpret_cast<const uchar*>(data.constData()), data.size(),
                                     size, size.width() * 2, 0);
}

// Video-range BT.601 red and green (Y, U, V), and the colours they stand for.
const uchar yuyvRed[3] = {81, 90, 240};
const uchar yuyvGreen[3] = {145, 54, 34};

// Three separate planes, as the encoder takes them, with chroma at half the size rounded up: a 33
// × 17 picture has 33 × 17 luma samples and 17 × 9 in each chroma plane. Rounding down would leave
// the last column and row without chroma.
struct Planes {
    explicit Planes(QSize size)
        : width(size.width()),
          chromaWidth((size.width() + 1) / 2),
          chromaHeight((size.height() + 1) / 2),
          y(size_t(size.width()) * size.height()),
          u(size_t(chromaWidth) * chromaHeight),
          v(u.size()) {}
    // Kept before the vectors, since members are initialised in the order of declaration and the
    // vectors' sizes are computed from these.
    int width, chromaWidth, chromaHeight;
    std::vector<uchar> y, u, v;
    int lumaAt(QPoint p) const { return y[size_t(p.y()) * width + p.x()]; }
    // Takes picture coordinates: a chroma sample serves a block of 2 × 2 pixels, so (32, 16) reads
    // column 16 of row 8, the last sample of a 33 × 17 picture.
    int uAt(QPoint p) const { return u[size_t(p.y() / 2) * chromaWidth + p.x() / 2]; }
    int vAt(QPoint p) const { return v[size_t(p.y() / 2) * chromaWidth + p.x() / 2]; }
};

// An image without pixels passes, so the callers check for a null image or the expected size
// first.
bool opaque(const QImage& image) {
    // Format_RGB32 promises 0xff in the top byte of every pixel; pixel() would hide it.
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if ((line[x] >> 24) != 0xff)
                return false;
    }
    return true;
}

}  // namespace

class TestFrameDecoder : public QObject {
    Q_OBJECT
private slots:
    // The expected value is the largest of 1, 2, 4 and 8 at which the reduced frame still covers
    // the shown size, so that the view does not have to enlarge it. For 1920 × 1080 shown at 839 ×
    // 472 a half, 960 × 540, is enough and a quarter, 480 × 270, is not.
    void reductionFor_data() {
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<QSize>("shown");
        QTest::addColumn<int>("reduction");
        QTest::newRow("1080p in the default window's view")
            << QSize(1920, 1080) << QSize(839, 472) << 2;
        QTest::newRow("1080p at its own size") << QSize(1920, 1080) << QSize(1920, 1080) << 1;
        QTest::newRow("1080p enlarged") << QSize(1920, 1080) << QSize(2400, 1350) << 1;
        QTest::newRow("1080p in a small view") << QSize(1920, 1080) << QSize(400, 225) << 4;
        QTest::newRow("1080p as a thumbnail") << QSize(1920, 1080) << QSize(240, 135) << 8;
        // Half of 1920 is 960, one pixel short of 961, and a single short side is enough to keep
        // the full size.
        QTest::newRow("just too small at a half") << QSize(1920, 1080) << QSize(961, 540) << 1;
        QTest::newRow("rounded up like the decoder") << QSize(1922, 1082) << QSize(961, 541) << 2;
        // A quarter is 648 × 486 and still covers the view; an eighth, 324 × 243, would not.
        QTest::newRow("5 MP in the view") << QSize(2592, 1944) << QSize(629, 472) << 4;
        QTest::newRow("720p in the view") << QSize(1280, 720) << QSize(839, 472) << 1;
        // A default QSize is -1 × -1, which any reduction would cover, so an unset view needs its
        // own answer: full size.
        QTest::newRow("not laid out yet") << QSize(1920, 1080) << QSize() << 1;
    }

    void reductionFor() {
        QFETCH(QSize, frame);
        QFETCH(QSize, shown);
        QFETCH(int, reduction);
        QCOMPARE(FrameDecoder::reductionFor(frame, shown), reduction);
    }

    void jpegToImage_data() {
        QTest::addColumn<int>("reduction");
        QTest::newRow("full size") << 1;
        QTest::newRow("a half") << 2;
        QTest::newRow("a quarter") << 4;
        QTest::newRow("an eighth") << 8;
    }

    void jpegToImage() {
        QFETCH(int, reduction);
        const QSize size(640, 480);
        const QByteArray jpeg = qtJpeg(quadrants(size), 92);
        FrameDecoder decoder;
        const QImage image = decoder.toImage(jpegFrame(jpeg, size), reduction);
        QVERIFY2(!image.isNull(), qPrintable(decoder.errorText()));
        QCOMPARE(image.format(), QImage::Format_RGB32);
        // Both sides divide evenly by the four reductions, down to 80 × 60 at an eighth, so
        // rounding plays no part here.
        QCOMPARE(image.size(), size / reduction);
        QVERIFY(opaque(image));
        // The centres lie far from the borders between quadrants, where JPEG compression blurs the
        // colours. A failure prints the number of the quadrant.
        for (int i = 0; i < 4; ++i)
            QVERIFY2(distance(image.pixelColor(centreOf(i, image.size())), quadrant[i]) <= 6,
                     qPrintable(QString::number(i)));
        // Qt decodes to the full size here, so the pixel comparison fits that row of the data
        // alone.
        if (reduction == 1) {
            // The same picture as Qt's own decoder makes of it (which the view shows today).
            const QImage qt = QImage::fromData(jpeg, "JPEG").convertToFormat(QImage::Format_RGB32);
            int worst = 0;
            // A step of 7 against JPEG's blocks of 8 moves the sample by one position from block
            // to block, so every position within a block gets compared.
            for (int y = 0; y < size.height(); y += 7)
                for (int x = 0; x < size.width(); x += 7)
                    worst = qMax(worst, distance(image.pixelColor(x, y), qt.pixelColor(x, y)));
            QVERIFY2(worst <= 3, qPrintable(QString::number(worst)));
        }
    }

    void jpegToI420_data() {
        QTest::addColumn<int>("subsampling");
        QTest::newRow("4:2:0") << int(TJSAMP_420);
        QTest::newRow("4:2:2, as most cameras send") << int(TJSAMP_422);
        QTest::newRow("4:4:4") << int(TJSAMP_444);
        QTest::newRow("grey") << int(TJSAMP_GRAY);
    }

    // The planes carry the JPEG's own full-range BT.601 numbers: that, not video range, is what
    // a file made from them must say it holds.
    void jpegToI420() {
        QFETCH(int, subsampling);
        const QSize size(320, 240);
        // Compressed with the subsampling of the row, while the planes expected are 4:2:0 in each
        // case; the decoder has to convert the chroma.
        const CompressedFrame frame = jpegFrame(turboJpeg(quadrants(size), subsampling), size);
        QVERIFY(!frame.isNull());
        QCOMPARE(FrameDecoder::colourOf(frame).range, YuvColour::Range::Full);
        Planes planes(size);
        FrameDecoder decoder;
        QVERIFY2(decoder.toI420(frame, planes.y.data(), planes.width, planes.u.data(),
                                planes.chromaWidth, planes.v.data(), planes.chromaWidth),
                 qPrintable(decoder.errorText()));
        // A grey JPEG has no chroma at all, so both chroma planes must be filled with 128, the
        // neutral value. Planes left at zero would tint the picture.
        const bool grey = subsampling == TJSAMP_GRAY;
        for (int i = 0; i < 4; ++i) {
            const QPoint p = centreOf(i, size);
            const QColor c = quadrant[i];
            QVERIFY(qAbs(planes.lumaAt(p) - fullY(c)) <= 3);
            QVERIFY(qAbs(planes.uAt(p) - (grey ? 128 : fullCb(c))) <= 3);
            QVERIFY(qAbs(planes.vAt(p) - (grey ? 128 : fullCr(c))) <= 3);
        }
        if (grey)
            return;
        // Read back as full range the planes give the picture's colours again.
        QImage back(size, QImage::Format_RGB32);
        // J420 is libyuv's name for full-range BT.601 planes. The video-range conversion would
        // stretch the contrast, turning a luma of 16 into black, and miss the colours.
        libyuv::J420ToARGB(planes.y.data(), planes.width, planes.u.data(), planes.chromaWidth,
                           planes.v.data(), planes.chromaWidth, back.bits(),
                           int(back.bytesPerLine()), size.width(), size.height());
        for (int i = 0; i < 4; ++i)
            QVERIFY(distance(back.pixelColor(centreOf(i, size)), quadrant[i]) <= 6);
    }

    void motionJpegWithoutHuffmanTables() {
        const QSize size(320, 240);
        const QByteArray jpeg = turboJpeg(quadrants(size), TJSAMP_422);
        const QByteArray bare = withoutHuffmanTables(jpeg);
        // Confirms that the tables are really gone. Inside scan data a 0xFF is followed by a zero
        // or a restart marker, so this pair of bytes cannot turn up there by chance.
        QVERIFY(bare.size() < jpeg.size() && !bare.contains("\xff\xc4"));
        FrameDecoder decoder;
        const QImage full = decoder.toImage(jpegFrame(jpeg, size));
        const QImage image = decoder.toImage(jpegFrame(bare, size));
        QVERIFY2(!image.isNull(), qPrintable(decoder.errorText()));
        // Exact, with no tolerance: the two frames hold the same scan data and differ in the
        // tables alone.
        QCOMPARE(image, full);
        Planes planes(size);
        QVERIFY(decoder.toI420(jpegFrame(bare, size), planes.y.data(), planes.width,
                               planes.u.data(), planes.chromaWidth, planes.v.data(),
                               planes.chromaWidth));
    }

    // One decoder takes the whole sequence, so the order matters: the error text is read right
    // after the call it belongs to, and the last step shows that earlier failures leave nothing
    // behind.
    void failures() {
        FrameDecoder decoder;
        const QSize size(320, 240);
        QByteArray jpeg = qtJpeg(noisy(size));
        Planes planes(size);

        // A frame whose picture is not the size announced cannot fill the encoder's planes.
        QVERIFY(!decoder.toI420(jpegFrame(jpeg, QSize(640, 480)), planes.y.data(), planes.width,
                                planes.u.data(), planes.chromaWidth, planes.v.data(),
                                planes.chromaWidth));
        // The message has to name the size found in the JPEG, not the 640 × 480 announced.
        QVERIFY(decoder.errorText().contains(QStringLiteral("320x240")));

        // Damaged scan data still gives a picture (what survived), with the decoder's warning.
        QByteArray damaged = jpeg;
        // The scan header of a colour JPEG takes 14 bytes with its marker, so 20 bytes on the
        // damage falls in the compressed data and the header stays readable.
        const int scan = int(damaged.indexOf("\xff\xda")) + 20;
        // Stops before the two bytes of the end marker, without which no frame could be made from
        // the buffer. The filler is not 0xFF, so it forms no new markers.
        for (int i = scan; i < damaged.size() - 2; ++i)
            damaged[i] = char(0x55);
        const QImage image = decoder.toImage(jpegFrame(damaged, size));
        QVERIFY(!image.isNull());
        QCOMPARE(image.size(), size);

        // A frame without a picture header gives nothing, and says why.
        const QByteArray headless = QByteArray("\xff\xd8", 2) + QByteArray("\xff\xd9", 2);
        QVERIFY(decoder.toImage(jpegFrame(headless, size)).isNull());
        QVERIFY(!decoder.errorText().isEmpty());
        QVERIFY(decoder.toImage(CompressedFrame()).isNull());
        // The frame is good here; the reduction of 3 is what has to be refused, not being one of
        // 1, 2, 4 or 8.
        QVERIFY(decoder.toImage(jpegFrame(jpeg, size), 3).isNull());

        // A good frame afterwards decodes and clears the error.
        QVERIFY(!decoder.toImage(jpegFrame(jpeg, size)).isNull());
        QVERIFY(decoder.errorText().isEmpty());
    }

    // Each way a damaged frame is decoded (the screen's reduced picture, the full-size one, the
    // encoder's planes): the frame is refused and counted, and the good frame after it decodes.
    // libjpeg-turbo's decompressor stays in its error state after some of these and refuses
    // every frame after them unless it is made anew.
    void damagedFrameBetweenGoodOnes_data() {
        QTest::addColumn<QByteArray>("damaged");
        QTest::addColumn<QSize>("announced");
        QTest::addColumn<int>("reduction");  // 0: the encoder's planes
        const QSize size(320, 240);
        const QByteArray good = turboJpeg(quadrants(size), TJSAMP_420);
        // The announced size matches the header where the header itself is not the fault, so that
        // a row fails for the reason in its name and not for a difference in size.
        const struct {
            const char* name;
            QByteArray bytes;
            QSize announced;
        } kinds[] = {
            {"a scan before the frame header", scanBeforeFrameHeader(), size},
            {"cut before its scan", cutBeforeScan(good), size},
            {"a bogus Huffman table", bogusHuffmanTable(good), size},
            {"a header of another size than announced",
             turboJpeg(quadrants(QSize(640, 480)), TJSAMP_420), size},
            {"a header beyond any camera", declaringSize(good, QSize(23040, 23040)),
             QSize(23040, 23040)},
        };
        // Five kinds in three ways of decoding give 15 rows. addRow() formats its name, which
        // newRow() does not.
        for (const auto& kind : kinds)
            for (int reduction : {2, 1, 0})
                QTest::addRow("%s, %s", kind.name,
                              reduction == 2   ? "screen"
                              : reduction == 1 ? "full size"
                                               : "planes")
                    << kind.bytes << kind.announced << reduction;
    }

    void damagedFrameBetweenGoodOnes() {
        QFETCH(QByteArray, damaged);
        QFETCH(QSize, announced);
        QFETCH(int, reduction);
        const QSize size(320, 240);
        const CompressedFrame good = jpegFrame(turboJpeg(quadrants(size), TJSAMP_420), size);
        const CompressedFrame bad = jpegFrame(damaged, announced);
        // Both must get past the cutting of the buffer, or the refusal below would come from a
        // null frame and not from the decoder.
        QVERIFY(!good.isNull() && !bad.isNull());
        FrameDecoder decoder;
        Planes planes(size);
        // Tells whether a frame comes out right, not just whether the call succeeds: a decoder
        // left in a bad state might return a picture of the proper size with wrong colours.
        // Quadrants 0 and 2 are opposite corners, so a picture decoded halfway fails too. With a
        // reduction of 0 the planes are checked instead.
        const auto decodes = [&](const CompressedFrame& frame) {
            if (reduction > 0) {
                const QImage image = decoder.toImage(frame, reduction);
                return !image.isNull() && image.size() == size / reduction &&
                       distance(image.pixelColor(centreOf(0, image.size())), quadrant[0]) <= 6 &&
                       distance(image.pixelColor(centreOf(2, image.size())), quadrant[2]) <= 6;
            }
            return decoder.toI420(frame, planes.y.data(), planes.width, planes.u.data(),
                                  planes.chromaWidth, planes.v.data(), planes.chromaWidth) &&
                   qAbs(planes.lumaAt(centreOf(2, size)) - fullY(quadrant[2])) <= 3 &&
                   qAbs(planes.uAt(centreOf(2, size)) - fullCb(quadrant[2])) <= 3;
        };
        // A good frame goes first, so that the damaged one meets a decoder already in use, as in a
        // running session.
        QVERIFY2(decodes(good), qPrintable(decoder.errorText()));
        QVERIFY(!decodes(bad));
        QVERIFY(!decoder.errorText().isEmpty());
        // One damaged frame adds exactly one, however it was decoded; the good frame before it
        // added nothing.
        QCOMPARE(decoder.damagedFrames(), quint64(1));
        // Twice, since a decoder may recover for one frame and still carry something over to the
        // next.
        for (int i = 0; i < 2; ++i)
            QVERIFY2(decodes(good), qPrintable(decoder.errorText()));
        QCOMPARE(decoder.errorText(), QString());
        QCOMPARE(decoder.damagedFrames(), quint64(1));
    }

    // A picture of gigabytes is refused from its header alone: nothing is allocated for it.
    void sizeLimits_data() {
        QTest::addColumn<QSize>("declared");
        QTest::addColumn<bool>("decodes");
        // Takes the limit from the decoder itself, so this row and the next two follow when it is
        // changed.
        QTest::newRow("the widest side allowed") << QSize(FrameDecoder::maxSide, 16) << true;
        QTest::newRow("one pixel wider") << QSize(FrameDecoder::maxSide + 1, 16) << false;
        QTest::newRow("one pixel taller") << QSize(16, FrameDecoder::maxSide + 1) << false;
        // At four bytes a pixel this would be 432 MB.
        QTest::newRow("108 megapixels") << QSize(12000, 9000) << false;
        // 23040 × 23040 pixels of four bytes are 2123366400 bytes, just below the 2147483647 of a
        // signed 32-bit int: a check for overflow alone would let it through.
        QTest::newRow("2 GB of pixels") << QSize(23040, 23040) << false;
        // About 17 GB, more than 32 bits can count, so the size must not be computed in an int.
        QTest::newRow("the largest a JPEG can declare") << QSize(65500, 65500) << false;
    }

    void sizeLimits() {
        QFETCH(QSize, declared);
        QFETCH(bool, decodes);
        // Changes the size in the header and leaves the scan data of a 64 × 48 picture. The
        // allowed size still has to give an image from data that ends too early.
        const QByteArray jpeg = declaringSize(qtJpeg(noisy(QSize(64, 48))), declared);
        const CompressedFrame frame = jpegFrame(jpeg, declared);
        FrameDecoder decoder;
        const QImage image = decoder.toImage(frame);
        // The same test serves both outcomes; the checks after the early return are for refused
        // sizes.
        QCOMPARE(!image.isNull(), decodes);
        if (decodes) {
            QCOMPARE(image.size(), declared);
            return;
        }
        // The text must contain the declared size, such as 12000x9000, so that a log shows what
        // the camera sent.
        QVERIFY2(decoder.errorText().contains(
                     QStringLiteral("%1x%2").arg(declared.width()).arg(declared.height())),
                 qPrintable(decoder.errorText()));
        QCOMPARE(decoder.damagedFrames(), quint64(1));
        // The encoder's planes are of the recording's size; the header is refused before they
        // are touched.
        const QSize small(64, 48);
        Planes planes(small);
        // Here the frame announces 64 × 48, which fits the planes, while its header declares far
        // more. Trusting the announced size would let the decoder write past them.
        QVERIFY(!decoder.toI420(jpegFrame(jpeg, small), planes.y.data(), planes.width,
                                planes.u.data(), planes.chromaWidth, planes.v.data(),
                                planes.chromaWidth));
    }

    // libjpeg-turbo writes the planes of a 4:2:0 or 4:2:2 picture with odd sides padded to even
    // ones. Decoded into planes of the picture's own size, laid one after another as the
    // encoder's are, nothing spills into the next plane or past the last one, and the corners
    // keep their colours.
    void oddSides_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("subsampling");
        QTest::newRow("640 x 481, 4:2:0") << QSize(640, 481) << int(TJSAMP_420);
        QTest::newRow("641 x 480, 4:2:0") << QSize(641, 480) << int(TJSAMP_420);
        QTest::newRow("33 x 17, 4:2:0") << QSize(33, 17) << int(TJSAMP_420);
        QTest::newRow("33 x 17, 4:2:2") << QSize(33, 17) << int(TJSAMP_422);
        QTest::newRow("33 x 17, grey") << QSize(33, 17) << int(TJSAMP_GRAY);
    }

    void oddSides() {
        QFETCH(QSize, size);
        QFETCH(int, subsampling);
        // Chroma sides are rounded up: 33 × 17 gives 17 × 9, so the planes take 561, 153 and 153
        // bytes and the guard begins at byte 867.
        const int w = size.width(), h = size.height(), cw = (w + 1) / 2, ch = (h + 1) / 2;
        const size_t lumaBytes = size_t(w) * h, chromaBytes = size_t(cw) * ch;
        constexpr size_t guardBytes = 4096;
        // The fill value makes a stray write visible: bytes after the last plane that no longer
        // hold 0xa5 were overwritten.
        std::vector<uchar> buffer(lumaBytes + 2 * chromaBytes + guardBytes, uchar(0xa5));
        uchar* y = buffer.data();
        uchar* u = y + lumaBytes;
        uchar* v = u + chromaBytes;
        FrameDecoder decoder;
        const CompressedFrame frame = jpegFrame(turboJpeg(quadrants(size), subsampling), size);
        // Each plane in a block of its own, as large as it must be: AddressSanitizer's build
        // reports any write past one.
        Planes planes(size);
        QVERIFY2(decoder.toI420(frame, planes.y.data(), planes.width, planes.u.data(),
                                planes.chromaWidth, planes.v.data(), planes.chromaWidth),
                 qPrintable(decoder.errorText()));
        // The second decoding goes into the joined buffer, with the chroma planes directly behind
        // the luma and no gap in which an extra column or row could land unnoticed.
        QVERIFY2(decoder.toI420(frame, y, w, u, cw, v, cw), qPrintable(decoder.errorText()));
        // Covers what lies behind the last plane. Inside the buffer there is no guard, and the
        // corner colours below have to show the damage.
        QVERIFY(std::all_of(v + chromaBytes, v + chromaBytes + guardBytes,
                            [](uchar b) { return b == 0xa5; }));
        const bool grey = subsampling == TJSAMP_GRAY;
        // Clockwise from the top left, the order of the quadrants. The right and bottom corners
        // read the last column and row, which have no partner when the side is odd.
        const QPoint corners[4] = {{0, 0}, {w - 1, 0}, {w - 1, h - 1}, {0, h - 1}};
        for (int i = 0; i < 4; ++i) {
            const QPoint p = corners[i];
            const QColor c = quadrant[i];
            const int luma = y[size_t(p.y()) * w + p.x()];
            const int cb = u[size_t(p.y() / 2) * cw + p.x() / 2];
            const int cr = v[size_t(p.y() / 2) * cw + p.x() / 2];
            const QString at =
                QStringLiteral("corner %1: Y %2 Cb %3 Cr %4").arg(i).arg(luma).arg(cb).arg(cr);
            // One step wider than the tolerance at the centres of the quadrants in the even-sided
            // tests.
            QVERIFY2(qAbs(luma - fullY(c)) <= 4, qPrintable(at));
            QVERIFY2(qAbs(cb - (grey ? 128 : fullCb(c))) <= 4, qPrintable(at));
            QVERIFY2(qAbs(cr - (grey ? 128 : fullCr(c))) <= 4, qPrintable(at));
        }
    }

    void yuyv_data() {
        QTest::addColumn<int>("reduction");
        QTest::newRow("full size") << 1;
        QTest::newRow("a half") << 2;
        QTest::newRow("a quarter") << 4;
    }

    void yuyv() {
        QFETCH(int, reduction);
        // Both sides stay whole at a quarter, 16 × 8, and the width is even as YUYV needs.
        const QSize size(64, 32);
        const CompressedFrame frame = yuyvFrame(size, yuyvRed, yuyvGreen);
        // YUYV is taken as video range, unlike the JPEG frames; a file made from the planes has to
        // be labelled to match.
        QCOMPARE(FrameDecoder::colourOf(frame).range, YuvColour::Range::Limited);
        FrameDecoder decoder;
        const QImage image = decoder.toImage(frame, reduction);
        QCOMPARE(image.size(), size / reduction);
        QVERIFY(opaque(image));
        // A quarter and three quarters of the width are the middles of the two halves, away from
        // the border where reduction mixes the colours.
        const int w = image.width(), h = image.height();
        QVERIFY(distance(image.pixelColor(w / 4, h / 2), QColor(255, 0, 0)) <= 8);
        QVERIFY(distance(image.pixelColor(w * 3 / 4, h / 2), QColor(0, 255, 0)) <= 8);

        Planes planes(size);
        QVERIFY(decoder.toI420(frame, planes.y.data(), planes.width, planes.u.data(),
                               planes.chromaWidth, planes.v.data(), planes.chromaWidth));
        // Compared exactly: nothing is compressed here, and the two rows that share a chroma
        // sample have the same colour, so no rounding can creep in.
        for (const QPoint& p : {QPoint(5, 3), QPoint(12, 30)}) {
            QCOMPARE(planes.lumaAt(p), int(yuyvRed[0]));
            QCOMPARE(planes.uAt(p), int(yuyvRed[1]));
            QCOMPARE(planes.vAt(p), int(yuyvRed[2]));
        }
        QCOMPARE(planes.lumaAt(QPoint(50, 9)), int(yuyvGreen[0]));
        QCOMPARE(planes.vAt(QPoint(50, 9)), int(yuyvGreen[2]));
    }

    // Every value of the full range lands on the video range's value rounded from the exact
    // scale, in rows longer than a block of the vector loop and with a tail after it; the
    // padding beyond each row is left alone.
    void toVideoRange() {
        // A row of 515 pixels holds the 256 values twice and three more, and its stride is 520.
        // The chroma rows are 258 samples with a stride of 265; two luma rows share one chroma
        // row.
        const int width = 2 * 256 + 3, height = 2, stride = width + 5;
        const int cw = (width + 1) / 2, cstride = cw + 7;
        std::vector<uchar> y(size_t(stride) * height, 0xee), u(size_t(cstride) * 1, 0xee),
            v(u.size(), 0xee);
        // The second row starts 7 values further on, so a row converted with the wrong offset does
        // not match by chance.
        for (int row = 0; row < height; ++row)
            for (int x = 0; x < width; ++x)
                y[size_t(row) * stride + x] = uchar((x + row * 7) % 256);
        for (int x = 0; x < cw; ++x) {
            u[size_t(x)] = uchar(x % 256);
            // Runs downwards while u runs upwards, so that swapped planes would be noticed.
            v[size_t(x)] = uchar(255 - x % 256);
        }
        // The conversion works in place, so the input is kept for the comparison. The local fullY
        // hides the function of the same name that other tests use.
        const std::vector<uchar> fullY = y, fullU = u, fullV = v;
        FrameDecoder::toVideoRange(y.data(), stride, u.data(), cstride, v.data(), cstride, width,
                                   height);
        // Luma goes from 0..255 to 16..235: 100 becomes 85.88, rounded to 86, plus 16 is 102.
        const auto luma = [](int value) { return int(std::lround(value * 219.0 / 255.0)) + 16; };
        // Chroma is scaled around 128, so that neutral stays neutral: 255 is 127 above it, which
        // becomes 111.56, rounded to 112, and gives 240.
        const auto chroma = [](int value) {
            return 128 + int(std::lround((value - 128) * 224.0 / 255.0));
        };
        for (size_t i = 0; i < y.size(); ++i) {
            // The five bytes after each row must still be 0xee. Converted by mistake they would
            // read 220, so the comparison catches it.
            const bool inRow = int(i % size_t(stride)) < width;
            QCOMPARE(int(y[i]), inRow ? luma(fullY[i]) : int(fullY[i]));
        }
        for (size_t i = 0; i < u.size(); ++i) {
            // The chroma planes have a single row, so the index itself is the column.
            const bool inRow = int(i) < cw;
            QCOMPARE(int(u[i]), inRow ? chroma(fullU[i]) : int(fullU[i]));
            QCOMPARE(int(v[i]), inRow ? chroma(fullV[i]) : int(fullV[i]));
        }
        // Fixed numbers for the ends of the range and the neutral value, independent of the
        // formulas above, which could share an error with the code under test.
        QCOMPARE(int(y[0]), 16);
        QCOMPARE(int(y[255]), 235);
        QCOMPARE(int(u[0]), 16);
        QCOMPARE(int(u[128]), 128);
        QCOMPARE(int(u[255]), 240);
    }
};

QTEST_GUILESS_MAIN(TestFrameDecoder)
#include "tst_frame_decoder.moc"
