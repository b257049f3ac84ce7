// The screen's decoding thread: pictures at the size shown, and only ever the newest frame.
#include "capture/screen_decoder.h"
#include "jpeg_samples.h"

#include <QtTest>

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

private:
    // Everything the thread may do is done and what it posted has been collected.
    static void settle(ScreenDecoder& decoder) {
        decoder.waitUntilIdle();
        QCoreApplication::sendPostedEvents();
    }
};

QTEST_GUILESS_MAIN(TestScreenDecoder)
#include "tst_screen_decoder.moc"
