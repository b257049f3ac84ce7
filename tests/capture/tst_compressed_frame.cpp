/*
 * Checks how a compressed camera frame is cut out of a larger driver buffer and copied. A JPEG has
 * to end at its own end marker, whatever precedes or follows it, and a buffer without a whole JPEG
 * has to give a null frame. YUYV rows are packed without their padding, and layouts that cannot
 * hold the picture are refused. The last test takes the same two paths through a mapped
 * QVideoFrame. Data functions build the buffers and the test function of the same name runs once
 * per row.
 */
#include <QtTest>

#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <cstring>

#include "capture/compressed_frame.h"
#include "capture/jpeg_samples.h"

namespace {

const uchar* bytesOf(const QByteArray& data) {
    return reinterpret_cast<const uchar*>(data.constData());
}

// An APP1 segment holding a whole small JPEG, as an Exif thumbnail does: its end marker comes
// long before the picture's own.
QByteArray withThumbnail(const QByteArray& jpeg, const QByteArray& thumbnail) {
    // The explicit length is needed for the constants with zero bytes, and used for this one as
    // well.
    QByteArray segment("\xff\xe1", 2);
    // A segment's length counts its own two bytes and the six of the Exif header, but not the
    // marker. A thumbnail of 700 bytes gives 708, written high byte first as 0x02 0xC4. The field
    // has 16 bits, so the thumbnail must stay below 64 KB.
    const int length = int(thumbnail.size()) + 2 + 6;
    segment += char(length >> 8);
    segment += char(length & 0xff);
    segment += QByteArray("Exif\0\0", 6);
    segment += thumbnail;
    // The first two bytes are the start marker, which has to stay in front; the segment goes right
    // behind it.
    return jpeg.left(2) + segment + jpeg.mid(2);
}

// Fill bytes (0xFF) are allowed before any marker.
QByteArray withFillBytes(const QByteArray& jpeg) {
    return jpeg.left(2) + QByteArray(3, char(0xff)) + jpeg.mid(2);
}

}  // namespace

class TestCompressedFrame : public QObject {
    Q_OBJECT
private slots:
    void cutAtTheEndMarker_data() {
        QTest::addColumn<QByteArray>("jpeg");
        QTest::addColumn<QByteArray>("after");
        const QByteArray plain = JpegSamples::qtJpeg(JpegSamples::quadrants(QSize(320, 240)));
        // Noise compresses badly, which makes 0xFF bytes in the scan likely; the encoder writes a
        // zero after each of them.
        const QByteArray grain = JpegSamples::qtJpeg(JpegSamples::noisy(QSize(160, 120)));
        // The grain's scan data must hold stuffed 0xFF bytes, or the case checks nothing.
        QVERIFY(grain.indexOf(QByteArray("\xff\x00", 2), grain.indexOf("\xff\xda")) > 0);
        const QByteArray zeros(200000, '\0');
        QTest::newRow("the rest of the driver's buffer") << plain << zeros;
        QTest::newRow("stuffed bytes in the scan") << grain << zeros;
        QTest::newRow("an Exif thumbnail before the picture")
            << withThumbnail(plain, JpegSamples::qtJpeg(JpegSamples::noisy(QSize(16, 16))))
            << zeros;
        QTest::newRow("fill bytes before a marker") << withFillBytes(plain) << zeros;
        // The tail of another JPEG brings a second end marker. Searching backwards from the end of
        // the buffer would find that one and return too long a frame.
        QTest::newRow("an older frame's end further on")
            << plain << QByteArray(50, '\0') + grain.right(4000);
        QTest::newRow("nothing after it") << plain << QByteArray();
    }

    void cutAtTheEndMarker() {
        QFETCH(QByteArray, jpeg);
        QFETCH(QByteArray, after);
        const QByteArray buffer = jpeg + after;
        // The expected length is that of the JPEG alone, though the buffer goes on for up to
        // 200000 bytes.
        QCOMPARE(CompressedFrame::jpegLength(bytesOf(buffer), buffer.size()),
                 std::optional<qsizetype>(jpeg.size()));
        const CompressedFrame frame =
            CompressedFrame::fromJpeg(bytesOf(buffer), buffer.size(), QSize(320, 240), 1234);
        QCOMPARE(frame.format(), CompressedFrame::Format::Jpeg);
        QCOMPARE(frame.data(), jpeg);
        QCOMPARE(frame.size(), QSize(320, 240));
        QCOMPARE(frame.timeUs(), qint64(1234));
        // The copy is the picture itself: Qt reads it as the same image.
        QVERIFY(!QImage::fromData(frame.data(), "JPEG").isNull());
    }

    void noFrameWithoutAWholeJpeg_data() {
        QTest::addColumn<QByteArray>("buffer");
        const QByteArray plain = JpegSamples::qtJpeg(JpegSamples::quadrants(QSize(320, 240)));
        QTest::newRow("cut off in the scan") << plain.left(plain.size() / 2);
        QTest::newRow("cut off in the headers") << plain.left(40);
        // The last byte left is the 0xFF of the end marker, so a reader that looks at the byte
        // after it would leave the buffer.
        QTest::newRow("cut off in its end marker") << plain.left(plain.size() - 1);
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not a JPEG") << QByteArray(5000, char(0x80));
        // A length includes its own two bytes, so zero is impossible, and a walk that added it
        // would not get past the field. The end marker behind it would satisfy a plain search.
        QTest::newRow("zero segment length") << QByteArray("\xff\xd8\xff\xe0\x00\x00\xff\xd9", 8);
    }

