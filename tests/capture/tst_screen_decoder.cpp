// The screen's decoding thread: pictures at the size shown, and only ever the newest frame.
#include "capture/screen_decoder.h"
#include "jpeg_samples.h"

#include <QtTest>

#include <vector>

using namespace JpegSamples;

namespace {

CompressedFrame jpegFrame(const QImage& picture) {
    const QByteArray jpeg = qtJpeg(picture);
    return CompressedFrame::fromJpeg(reinterpret_cast<const uchar*>(jpeg.constData()), jpeg.size(),
                                     picture.size(), 0);
}

QImage flat(QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

struct Delivered {
    QImage image;
    quint64 stamp = 0;
};

// A frame decoded into 4:2:0 planes, as the recorder's encoder hands them over.
struct Planes {
    int width = 0, cw = 0;
    std::vector<uchar> y, u, v;
    explicit Planes(const CompressedFrame& frame) {
        width = frame.size().width();
        cw = (width + 1) / 2;
        const int ch = (frame.size().height() + 1) / 2;
        y.resize(size_t(width) * frame.size().height());
        u.resize(size_t(cw) * ch);
        v.resize(u.size());
        FrameDecoder decoder;
        QVERIFY(decoder.toI420(frame, y.data(), width, u.data(), cw, v.data(), cw));
    }
    void handOver(ScreenDecoder& to, const CompressedFrame& frame) const {
        to.fromPlanes(frame, y.data(), width, u.data(), cw, v.data(), cw,
                      FrameDecoder::colourOf(frame));
    }
};

CompressedFrame damagedFrame() {
    const QByteArray bytes = scanBeforeFrameHeader();
    return CompressedFrame::fromJpeg(reinterpret_cast<const uchar*>(bytes.constData()),
                                     bytes.size(), QSize(64, 48), 0);
}

}  // namespace

class TestScreenDecoder : public QObject {
    Q_OBJECT
private slots:
    void sizes_data() {
        QTest::addColumn<int>("reduction");
        QTest::addColumn<QSize>("shown");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("whole") << 1 << QSize() << QSize(640, 480);
        QTest::newRow("a half while decoding") << 2 << QSize() << QSize(320, 240);
        QTest::newRow("a half, then to the size shown") << 2 << QSize(300, 225) << QSize(300, 225);
        // Never enlarged: the painter does that better from the picture as it is.
        QTest::newRow("shown larger than decoded") << 4 << QSize(200, 150) << QSize(160, 120);
    }
    void sizes() {
        QFETCH(int, reduction);
        QFETCH(QSize, shown);
        QFETCH(QSize, expected);
        QObject context;
        QList<Delivered> got;
        ScreenDecoder decoder(&context, [&](const QImage& image, quint64 stamp) {
            got.append({image, stamp});
        });
        decoder.decode(jpegFrame(quadrants(QSize(640, 480))), reduction, shown, 7);
        QTRY_COMPARE(got.size(), 1);
        QCOMPARE(got[0].stamp, quint64(7));
        const QImage& image = got[0].image;
        QCOMPARE(image.size(), expected);
        QCOMPARE(image.format(), QImage::Format_RGB32);
        for (int i = 0; i < 4; ++i)
            QVERIFY(distance(image.pixelColor(centreOf(i, image.size())), quadrant[i]) <= 12);
    }

    // Frames handed over while the thread is busy (held) give way to newer ones: one picture
    // comes, of the last frame; and after drop() nothing waiting comes at all.
    void newestFrameOnly() {
        QObject context;
        QList<Delivered> got;
        ScreenDecoder decoder(&context, [&](const QImage& image, quint64 stamp) {
            got.append({image, stamp});
        });
        decoder.setHeld(true);
        const QColor colours[3] = {Qt::red, Qt::green, Qt::blue};
        for (int i = 0; i < 3; ++i)
            decoder.decode(jpegFrame(flat(QSize(64, 48), colours[i])), 1, QSize(), quint64(i));
        settle(decoder);
        QVERIFY(got.isEmpty());
        decoder.setHeld(false);
        QTRY_COMPARE(got.size(), 1);
        settle(decoder);
        QCOMPARE(got.size(), 1);
        QCOMPARE(got[0].stamp, quint64(2));
        QVERIFY(distance(got[0].image.pixelColor(32, 24), Qt::blue) <= 12);

        decoder.setHeld(true);
        decoder.decode(jpegFrame(flat(QSize(64, 48), Qt::red)), 1, QSize(), 3);
        decoder.drop();
        decoder.setHeld(false);
        settle(decoder);
        QCOMPARE(got.size(), 1);
    }

