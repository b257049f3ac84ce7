// The scale written where other tools read it: the PNG's physical size field and a TIFF that
// ImageJ opens calibrated.
#include <QtTest>

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>

#include <tiffio.h>

#include "measurement/measurement_tiff.h"
#include "visual/scale_bar.h"

namespace {

// A frame with a different colour in each corner, so that a flipped or shifted copy shows.
QImage corners() {
    // 64 × 48 is not square, so swapped width and height show as well.
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(30, 60, 90));
    image.setPixel(0, 0, qRgb(255, 0, 0));
    image.setPixel(63, 0, qRgb(0, 255, 0));
    image.setPixel(0, 47, qRgb(0, 0, 255));
    image.setPixel(63, 47, qRgb(255, 255, 255));
    return image;
}

// The default unit of -1 cannot come from the file, where the unit is one byte from 0 to 255.
struct Phys {
    quint32 x = 0;
    quint32 y = 0;
    int unit = -1;
};

// The pHYs chunk as the file has it, read chunk by chunk rather than through Qt's reader.
std::optional<Phys> physOf(const QByteArray& png) {
    qsizetype at = 8;  // the signature
    // A chunk takes at least 12 bytes: length, type and checksum of 4 each. The condition keeps
    // the reads of length and type inside the data.
    while (at + 12 <= png.size()) {
        const quint32 length = qFromBigEndian<quint32>(png.constData() + at);
        const QByteArray type = png.mid(at + 4, 4);
        // The contents are two big-endian 32-bit densities and a unit byte, 9 bytes in all.
        if (type == "pHYs" && length == 9) {
            const char* data = png.constData() + at + 8;
            return Phys{qFromBigEndian<quint32>(data), qFromBigEndian<quint32>(data + 4),
                        int(quint8(data[8]))};
        }
        // The length counts the contents only. A 13-byte IHDR at 8 is followed by a chunk at 8 +
        // 12 + 13 = 33.
        at += 12 + qsizetype(length);
    }
    return std::nullopt;
}

}  // namespace

// Each format is read back by something other than the code that wrote it: a small chunk walker,
// libtiff, and ImageJ itself.
class TestMeasurementScaleFiles : public QObject {
    Q_OBJECT
private slots:
    void pngPhysicalSize_data();
    void pngPhysicalSize();
    void tiffFields();
    void tiffRefused();
    void imageJReadsTheScale();

private:
    // Shared by the tests, which use different file names in it.
    QTemporaryDir dir;
};

void TestMeasurementScaleFiles::pngPhysicalSize_data() {
    QTest::addColumn<double>("micronsPerPixel");
    QTest::addColumn<quint32>("perMetre");
    // A metre is 1000000 µm, so the density is 1000000 divided by the scale: 6000000 for a sixth,
    // 400000 for 2.5.
    QTest::newRow("40×, a sixth of a micrometre") << 1 / 6.0 << quint32(6000000);
    QTest::newRow("4×, 2.5 µm") << 2.5 << quint32(400000);
    QTest::newRow("the finest scale") << 0.001 << quint32(1000000000);
    QTest::newRow("the coarsest scale") << 1000.0 << quint32(1000);
}

