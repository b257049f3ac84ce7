/*
 * Checks the small records that measuring rests on: when a frame or a calibration counts as valid,
 * how a calibration's key is spelled and how a frame is described in words. Most checks are pairs
 * of a data function and a test that runs once per row. The calibration rows start from one good
 * record and change what a single rule looks at, keeping the other values consistent, so that a
 * failing row points at its rule. Limits are tried on both sides.
 */
#include <QtTest>

#include <cmath>
#include <limits>

#include "measurement/calibration.h"
#include "measurement/measurement_frame.h"

namespace {

// The values agree with each other: 100 µm over 200 pixels is 0.5 µm per pixel. A row that changes
// one of the three must usually change the scale as well, or it would fail for the mismatch
// instead of the rule it is after.
Calibration good() {
    Calibration c;
    c.objective = 10;
    c.channel = QStringLiteral("usb");
    c.size = QSize(1280, 720);
    c.micronsPerPixel = 0.5;
    c.referenceMicrons = 100;
    c.referencePixels = 200;
    c.savedAt = QStringLiteral("2025-03-14T09:26:53Z");
    return c;
}

}  // namespace

// Lets a Calibration travel through QVariant, which addColumn and QFETCH need. The macro has to
// stand outside any namespace.
Q_DECLARE_METATYPE(Calibration)

class TestMeasurementRecords : public QObject {
    Q_OBJECT
private slots:
    void frameValidity_data();
    void frameValidity();
    void cameraFrame();
    void calibrationValidity_data();
    void calibrationValidity();
    void keyText_data();
    void keyText();
    void context_data();
    void context();
};

void TestMeasurementRecords::frameValidity_data() {
    QTest::addColumn<bool>("hasImage");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<bool>("demo");
    QTest::addColumn<bool>("valid");
    QTest::newRow("usb") << true << "usb" << false << true;
    QTest::newRow("demo does not count") << true << "usb" << true << true;
    // The channel is compared with its case, so "USB" is not "usb".
    QTest::newRow("upper case") << true << "USB" << false << false;
    QTest::newRow("empty channel") << true << "" << false << false;
    QTest::newRow("null image") << false << "usb" << false << false;
}

void TestMeasurementRecords::frameValidity() {
    QFETCH(bool, hasImage);
    QFETCH(QString, channel);
    QFETCH(bool, demo);
    QFETCH(bool, valid);
    MeasurementFrame frame;
    // Without an image the frame keeps its default null one, which is what the last row needs.
    if (hasImage)
        frame.image = QImage(4, 3, QImage::Format_RGB32);
    frame.channel = channel;
    frame.demo = demo;
    QCOMPARE(frame.valid(), valid);
    // A frame nobody filled must not pass for a usable one.
    QVERIFY(!MeasurementFrame().valid());
}

// The stored calibration file keys every entry by this channel, so its spelling must not drift.
void TestMeasurementRecords::cameraFrame() {
    QCOMPARE(MeasurementFrame::usbChannel(), QStringLiteral("usb"));
    QImage image(6, 5, QImage::Format_RGB32);
    // A new QImage has undefined pixels. Filling it gives the comparison below something definite
    // to compare.
    image.fill(Qt::red);
    const MeasurementFrame frame = MeasurementFrame::fromCamera(image);
    QVERIFY(frame.valid());
    QCOMPARE(frame.image, image);
    QCOMPARE(frame.channel, QStringLiteral("usb"));
    QVERIFY(!frame.demo);
    // A camera that delivered nothing still yields a frame, but one that reports itself invalid.
    QVERIFY(!MeasurementFrame::fromCamera(QImage()).valid());
}

