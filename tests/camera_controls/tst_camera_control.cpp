/*
 * Checks the step arithmetic of CameraControl with one table of cases. Each row gives a range, a
 * step, the name of an operation, its argument and the expected result; the test function builds a
 * control from the row, runs the named operation and compares. Positions count steps up from the
 * minimum, so the rows tie positions and values together at both ends of a range.
 */
#include <QTest>
#include <limits>

#include "camera_controls/camera_control.h"

// The step arithmetic behind every slider: ranges of real drivers, odd steps, the whole 32-bit
// domain, and steps a broken driver might report.
class TestCameraControl : public QObject {
    Q_OBJECT

private slots:
    void arithmetic_data();
    void arithmetic();
};

void TestCameraControl::arithmetic_data() {
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("step");
    QTest::addColumn<QString>("operation");
    // A position for valueAt, a value for position and accepts; steps ignores it and the rows pass
    // 0.
    QTest::addColumn<int>("argument");
    // For accepts, 1 means taken and 0 refused.
    QTest::addColumn<int>("expected");

    constexpr int lo = std::numeric_limits<int>::min();
    constexpr int hi = std::numeric_limits<int>::max();
    const QString steps = QStringLiteral("steps");
    const QString valueAt = QStringLiteral("valueAt");
    const QString position = QStringLiteral("position");
    const QString accepts = QStringLiteral("accepts");

    QTest::newRow("0..255/1 steps") << 0 << 255 << 1 << steps << 0 << 255;
    // A position outside the range is held at the nearest end: 300 gives 255 and -5 gives 0.
    QTest::newRow("0..255/1 valueAt past the end") << 0 << 255 << 1 << valueAt << 300 << 255;
    QTest::newRow("0..255/1 valueAt negative") << 0 << 255 << 1 << valueAt << -5 << 0;
    QTest::newRow("0..255/1 position") << 0 << 255 << 1 << position << 128 << 128;
    QTest::newRow("0..255/1 accepts maximum") << 0 << 255 << 1 << accepts << 255 << 1;
    QTest::newRow("0..255/1 refuses above") << 0 << 255 << 1 << accepts << 256 << 0;

    // The span of 20 holds six whole steps of 3, so the last reachable value is -10 + 6 * 3 = 8.
    // The maximum 10 is off the grid: it is refused, and its position is the last one, 6. The
    // value -6 lies 4 above the minimum, which gives position 1.
    QTest::newRow("-10..10/3 steps") << -10 << 10 << 3 << steps << 0 << 6;
    QTest::newRow("-10..10/3 valueAt last") << -10 << 10 << 3 << valueAt << 6 << 8;
    QTest::newRow("-10..10/3 valueAt first") << -10 << 10 << 3 << valueAt << 0 << -10;
    QTest::newRow("-10..10/3 accepts 8") << -10 << 10 << 3 << accepts << 8 << 1;
    QTest::newRow("-10..10/3 refuses 10") << -10 << 10 << 3 << accepts << 10 << 0;
    QTest::newRow("-10..10/3 refuses below") << -10 << 10 << 3 << accepts << -13 << 0;
    QTest::newRow("-10..10/3 position of maximum") << -10 << 10 << 3 << position << 10 << 6;
    QTest::newRow("-10..10/3 position off grid") << -10 << 10 << 3 << position << -6 << 1;

    // The span is 2^32 - 1, more than an int can hold, so the step count and the position of the
    // maximum stop at the largest int. Plain int subtraction would overflow here.
    QTest::newRow("full range steps") << lo << hi << 1 << steps << 0 << hi;
    QTest::newRow("full range valueAt 0") << lo << hi << 1 << valueAt << 0 << lo;
    QTest::newRow("full range position of maximum") << lo << hi << 1 << position << hi << hi;
    QTest::newRow("full range position of minimum") << lo << hi << 1 << position << lo << 0;
    QTest::newRow("full range accepts minimum") << lo << hi << 1 << accepts << lo << 1;
    QTest::newRow("full range accepts maximum") << lo << hi << 1 << accepts << hi << 1;
    // With a step of 2^30 three whole steps fit, and the last one lands on -2^31 + 3 * 2^30 =
    // 2^30.
    QTest::newRow("full range coarse steps") << lo << hi << (1 << 30) << steps << 0 << 3;
    QTest::newRow("full range coarse valueAt")
        << lo << hi << (1 << 30) << valueAt << 3 << (1 << 30);
    QTest::newRow("full range coarse refuses maximum")
        << lo << hi << (1 << 30) << accepts << hi << 0;

    // A step of zero or less counts as 1 for steps, valueAt and position, which avoids a division
    // by zero, but accepts refuses every value tried, even the minimum.
    QTest::newRow("step 0 steps as 1") << 0 << 10 << 0 << steps << 0 << 10;
    QTest::newRow("step 0 valueAt as 1") << 0 << 10 << 0 << valueAt << 4 << 4;
    QTest::newRow("step 0 refuses minimum") << 0 << 10 << 0 << accepts << 0 << 0;
    QTest::newRow("step 0 refuses inside") << 0 << 10 << 0 << accepts << 5 << 0;
    QTest::newRow("step -2 refuses minimum") << 0 << 10 << -2 << accepts << 0 << 0;
    QTest::newRow("step -2 refuses inside") << 0 << 10 << -2 << accepts << 4 << 0;
    QTest::newRow("step -2 position as 1") << 0 << 10 << -2 << position << 7 << 7;

    // No whole step fits, so only the minimum can be reached, and position 1 falls back to it.
    QTest::newRow("step wider than range") << 0 << 10 << 20 << steps << 0 << 0;
    QTest::newRow("step wider than range valueAt") << 0 << 10 << 20 << valueAt << 1 << 0;
    QTest::newRow("reversed range has no steps") << 10 << 0 << 1 << steps << 0 << 0;
    QTest::newRow("reversed range valueAt") << 10 << 0 << 1 << valueAt << 5 << 10;
    QTest::newRow("reversed range position") << 10 << 0 << 1 << position << 5 << 0;
}

void TestCameraControl::arithmetic() {
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(int, step);
    QFETCH(QString, operation);
    QFETCH(int, argument);
    QFETCH(int, expected);

    CameraControl c;
    c.minimum = minimum;
    c.maximum = maximum;
    c.step = step;
    // position() takes no argument and reads the control's own value.
    c.value = argument;
    int result = 0;
    // A name that matches none of the three runs accepts, so a misspelt operation in the table
    // would not be reported as such.
    if (operation == QLatin1String("steps"))
        result = c.steps();
    else if (operation == QLatin1String("valueAt"))
        result = c.valueAt(argument);
    else if (operation == QLatin1String("position"))
        result = c.position();
    else
        result = c.accepts(argument) ? 1 : 0;
    QCOMPARE(result, expected);
}

QTEST_APPLESS_MAIN(TestCameraControl)
#include "tst_camera_control.moc"