void TestMeasurementScaleFiles::pngPhysicalSize() {
    QFETCH(double, micronsPerPixel);
    QFETCH(quint32, perMetre);
    QImage image = corners();
    // The scale must be set before saving, since the PNG writer takes both the density and the
    // text keys from the image.
    ScaleBar::setScaleText(image, micronsPerPixel, 40, QStringLiteral("2025-03-14T09:26:53Z"));
    const QString path = dir.filePath(QStringLiteral("photo.png"));
    QVERIFY(image.save(path, "PNG"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray png = file.readAll();
    const std::optional<Phys> phys = physOf(png);
    QVERIFY(phys);
    QCOMPARE(phys->x, perMetre);
    QCOMPARE(phys->y, perMetre);
    QCOMPARE(phys->unit, 1);  // metres
    // The text keys stay beside it.
    QImage read(path);
    // A sixth has no finite decimal form, so the text is held to a relative error of 1e-11 and not
    // to equality.
    QVERIFY(qAbs(read.text(QStringLiteral("MicronsPerPixel")).toDouble() - micronsPerPixel) <
            micronsPerPixel * 1e-11);

    // Zero stands for "no density" when the scale is zero, negative or not a number.
    QCOMPARE(ScaleBar::pixelsPerMetre(0), 0);
    QCOMPARE(ScaleBar::pixelsPerMetre(qQNaN()), 0);
    QCOMPARE(ScaleBar::pixelsPerMetre(-1), 0);
    // 1e-4 µm per pixel would be 10000000000 pixels per metre, above the 4294967295 that 32 bits
    // hold.
    QCOMPARE(ScaleBar::pixelsPerMetre(1e-4), 0);  // beyond the field
}

// Writes the TIFF to disk and reads its tags and pixels through libtiff.
void TestMeasurementScaleFiles::tiffFields() {
    QString problem;
    const QByteArray bytes = scaledTiff(corners(), 1 / 6.0, &problem);
    QVERIFY2(!bytes.isEmpty(), qPrintable(problem));
    const QString path = dir.filePath(QStringLiteral("fields.tif"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    // Flushes the bytes, as libtiff opens the path separately.
    file.close();

    TIFF* tiff = TIFFOpen(QFile::encodeName(path).constData(), "r");
    QVERIFY(tiff);
    // A failing QVERIFY or QCOMPARE returns from the test at once, so the guard does the closing
    // on every way out.
    const auto closer = qScopeGuard([&] { TIFFClose(tiff); });
    // TIFFGetField takes untyped variable arguments and writes through the pointers, so each
    // variable must have exactly the width its tag has in libtiff.
    uint32_t width = 0, height = 0;
    uint16_t samples = 0, bits = 0, unit = 0;
    float x = 0, y = 0;
    // libtiff owns this text. It is valid only while the file is open and must not be freed.
    char* description = nullptr;
    QVERIFY(TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width));
    QVERIFY(TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height));
    QVERIFY(TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples));
    QVERIFY(TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits));
    QVERIFY(TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x));
    QVERIFY(TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y));
    QVERIFY(TIFFGetField(tiff, TIFFTAG_RESOLUTIONUNIT, &unit));
    QVERIFY(TIFFGetField(tiff, TIFFTAG_IMAGEDESCRIPTION, &description));
    QCOMPARE(width, 64u);
    QCOMPARE(height, 48u);
    QCOMPARE(samples, uint16_t(3));
    QCOMPARE(bits, uint16_t(8));
    // Resolution is in pixels per micrometre, 1 / (1/6) = 6. TIFF itself has only inches and
    // centimetres, hence no unit in the tag and "micron" in the description.
    QCOMPARE(x, 6.0f);
    QCOMPARE(y, 6.0f);
    QCOMPARE(unit, uint16_t(RESUNIT_NONE));
    QVERIFY(QByteArray(description).startsWith("ImageJ="));
    QVERIFY(QByteArray(description).contains("\nunit=micron\n"));

    // The corners where they were; LZW strips are read in order.
    QList<QByteArray> rows;
    for (uint32_t row = 0; row < height; ++row) {
        // 64 pixels of 3 bytes make a line of 192.
        QByteArray line(int(TIFFScanlineSize(tiff)), '\0');
        QCOMPARE(TIFFReadScanline(tiff, line.data(), row, 0), 1);
        rows.append(line);
    }
    // Samples lie together as red, green, blue, so column 63 starts at byte 189.
    const auto pixel = [&](int row, int column) {
        const auto* p = reinterpret_cast<const uchar*>(rows.at(row).constData()) + 3 * column;
        return qRgb(p[0], p[1], p[2]);
    };
    QCOMPARE(pixel(0, 0), qRgb(255, 0, 0));
    QCOMPARE(pixel(0, 63), qRgb(0, 255, 0));
    QCOMPARE(pixel(0, 10), qRgb(30, 60, 90));
    QCOMPARE(pixel(47, 0), qRgb(0, 0, 255));
    QCOMPARE(pixel(47, 63), qRgb(255, 255, 255));
}