    void noFrameWithoutAWholeJpeg() {
        QFETCH(QByteArray, buffer);
        QVERIFY(!CompressedFrame::jpegLength(bytesOf(buffer), buffer.size()));
        QVERIFY(
            CompressedFrame::fromJpeg(bytesOf(buffer), buffer.size(), QSize(320, 240), 0).isNull());
    }

    void yuyvRowsPacked() {
        // 4 × 2 pixels, rows 12 bytes apart of which 8 are the picture.
        const QByteArray buffer("ABCDEFGH....IJKLMNOP....", 24);
        // The arguments after the size are the row stride, 12 bytes, and the time in microseconds.
        const CompressedFrame frame =
            CompressedFrame::fromYuyv(bytesOf(buffer), buffer.size(), QSize(4, 2), 12, 99);
        QCOMPARE(frame.format(), CompressedFrame::Format::Yuyv);
        QCOMPARE(frame.data(), QByteArray("ABCDEFGHIJKLMNOP"));
        QCOMPARE(frame.bytesPerLine(), 8);
        QCOMPARE(frame.timeUs(), qint64(99));
        // The last row needs no padding after it.
        QVERIFY(!CompressedFrame::fromYuyv(bytesOf(buffer), 20, QSize(4, 2), 12, 0).isNull());
        // The least that holds the picture is one full stride and one row of pixels: 12 + 8 = 20
        // bytes, so 19 are too few.
        QVERIFY(CompressedFrame::fromYuyv(bytesOf(buffer), 19, QSize(4, 2), 12, 0).isNull());
        // A stride of 6 is shorter than the 8 bytes that four pixels take, and rows would overlap.
        QVERIFY(CompressedFrame::fromYuyv(bytesOf(buffer), 24, QSize(4, 2), 6, 0).isNull());
        // YUYV stores pixels in pairs that share their chroma, so an odd width has no whole last
        // pair.
        QVERIFY(CompressedFrame::fromYuyv(bytesOf(buffer), 24, QSize(3, 2), 12, 0).isNull());
    }

    void fromTheCameraStacksFrames() {
        // A Motion-JPEG frame in a buffer much larger than the picture, as the driver's is.
        const QByteArray jpeg = JpegSamples::qtJpeg(JpegSamples::quadrants(QSize(320, 240)));
        QVideoFrame videoFrame(QVideoFrameFormat(QSize(320, 240), QVideoFrameFormat::Format_Jpeg));
        QVERIFY(videoFrame.map(QVideoFrame::WriteOnly));
        // Without spare room after the JPEG the case would not test the cut, and the copy below
        // could overrun the buffer.
        QVERIFY(videoFrame.mappedBytes(0) > jpeg.size());
        std::memset(videoFrame.bits(0), 0, size_t(videoFrame.mappedBytes(0)));
        std::memcpy(videoFrame.bits(0), jpeg.constData(), size_t(jpeg.size()));
        videoFrame.unmap();
        CompressedFrame frame = CompressedFrame::fromVideoFrame(videoFrame, 5);
        QCOMPARE(frame.data(), jpeg);
        QCOMPARE(frame.size(), QSize(320, 240));

        QVideoFrame raw(QVideoFrameFormat(QSize(8, 4), QVideoFrameFormat::Format_YUYV));
        QVERIFY(raw.map(QVideoFrame::WriteOnly));
        // Eight pixels take 16 bytes, but rows are placed by the frame's own stride, which may be
        // larger. A letter per row shows in the packed result whether padding got in.
        for (int y = 0; y < 4; ++y)
            std::memset(raw.bits(0) + y * raw.bytesPerLine(0), 'a' + y, 16);
        raw.unmap();
        frame = CompressedFrame::fromVideoFrame(raw, 6);
        QCOMPARE(frame.format(), CompressedFrame::Format::Yuyv);
        QCOMPARE(frame.data(), QByteArray(16, 'a') + QByteArray(16, 'b') + QByteArray(16, 'c') +
                                   QByteArray(16, 'd'));

        // Decoded formats are not the compressed path's.
        QVideoFrame rgb(QVideoFrameFormat(QSize(8, 4), QVideoFrameFormat::Format_BGRX8888));
        // Unmapped and unfilled: the pixel format alone has to be reason enough to refuse it.
        QVERIFY(CompressedFrame::fromVideoFrame(rgb, 0).isNull());
        QVERIFY(CompressedFrame::fromVideoFrame(QVideoFrame(), 0).isNull());
    }
};

// Images and video frames in memory need no window system, so the test runs without a GUI
// application.
QTEST_GUILESS_MAIN(TestCompressedFrame)
#include "tst_compressed_frame.moc"