void TestMeasurementRecords::calibrationValidity_data() {
    QTest::addColumn<Calibration>("calibration");
    QTest::addColumn<bool>("valid");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Hands the change a fresh copy of the good record, so rows cannot affect one another.
    const auto with = [](auto change) {
        Calibration c = good();
        change(c);
        return c;
    };
    QTest::newRow("good") << good() << true;
    QTest::newRow("demo is not part of validity")
        << with([](Calibration& c) { c.demo = true; }) << true;
    // The four objective rows fix the range at 1 to 150, both ends included.
    QTest::newRow("objective 0") << with([](Calibration& c) { c.objective = 0; }) << false;
    QTest::newRow("objective 1") << with([](Calibration& c) { c.objective = 1; }) << true;
    QTest::newRow("objective 150") << with([](Calibration& c) { c.objective = 150; }) << true;
    QTest::newRow("objective 151") << with([](Calibration& c) { c.objective = 151; }) << false;
    QTest::newRow("channel USB") << with([](Calibration& c) { c.channel = "USB"; }) << false;
    QTest::newRow("channel empty") << with([](Calibration& c) { c.channel.clear(); }) << false;
    // One side of a single pixel is enough to refuse the size, whichever side it is.
    QTest::newRow("1x720") << with([](Calibration& c) { c.size = QSize(1, 720); }) << false;
    QTest::newRow("1280x1") << with([](Calibration& c) { c.size = QSize(1280, 1); }) << false;
    // The shortest reference accepted is 10 pixels. The scale moves along, 100 / 10 = 10, so that
    // only the length is on trial.
    QTest::newRow("reference 10") << with([](Calibration& c) {
        c.referencePixels = 10;
        c.micronsPerPixel = 10;
    }) << true;
    QTest::newRow("reference 9.99") << with([](Calibration& c) {
        c.referencePixels = 9.99;
        c.micronsPerPixel = 100 / 9.99;
    }) << false;
    // A 30 × 40 frame has a diagonal of exactly 50 pixels, the longest line that fits in it, and
    // 100 / 50 gives the scale 2.
    QTest::newRow("reference = diagonal") << with([](Calibration& c) {
        c.size = QSize(30, 40);
        c.referencePixels = 50;
        c.micronsPerPixel = 2;
    }) << true;
    QTest::newRow("reference above diagonal") << with([](Calibration& c) {
        c.size = QSize(30, 40);
        // The next double after 50, so the limit is tried without any slack. The scale is computed
        // from it to stay in agreement.
        c.referencePixels = std::nextafter(50.0, 100.0);
        c.micronsPerPixel = 100 / c.referencePixels;
    }) << false;
    QTest::newRow("scale off by 1e-7")
        << with([](Calibration& c) { c.micronsPerPixel = 0.5000001; }) << false;
    // The stored scale may differ from microns / pixels by rounding only. Against 0.5, an error of
    // 4e-10 is 8e-10 of the value and passes, while 6e-10 is 1.2e-9 and does not.
    QTest::newRow("scale off by 4e-10")
        << with([](Calibration& c) { c.micronsPerPixel = 0.5000000004; }) << true;
    QTest::newRow("scale off by 6e-10")
        << with([](Calibration& c) { c.micronsPerPixel = 0.5000000006; }) << false;
    QTest::newRow("scale 0") << with([](Calibration& c) { c.micronsPerPixel = 0; }) << false;
    // Scales outside 0.001 ... 1000 µm per pixel are typing slips, however well they agree.
    const auto scaled = [&](double microns, double pixels) {
        // Derives the scale from the two lengths, so these rows agree perfectly and only the range
        // can refuse them.
        return with([=](Calibration& c) {
            c.referenceMicrons = microns;
            c.referencePixels = pixels;
            c.micronsPerPixel = microns / pixels;
        });
    };
    // 1000 pixels still fit the 1280 × 720 frame, whose diagonal is about 1469, so the reference
    // length does not interfere.
    QTest::newRow("scale 0.001") << scaled(1, 1000) << true;
    QTest::newRow("scale 0.000999") << scaled(0.999, 1000) << false;
    // Uses the shortest allowed reference, 10 pixels, with 10000 µm.
    QTest::newRow("scale 1000") << scaled(10000, 10) << true;
    QTest::newRow("scale 1001") << scaled(10010, 10) << false;
    // Comparisons with NaN are false, so a check that only looks for values out of range would let
    // it through.
    QTest::newRow("scale NaN") << with([&](Calibration& c) { c.micronsPerPixel = nan; }) << false;
    QTest::newRow("scale inf") << with([&](Calibration& c) { c.micronsPerPixel = inf; }) << false;
    QTest::newRow("microns NaN") << with([&](Calibration& c) { c.referenceMicrons = nan; })
                                 << false;
    QTest::newRow("microns inf") << with([&](Calibration& c) { c.referenceMicrons = inf; })
                                 << false;
    // Both signs are turned: -100 / 200 is -0.5, so the scale agrees and only the sign is left to
    // refuse.
    QTest::newRow("microns negative") << with([](Calibration& c) {
        c.referenceMicrons = -100;
        c.micronsPerPixel = -0.5;
    }) << false;
    QTest::newRow("pixels NaN") << with([&](Calibration& c) { c.referencePixels = nan; }) << false;
    QTest::newRow("pixels inf") << with([&](Calibration& c) { c.referencePixels = inf; }) << false;
}

void TestMeasurementRecords::calibrationValidity() {
    QFETCH(Calibration, calibration);
    QFETCH(bool, valid);
    QCOMPARE(calibration.valid(), valid);
}

void TestMeasurementRecords::keyText_data() {
    QTest::addColumn<int>("objective");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("expected");
    QTest::newRow("10x") << 10 << "usb" << QSize(1280, 720) << "10/usb/1280x720";
    QTest::newRow("4x") << 4 << "usb" << QSize(640, 480) << "4/usb/640x480";
    // Fails if the numbers are ever formatted with a locale's group separators, which would change
    // the keys of large frames.
    QTest::newRow("large numbers without grouping")
        << 150 << "usb" << QSize(12000, 9000) << "150/usb/12000x9000";
    // With chained QString::arg calls a "%3" inside the channel would be replaced by the next
    // argument. The key must carry it unchanged.
    QTest::newRow("placeholder in channel stays literal") << 1 << "%3" << QSize(2, 3) << "1/%3/2x3";
}

void TestMeasurementRecords::keyText() {
    QFETCH(int, objective);
    QFETCH(QString, channel);
    QFETCH(QSize, size);
    QFETCH(QString, expected);
    QCOMPARE(calibrationKey(objective, channel, size), expected);
}

void TestMeasurementRecords::context_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("expected");
    // The escapes are the same middle dot and multiplication sign that the next row has as plain
    // characters.
    QTest::newRow("2592x1944") << QSize(2592, 1944) << "usb"
                               << QString::fromUtf8("USB \u00b7 2592 \u00d7 1944");
    QTest::newRow("any channel reads USB")
        << QSize(1280, 720) << "other" << QString::fromUtf8("USB · 1280 × 720");
}

void TestMeasurementRecords::context() {
    QFETCH(QSize, size);
    QFETCH(QString, channel);
    QFETCH(QString, expected);
    MeasurementFrame frame;
    // The pixels are left undefined, since only the size reaches the text.
    frame.image = QImage(size, QImage::Format_RGB32);
    frame.channel = channel;
    QCOMPARE(contextText(frame), expected);
}

// No GUI application is created, so the test runs without a display. QImage works without one.
QTEST_GUILESS_MAIN(TestMeasurementRecords)
#include "tst_measurement_records.moc"