void TestMeasurementScaleFiles::tiffRefused() {
    QString problem;
    // An empty array is the sign of refusal, and the reason arrives through the pointer.
    QVERIFY(scaledTiff(QImage(), 0.5, &problem).isEmpty());
    QCOMPARE(problem, QString("no image to write"));
    // The same string is passed again, so a reason left over from the first call would show here.
    QVERIFY(scaledTiff(corners(), 0, &problem).isEmpty());
    QCOMPARE(problem, QString("no scale to write"));
    QVERIFY(scaledTiff(corners(), qQNaN(), &problem).isEmpty());
}

void TestMeasurementScaleFiles::imageJReadsTheScale() {
    const QString jar = QStringLiteral("/usr/share/java/ij.jar");
    const QString java = QStandardPaths::findExecutable(QStringLiteral("java"));
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    // The jar, Java and a virtual display are all needed. With any of them absent there is nothing
    // to ask.
    if (!QFileInfo::exists(jar) || java.isEmpty() || xvfb.isEmpty())
        QSKIP("ImageJ (Debian's imagej package) or xvfb-run is not installed");
    // The 40× scale of the virtual micrometer: 10 µm over 60 pixels.
    const double micronsPerPixel = 10.0 / 60;
    QString problem;
    const QByteArray bytes = scaledTiff(corners(), micronsPerPixel, &problem);
    QVERIFY2(!bytes.isEmpty(), qPrintable(problem));
    const QString tiff = dir.filePath(QStringLiteral("scaled.tif"));
    const QString macro = dir.filePath(QStringLiteral("scale.ijm"));
    QFile file(tiff);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    file.close();
    QFile script(macro);
    QVERIFY(script.open(QIODevice::WriteOnly));
    // Prints the unit, pixel width and pixel height on one line, which is split into three words
    // below.
    script.write(
        "open(getArgument()); getPixelSize(u, pw, ph); print(u + \" \" + pw + \" \" + "
        "ph);\n");
    script.close();

    // ImageJ's open() needs a display; a headless JVM fails in it.
    QProcess imagej;
    // Keeps Java's warnings out of the text that gets split. They are added only to the failure
    // message.
    imagej.setProcessChannelMode(QProcess::SeparateChannels);
    // -a lets xvfb-run pick a free display number, so runs side by side do not collide. The last
    // argument is what getArgument() returns in the macro.
    imagej.start(xvfb, {QStringLiteral("-a"), java, QStringLiteral("-jar"), jar,
                        QStringLiteral("-batch"), macro, tiff});
    QVERIFY(imagej.waitForFinished(180000));
    const QString output = QString::fromUtf8(imagej.readAllStandardOutput()).trimmed();
    qInfo().noquote() << "ImageJ printed:" << output << "for" << micronsPerPixel << "µm/pixel";
    const QStringList words = output.split(QLatin1Char(' '));
    QVERIFY2(words.size() == 3, qPrintable(output + imagej.readAllStandardError()));
    // ImageJ may print the unit as "microns", so only the beginning is compared.
    QVERIFY2(words.at(0).startsWith(QStringLiteral("micron")), qPrintable(output));
    // The macro prints few decimals, so both sides are rounded to four significant digits: 0.1667
    // here.
    for (const QString& size : words.mid(1))
        QCOMPARE(QString::number(size.toDouble(), 'g', 4),
                 QString::number(micronsPerPixel, 'g', 4));
}

QTEST_GUILESS_MAIN(TestMeasurementScaleFiles)
#include "tst_measurement_scale_files.moc"
