/*
 * Strips the Huffman tables from freshly encoded JPEGs, has JpegHuffman put the standard ones
 * back, and checks the result down to the bytes. A small marker walker reads the tables out of
 * both the spliced and the original image so that they can be compared one by one. A second test
 * passes in data that must come back unchanged: a complete JPEG, one cut off before its scan,
 * plain text and an empty array.
 */
#include <QtTest>

#include <QMap>

#include "capture/jpeg_samples.h"
#include "share/jpeg_huffman.h"

// The Huffman tables of a JPEG by class and id, each with its counts and symbols.
static QMap<int, QByteArray> tablesOf(const QByteArray& jpeg) {
    QMap<int, QByteArray> tables;
    int pos = 2;
    // Starts past the two-byte start marker and hops from segment to segment; entropy-coded data
    // follows 0xda, where the length fields end, so the walk must stop there.
    while (pos + 4 <= jpeg.size() && uchar(jpeg[pos + 1]) != 0xda) {
        const int length = (uchar(jpeg[pos + 2]) << 8) | uchar(jpeg[pos + 3]);
        if (uchar(jpeg[pos + 1]) == 0xc4) {
            // One segment may hold several tables back to back, each a class-and-id byte, 16
            // counts and then as many symbols as the counts add up to. With 12 symbols a table
            // takes 17 + 12 = 29 bytes.
            int t = pos + 4;
            while (t < pos + 2 + length) {
                int count = 0;
                for (int i = 0; i < 16; ++i)
                    count += uchar(jpeg[t + 1 + i]);
                tables.insert(uchar(jpeg[t]), jpeg.mid(t + 1, 16 + count));
                t += 17 + count;
            }
        }
        // The stored length includes its own two bytes but not the marker's two.
        pos += 2 + length;
    }
    return tables;
}

class TestJpegHuffman : public QObject {
    Q_OBJECT
private slots:
    void splicesTheStandardTables_data();
    void splicesTheStandardTables();
    void leavesOtherFramesAlone();
};

void TestJpegHuffman::splicesTheStandardTables_data() {
    QTest::addColumn<int>("subsampling");
    QTest::newRow("4:2:2") << int(TJSAMP_422);
    QTest::newRow("4:2:0") << int(TJSAMP_420);
    QTest::newRow("grey") << int(TJSAMP_GRAY);
}

// libjpeg-turbo writes the standard tables unless asked to optimise them: a camera's frame
// without them, spliced, has exactly those again, and decodes to the same pixels.
void TestJpegHuffman::splicesTheStandardTables() {
    QFETCH(int, subsampling);
    const QByteArray original =
        JpegSamples::turboJpeg(JpegSamples::noisy(QSize(96, 64)), subsampling);
    const QByteArray bare = JpegSamples::withoutHuffmanTables(original);
    QVERIFY(JpegHuffman::hasHuffmanTables(original));
    QVERIFY(!JpegHuffman::hasHuffmanTables(bare));

    const QByteArray spliced = JpegHuffman::withHuffmanTables(bare);
    QVERIFY(JpegHuffman::hasHuffmanTables(spliced));
    QCOMPARE(spliced.size(), bare.size() + JpegHuffman::standardTablesSegment().size());
    const QMap<int, QByteArray> standard = tablesOf(spliced);
    const QMap<int, QByteArray> written = tablesOf(original);
    // Goes through the original's tables only, because a grey JPEG needs fewer than the splice may
    // add. A table absent from the splice yields an empty value and fails the comparison.
    for (auto it = written.cbegin(); it != written.cend(); ++it)
        QCOMPARE(standard.value(it.key()).toHex(), it.value().toHex());
    // The scan is the camera's own, byte for byte.
    QVERIFY(spliced.endsWith(bare.mid(bare.indexOf("\xff\xda"))));
    QCOMPARE(QImage::fromData(spliced, "JPEG"), QImage::fromData(original, "JPEG"));
}

void TestJpegHuffman::leavesOtherFramesAlone() {
    const QByteArray jpeg =
        JpegSamples::turboJpeg(JpegSamples::quadrants(QSize(64, 48)), TJSAMP_422);
    QCOMPARE(JpegHuffman::withHuffmanTables(jpeg), jpeg);
    const QByteArray noScan = JpegSamples::cutBeforeScan(JpegSamples::withoutHuffmanTables(jpeg));
    QCOMPARE(JpegHuffman::withHuffmanTables(noScan), noScan);
    QCOMPARE(JpegHuffman::withHuffmanTables(QByteArray("not a jpeg")), QByteArray("not a jpeg"));
    QCOMPARE(JpegHuffman::withHuffmanTables(QByteArray()), QByteArray());
}

QTEST_GUILESS_MAIN(TestJpegHuffman)
#include "tst_jpeg_huffman.moc"