    // The decoder goes with a picture already posted to the GUI thread and a frame still
    // waiting behind the hold: neither arrives, and the posted collection does not run on the
    // decoder that is gone. The context lives on and takes pictures from the next decoder.
    void destroyedWithWorkInFlight() {
        QObject context;
        QList<quint64> got;
        const auto record = [&](const QImage&, quint64 stamp) { got.append(stamp); };
        auto decoder = std::make_unique<ScreenDecoder>(&context, record);
        decoder->decode(jpegFrame(flat(QSize(64, 48), Qt::red)), 1, QSize(), 1);
        decoder->waitUntilIdle();  // decoded and posted, not yet collected
        decoder->setHeld(true);
        decoder->decode(jpegFrame(flat(QSize(64, 48), Qt::green)), 1, QSize(), 2);
        decoder.reset();
        QCoreApplication::sendPostedEvents();
        QVERIFY(got.isEmpty());

        ScreenDecoder next(&context, record);
        next.decode(jpegFrame(flat(QSize(64, 48), Qt::blue)), 1, QSize(), 3);
        QTRY_COMPARE(got, QList<quint64>{3});
    }

    // The context goes first, with a picture posted for it: nothing is delivered to it.
    void contextGoneWithAPicturePosted() {
        auto context = std::make_unique<QObject>();
        int delivered = 0;
        ScreenDecoder decoder(context.get(), [&](const QImage&, quint64) { ++delivered; });
        decoder.decode(jpegFrame(flat(QSize(64, 48), Qt::red)), 1, QSize(), 1);
        decoder.waitUntilIdle();
        context.reset();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(delivered, 0);
    }

    // A frame the recorder claimed is not decoded here: its picture comes from the planes
    // handed over, at the size the last decode() asked for, with its stamp and colours. A frame
    // claimed but given up is decoded here after all; planes of a session dropped show nothing.
    void picturesFromPlanes() {
        QObject context;
        QList<Delivered> got;
        ScreenDecoder decoder(&context, [&](const QImage& image, quint64 stamp) {
            got.append({image, stamp});
        });
        const CompressedFrame frame = jpegFrame(quadrants(QSize(640, 480)));
        decoder.claim(frame);
        decoder.decode(frame, 2, QSize(300, 225), 7);
        settle(decoder);
        QVERIFY(got.isEmpty());
        const Planes planes(frame);
        planes.handOver(decoder, frame);
        QTRY_COMPARE(got.size(), 1);
        QCOMPARE(got[0].stamp, quint64(7));
        QCOMPARE(got[0].image.size(), QSize(300, 225));
        for (int i = 0; i < 4; ++i)
            QVERIFY(distance(got[0].image.pixelColor(centreOf(i, QSize(300, 225))), quadrant[i]) <=
                    12);
        QCOMPARE(decoder.framesFromPlanes(), quint64(1));
        QCOMPARE(decoder.decodedFrames(), quint64(1));

        // The planes may come before the frame's own decode() call: the picture takes the size
        // asked for last, and the call then decodes nothing.
        const CompressedFrame early = jpegFrame(flat(QSize(640, 480), Qt::red));
        decoder.claim(early);
        Planes(early).handOver(decoder, early);
        QTRY_COMPARE(got.size(), 2);
        decoder.decode(early, 1, QSize(), 8);
        settle(decoder);
        QCOMPARE(got.size(), 2);
        QCOMPARE(got[1].image.size(), QSize(300, 225));
        QVERIFY(distance(got[1].image.pixelColor(10, 10), Qt::red) <= 12);

        const CompressedFrame givenUp = jpegFrame(flat(QSize(640, 480), Qt::blue));
        decoder.claim(givenUp);
        decoder.decode(givenUp, 1, QSize(), 9);
        settle(decoder);
        QCOMPARE(got.size(), 2);
        decoder.unclaim();
        QTRY_COMPARE(got.size(), 3);
        QCOMPARE(got[2].stamp, quint64(9));
        QCOMPARE(got[2].image.size(), QSize(640, 480));
        QVERIFY(distance(got[2].image.pixelColor(10, 10), Qt::blue) <= 12);
        QCOMPARE(decoder.framesFromPlanes(), quint64(2));

        // A newer frame nobody claimed overtakes a claimed one: its picture stays, the older
        // planes coming after it show nothing, and giving the claim up decodes nothing old.
        decoder.claim(frame);
        decoder.decode(frame, 1, QSize(), 10);
        decoder.decode(jpegFrame(flat(QSize(640, 480), Qt::green)), 1, QSize(), 11);
        QTRY_COMPARE(got.size(), 4);
        planes.handOver(decoder, frame);
        decoder.unclaim();
        settle(decoder);
        QCOMPARE(got.size(), 4);
        QCOMPARE(got[3].stamp, quint64(11));

        decoder.claim(frame);
        decoder.drop();
        planes.handOver(decoder, frame);
        settle(decoder);
        QCOMPARE(got.size(), 4);
    }

    // While held, planes handed over are left for the thread, which decodes the frame itself
    // once let go.
    void planesWhileHeld() {
        QObject context;
        QList<Delivered> got;
        ScreenDecoder decoder(&context, [&](const QImage& image, quint64 stamp) {
            got.append({image, stamp});
        });
        const CompressedFrame frame = jpegFrame(flat(QSize(64, 48), Qt::green));
        decoder.setHeld(true);
        decoder.claim(frame);
        decoder.decode(frame, 1, QSize(), 3);
        Planes(frame).handOver(decoder, frame);
        settle(decoder);
        QVERIFY(got.isEmpty());
        decoder.setHeld(false);
        QTRY_COMPARE(got.size(), 1);
        QCOMPARE(decoder.framesFromPlanes(), quint64(0));
        QVERIFY(distance(got[0].image.pixelColor(32, 24), Qt::green) <= 12);
    }

    // Damaged frames, found here or by the claimer, are counted and never shown; the next good
    // frame is, and only it moves the count and time of the last good decode.
    void damagedFramesCounted() {
        QObject context;
        QList<Delivered> got;
        ScreenDecoder decoder(&context, [&](const QImage& image, quint64 stamp) {
            got.append({image, stamp});
        });
        decoder.decode(damagedFrame(), 1, QSize(), 1);
        settle(decoder);
        QVERIFY(got.isEmpty());
        QCOMPARE(decoder.damagedFrames(), quint64(1));
        QCOMPARE(decoder.decodedFrames(), quint64(0));
        QCOMPARE(decoder.lastDecodedMs(), qint64(0));

        const CompressedFrame good = jpegFrame(flat(QSize(64, 48), Qt::red));
        decoder.decode(good, 1, QSize(), 2);
        QTRY_COMPARE(got.size(), 1);
        QCOMPARE(decoder.decodedFrames(), quint64(1));
        const qint64 lastGood = decoder.lastDecodedMs();
        QVERIFY(lastGood > 0);

        // The claimer's damaged frame counts only while it claims frames.
        decoder.claimedDamaged(good);
        QCOMPARE(decoder.damagedFrames(), quint64(1));
        decoder.claim(good);
        decoder.claimedDamaged(good);
        QCOMPARE(decoder.damagedFrames(), quint64(2));
        QCOMPARE(decoder.decodedFrames(), quint64(1));
        QCOMPARE(decoder.lastDecodedMs(), lastGood);
    }

private:
    // Everything the thread may do is done and what it posted has been collected.
    static void settle(ScreenDecoder& decoder) {
        decoder.waitUntilIdle();
        QCoreApplication::sendPostedEvents();
    }
};

QTEST_GUILESS_MAIN(TestScreenDecoder)
#include "tst_screen_decoder.moc"
