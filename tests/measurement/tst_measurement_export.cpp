/*
 * Checks how marks given in pixels become numbers, formatted text and exported tables, and where
 * labels and the loupe are put on the screen. The export tests follow one path: a list of marks
 * goes through measurementResults with a scale and a millimetre flag, and the rows then go to the
 * CSV, clipboard or summary writers, whose output is compared with literal text. Expected values
 * are worked out by hand or from plain formulas inside the tests. The tests share no state, so
 * each can be run alone.
 */
#include <QtTest>

#include "measurement/measurement_export.h"
#include "measurement/measurement_labels.h"
#include "measurement/measurement_loupe.h"
#include "measurement/measurement_result.h"

namespace {

// Builds a mark that is fully described by two end points, leaving its fourth member empty. Marks
// with a list of points are made with MeasurementMark::path instead.
MeasurementMark segment(MeasurementMark::Kind kind, QPointF a, QPointF b) {
    return MeasurementMark{kind, a, b, {}};
}

}  // namespace

// Qt Test runs the private slots in the order they are declared. A slot whose name ends in _data
// fills a table for the slot of the same name without the suffix, which then runs once per row, so
// such a pair must be renamed together.
class TestMeasurementExport : public QObject {
    Q_OBJECT
private slots:
    void geometry();
    void results_data();
    void results();
    void csvByteForByte();
    void csvContext();
    void csvWithoutCalibration();
    void tabSeparatedForTheClipboard();
    void summaries();
    void labelPlacement_data();
    void labelPlacement();
    void loupePlacement_data();
    void loupePlacement();
};

void TestMeasurementExport::geometry() {
    // A 30 × 20 rectangle and a right triangle of legs 30 and 40, in either direction of travel.
    const QList<QPointF> rectangle{{10, 10}, {40, 10}, {40, 30}, {10, 30}};
    QCOMPARE(polygonArea(rectangle), 600.0);
    // Going round the other way flips the sign of a cross-product area sum, so this pins that the
    // area comes back positive for both directions.
    QCOMPARE(polygonArea({rectangle.rbegin(), rectangle.rend()}), 600.0);
    // The flag closes the path: 30 + 20 + 30 + 20 = 100 with the side back to the first point, 80
    // without it.
    QCOMPARE(pathLength(rectangle, true), 100.0);
    QCOMPARE(pathLength(rectangle, false), 80.0);
    const QList<QPointF> triangle{{0, 0}, {30, 0}, {0, 40}};
    QCOMPARE(polygonArea(triangle), 600.0);
    QCOMPARE(pathLength(triangle, true), 120.0);
    // Two points enclose nothing. QCOMPARE compares doubles relative to the smaller one, so an
    // expected 0.0 is met by an exact zero and not by a tiny remainder.
    QCOMPARE(polygonArea({{0, 0}, {10, 0}}), 0.0);

    // The vertex is the middle argument; the outer two are points on the rays.
    QCOMPARE(angleDegrees({10, 0}, {0, 0}, {0, 10}), 90.0);
    QCOMPARE(angleDegrees({0, 10}, {0, 0}, {10, 0}), 90.0);  // either order
    QCOMPARE(angleDegrees({-10, 0}, {0, 0}, {10, 0}), 180.0);
    QCOMPARE(angleDegrees({10, 0}, {0, 0}, {20, 0}), 0.0);
    QCOMPARE(angleDegrees({0, 0}, {0, 0}, {20, 0}), 0.0);  // a ray without length
    // The second ray rises 10·tan(0.05°) over a run of 10, so the angle is 0.05° by construction.
    // It guards small angles against being lost to rounding or snapped to zero.
    QVERIFY(qAbs(angleDegrees({10, 0}, {0, 0}, {10, 10 * std::tan(qDegreesToRadians(0.05))}) -
                 0.05) < 1e-9);
}

void TestMeasurementExport::results_data() {
    // Column names and types must match the QFETCH calls in results() exactly, because they are
    // looked up by name at run time and a mismatch fails the test there, not at compile time.
    QTest::addColumn<MeasurementMark>("mark");
    QTest::addColumn<double>("scale");
    QTest::addColumn<bool>("millimetres");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("perimeter");
    const MeasurementMark square =
        MeasurementMark::path(MeasurementMark::Polygon, {{0, 0}, {100, 0}, {100, 100}, {0, 100}});
    // 200 px at 0.5 µm per pixel make 100 µm. Tools without a perimeter expect an empty string in
    // the last column.
    QTest::newRow("distance µm") << segment(MeasurementMark::Distance, {0, 0}, {200, 0}) << 0.5
                                 << false << "100,00 мкм"
                                 << "";
    // 200 px × 0.625 = 125 µm, or 0.125 mm; lengths in millimetres carry three decimals where
    // micrometres carry two.
    QTest::newRow("diameter mm") << segment(MeasurementMark::Diameter, {0, 0}, {0, 200}) << 0.625
                                 << true << "0,125 мм"
                                 << "";
    // A scale of 0 means there is no calibration, and the length stays in pixels: a 3-4-5 triangle
    // gives 5.
    QTest::newRow("distance, no scale")
        << segment(MeasurementMark::Distance, {0, 0}, {3, 4}) << 0.0 << false << "5,00 пикс"
        << "";
    // The polyline stays open: (300 + 400) × 0.5 = 350, without the 500 px back to the start.
    QTest::newRow("polyline") << MeasurementMark::path(MeasurementMark::Polyline,
                                                       {{0, 0}, {300, 0}, {300, 400}})
                              << 0.5 << false << "350,00 мкм"
                              << "";
    // Area takes the scale squared, 10000 px² × 0.25 = 2500 µm², while the perimeter takes it
    // once, 400 × 0.5 = 200 µm.
    QTest::newRow("square µm²") << square << 0.5 << false << QString::fromUtf8("2\u00a0500,00 мкм²")
                                << "200,00 мкм";
    // The same 2500 µm² is divided by a million, not a thousand, giving 0.0025 mm²; six decimals
    // keep such small areas readable.
    QTest::newRow("square mm²") << square << 0.5 << true << "0,002500 мм²"
                                << "0,200 мм";
    // The millimetre flag is set here on purpose: without a scale it has no effect and the result
    // stays in pixels.
    QTest::newRow("square px²") << square << 0.0 << true << QString::fromUtf8("10\u00a0000,0 пикс²")
                                << "400,00 пикс";
    // Angles and counts do not depend on the scale: this row has none, and the counter below
    // ignores both its scale and the millimetre flag and reports its number of points.
    QTest::newRow("angle") << MeasurementMark::path(MeasurementMark::Angle,
                                                    {{10, 0}, {0, 0}, {10, 10}})
                           << 0.0 << false << "45,0°"
                           << "";
    QTest::newRow("counter") << MeasurementMark::path(MeasurementMark::Counter,
                                                      {{1, 1}, {2, 2}, {3, 3}})
                             << 0.5 << true << "3 шт."
                             << "";
}

void TestMeasurementExport::results() {
    QFETCH(MeasurementMark, mark);
    QFETCH(double, scale);
    QFETCH(bool, millimetres);
    QFETCH(QString, value);
    QFETCH(QString, perimeter);
    // The number 3 is passed in by the caller and must come back unchanged.
    const MeasurementResult result = measurementResult(mark, 3, scale, millimetres);
    QCOMPARE(result.number, 3);
    // Thousands are grouped by a no-break space, as the Russian locale writes them.
    QCOMPARE(valueText(result), value);
    QCOMPARE(perimeterText(result), perimeter);
}

void TestMeasurementExport::csvByteForByte() {
    // The header first, then the rows at full precision: 49,8 µm in millimetres is 0,0498, not
    // the 0,050 of the screen.
    const QList<MeasurementMark> marks = {
        segment(MeasurementMark::Distance, {0, 0}, {2500, 0}),
        MeasurementMark::path(MeasurementMark::Polygon, {{0, 0}, {100, 0}, {100, 100}, {0, 100}}),
        MeasurementMark::path(MeasurementMark::Angle, {{10, 0}, {0, 0}, {0, 10}}),
        MeasurementMark::path(MeasurementMark::Counter, {{1, 1}, {2, 2}}),
        segment(MeasurementMark::Distance, {0, 0}, {99.6, 0}),
    };
    // The file starts with the three-byte UTF-8 mark, separates fields with semicolons and ends
    // lines with CRLF. Numbers use a decimal comma, no grouping and no padding zeros: 2500 px ×
    // 0.5 is written 1250, and 99.6 px × 0.5 is 49,8. The unit in the perimeter heading follows
    // the unit chosen for the table.
    QCOMPARE(measurementCsv(measurementResults(marks, 0.5, false)),
             QByteArray("\xEF\xBB\xBF") +
                 QStringLiteral("№;Инструмент;Значение;Единица;Периметр, мкм;Кадр;Объектив, ×;"
                                "мкм на пиксель\r\n"
                                "1;Расстояние;1250;мкм;;;;0,5\r\n"
                                "2;Площадь;2500;мкм²;200;;;0,5\r\n"
                                "3;Угол;90;°;;;;0,5\r\n"
                                "4;Счётчик;2;шт.;;;;0,5\r\n"
                                "5;Расстояние;49,8;мкм;;;;0,5\r\n")
                     .toUtf8());
    // Skips the three bytes of the UTF-8 mark before decoding, so that startsWith sees the heading
    // first.
    const QString mm =
        QString::fromUtf8(measurementCsv(measurementResults(marks, 0.5, true)).mid(3));
    QVERIFY(mm.startsWith(QStringLiteral("№;Инструмент;Значение;Единица;Периметр, мм;")));
    QVERIFY(mm.contains(QStringLiteral("\r\n2;Площадь;0,0025;мм²;0,2;;;0,5\r\n")));
    // Also pins that the last row is closed by a line break and that nothing follows it.
    QVERIFY(mm.endsWith(QStringLiteral("\r\n5;Расстояние;0,0498;мм;;;;0,5\r\n")));

    // Where each row comes from: its frame, objective and scale; a row without a scale leaves
    // the scale empty.
    QList<MeasurementResult> rows = measurementResults(marks.mid(0, 1), 0.5, false) +
                                    measurementResults(marks.mid(0, 1), 0, false);
    // Frame and objective are filled in after the rows are made. Each measurementResults call
    // numbers from 1, so both joined rows keep the number 1; the writer prints the stored number
    // and does not renumber.
    rows[0].frame = 1;
    rows[0].objective = 10;
    rows[1].frame = 2;
    rows[1].objective = 40;
    // Dropping the first piece removes the heading; the empty last piece comes from the CRLF that
    // ends the final row.
    QCOMPARE(QString::fromUtf8(measurementCsv(rows).mid(3)).split("\r\n").mid(1),
             (QStringList{"1;Расстояние;1250;мкм;;1;10;0,5", "1;Расстояние;2500;пикс;;2;40;", ""}));
    QVERIFY(measurementTsv(rows).contains("1\tРасстояние\t2500,00\tпикс\t\t2\t40\t\n"));
    // Pixels and micrometres are summed apart.
    QCOMPARE(measurementSummaries(rows).size(), 2);
    // Enough digits are written to read the same double back, with neither an exponent for small
    // numbers nor grouping for large ones.
    QCOMPARE(plainNumber(1.0 / 6), QStringLiteral("0,16666666666666666"));
    QCOMPARE(plainNumber(1e-7), QStringLiteral("0,0000001"));
    QCOMPARE(plainNumber(1234567.5), QStringLiteral("1234567,5"));
}

void TestMeasurementExport::csvContext() {
    MeasurementContext context;
    context.date = QDateTime(QDate(2025, 3, 14), QTime(18, 30, 5));
    context.camera = QStringLiteral("USB Microscope");
    context.frameSize = QSize(1280, 720);
    context.objective = 10;
    context.micronsPerPixel = 1.0 / 6;
    // The calibration time is given at UTC offset zero but written in local time. The expected
    // text is converted the same way, so the test does not depend on the time zone of the machine.
    context.calibratedAt = QDateTime(QDate(2025, 3, 14), QTime(9, 26, 53), QTimeZone(0));
    const QString calibrated = context.calibratedAt.toLocalTime().toString("dd.MM.yyyy HH:mm");
    const QString head = QStringLiteral(
        "Дата;Камера;Ширина кадра, пикс;Высота кадра, пикс;Объектив, ×;мкм на пиксель;"
        "Калибровка\r\n");
    // The seconds of the date are dropped: 18:30:05 is written as 18:30.
    QCOMPARE(measurementContextCsv(context),
             QByteArray("\xEF\xBB\xBF") +
                 (head + QStringLiteral("14.03.2025 18:30;USB Microscope;1280;720;10;"
                                        "0,16666666666666666;%1\r\n")
                             .arg(calibrated))
                     .toUtf8());

    // A camera name with the separator in it is quoted, quotes doubled; without a calibration
    // the scale is empty and the calibration "нет".
    context.camera = QStringLiteral("Микроскоп \"Д\"; USB");
    context.micronsPerPixel = 0;
    context.calibratedAt = QDateTime();
    QCOMPARE(QString::fromUtf8(measurementContextCsv(context).mid(3)),
             head + QStringLiteral(
                        "14.03.2025 18:30;\"Микроскоп \"\"Д\"\"; USB\";1280;720;10;;нет\r\n"));

    // The suffix goes before the extension, or at the end when there is none; the folder is kept.
    QCOMPARE(measurementContextPath("/tmp/a/result.csv"), QString("/tmp/a/result-условия.csv"));
    QCOMPARE(measurementContextPath("/tmp/a/result"), QString("/tmp/a/result-условия"));
}

void TestMeasurementExport::csvWithoutCalibration() {
    const QList<MeasurementMark> marks = {segment(MeasurementMark::Distance, {0, 0}, {3, 4})};
    // Without a scale the perimeter heading switches to пикс and the last column is empty rather
    // than 0. The length is a bare 5 here, where the screen shows 5,00.
    QCOMPARE(QString::fromUtf8(measurementCsv(measurementResults(marks, 0, false)).mid(3)),
             QStringLiteral("№;Инструмент;Значение;Единица;Периметр, пикс;Кадр;Объектив, ×;"
                            "мкм на пиксель\r\n"
                            "1;Расстояние;5;пикс;;;;\r\n"));
}

void TestMeasurementExport::tabSeparatedForTheClipboard() {
    // Numbers as on screen but without the no-break space that would make a spreadsheet take
    // them for text; the unit in a column of its own.
    const QList<MeasurementMark> marks = {
        segment(MeasurementMark::Diameter, {0, 0}, {200, 0}),
        MeasurementMark::path(MeasurementMark::Polygon, {{0, 0}, {100, 0}, {100, 100}, {0, 100}}),
        MeasurementMark::path(MeasurementMark::Polygon,
                              {{0, 0}, {5000, 0}, {5000, 5000}, {0, 5000}}),
    };
    // The side of 5000 px is 2.5 mm, so the area is 6.25 mm² and the perimeter 10 mm. After a
    // blank line come the summaries: the mean of 0.0025 and 6.25 is 3.12625, and their deviation
    // is 6.2475 / √2 ≈ 4.41765. A single value leaves its deviation cell empty, so the columns
    // still line up.
    QCOMPARE(measurementTsv(measurementResults(marks, 0.5, true)),
             QStringLiteral("№\tИнструмент\tЗначение\tЕдиница\tПериметр, мм\tКадр\tОбъектив, "
                            "×\tмкм на пиксель\n"
                            "1\tДиаметр\t0,100\tмм\t\t\t\t0,5\n"
                            "2\tПлощадь\t0,002500\tмм²\t0,200\t\t\t0,5\n"
                            "3\tПлощадь\t6,250000\tмм²\t10,000\t\t\t0,5\n"
                            "\n"
                            "Инструмент\tЕдиница\tКоличество\tСреднее\tСтандартное "
                            "отклонение\tМинимум\tМаксимум\n"
                            "Диаметр\tмм\t1\t0,100\t\t0,100\t0,100\n"
                            "Площадь\tмм²\t2\t3,126250\t4,417650\t0,002500\t6,250000\n"));
    // Just the large square, now numbered 1. Its 6250000 µm² would be grouped in threes on the
    // screen but must stay unbroken here.
    QCOMPARE(measurementTsv(measurementResults(marks.mid(2), 0.5, false)),
             QStringLiteral("№\tИнструмент\tЗначение\tЕдиница\tПериметр, мкм\tКадр\tОбъектив, "
                            "×\tмкм на пиксель\n"
                            "1\tПлощадь\t6250000,00\tмкм²\t10000,00\t\t\t0,5\n"
                            "\n"
                            "Инструмент\tЕдиница\tКоличество\tСреднее\tСтандартное "
                            "отклонение\tМинимум\tМаксимум\n"
                            "Площадь\tмкм²\t1\t6250000,00\t\t6250000,00\t6250000,00\n"));
}

void TestMeasurementExport::summaries() {
    // Three distances, two counters and an angle, mixed in their order; each tool on its own,
    // against numbers worked out here.
    const QList<MeasurementMark> marks = {
        segment(MeasurementMark::Distance, {0, 0}, {200, 0}),
        MeasurementMark::path(MeasurementMark::Counter, {{1, 1}, {2, 2}, {3, 3}}),
        segment(MeasurementMark::Distance, {0, 0}, {0, 210}),
        MeasurementMark::path(MeasurementMark::Angle, {{10, 0}, {0, 0}, {0, 10}}),
        segment(MeasurementMark::Distance, {0, 0}, {180, 0}),
        MeasurementMark::path(MeasurementMark::Counter, {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}),
    };
    const QList<MeasurementResult> results = measurementResults(marks, 0.5, false);
    const QList<MeasurementSummary> summaries = measurementSummaries(results);
    // One summary per tool, in the order in which the tools first appear among the marks:
    // distance, counter, angle.
    QCOMPARE(summaries.size(), 3);
    const MeasurementSummary& distance = summaries.at(0);
    QCOMPARE(distance.kind, MeasurementMark::Distance);
    QCOMPARE(distance.unit, QString("мкм"));
    QCOMPARE(distance.count, 3);
    QCOMPARE(distance.mean, (100.0 + 105 + 90) / 3);
    const double m = (100.0 + 105 + 90) / 3;
    // The sample deviation, dividing by n − 1: the three squared differences sum to about 116.67,
    // half of that is 58.33, and its root is 7.64.
    const double sd =
        std::sqrt(((100 - m) * (100 - m) + (105 - m) * (105 - m) + (90 - m) * (90 - m)) / 2);
    QVERIFY(qAbs(*distance.deviation - sd) < 1e-12);
    QCOMPARE(distance.minimum, 90.0);
    QCOMPARE(distance.maximum, 105.0);
    QCOMPARE(summaries.at(1).kind, MeasurementMark::Counter);
    QCOMPARE(summaries.at(1).mean, 4.0);
    // Counts of 3 and 5 lie 1 either side of the mean 4, so the deviation is √(2 / 1).
    QVERIFY(qAbs(*summaries.at(1).deviation - std::sqrt(2.0)) < 1e-12);
    QCOMPARE(summaries.at(2).kind, MeasurementMark::Angle);
    QVERIFY(!summaries.at(2).deviation);  // one value has none
    QVERIFY(measurementSummaries({}).isEmpty());

    QCOMPARE(summaryText(distance),
             QString("Расстояние: 3 шт., среднее 98,33 мкм, ст. откл. 7,64, мин. 90,00, "
                     "макс. 105,00"));
    // The mean and deviation of counts get one decimal, as they can be fractional, while the
    // smallest and largest count stay whole.
    QCOMPARE(summaryText(summaries.at(1)),
             QString("Счётчик: 2 шт., среднее 4,0 шт., ст. откл. 1,4, мин. 3, макс. 5"));
    // With a single value the deviation is left out of the sentence altogether, and the degree
    // sign follows the number without a space.
    QCOMPARE(summaryText(summaries.at(2)),
             QString("Угол: 1 шт., среднее 90,0°, мин. 90,0, макс. 90,0"));

    // The file beside the table, at full precision.
    QCOMPARE(QString::fromUtf8(measurementSummaryCsv(results).mid(3)).split("\r\n"),
             (QStringList{"Инструмент;Единица;Количество;Среднее;Стандартное отклонение;"
                          "Минимум;Максимум",
                          "Расстояние;мкм;3;" + plainNumber(m) + ";" + plainNumber(sd) + ";90;105",
                          "Счётчик;шт.;2;4;" + plainNumber(std::sqrt(2.0)) + ";3;5",
                          "Угол;°;1;90;;90;90", ""}));
    QCOMPARE(measurementSummaryPath("/tmp/a/result.csv"), QString("/tmp/a/result-сводка.csv"));
}

void TestMeasurementExport::labelPlacement_data() {
    QTest::addColumn<QList<QRectF>>("wanted");
    QTest::addColumn<QList<QRectF>>("ends");
    QTest::addColumn<QRectF>("bounds");
    const QRectF box(100, 100, 120, 30);
    // Five identical wishes, so at most one label can stay where it was asked for.
    QTest::newRow("five on one spot")
        << QList<QRectF>(5, box) << QList<QRectF>{} << QRectF(0, 0, 800, 600);
    // The first end lies inside both wanted boxes and the second on the right edge of the second
    // box, so both labels have to move as well as avoid each other.
    QTest::newRow("on ends") << QList<QRectF>{box, box.translated(10, 5)}
                             << QList<QRectF>{keepClear({150, 115}, 8), keepClear({230, 120}, 8)}
                             << QRectF(0, 0, 800, 600);
    // The wanted box reaches 20 past the right edge and 20 above the top, so it has to be brought
    // inside before overlaps are solved, with an end blocking the corner itself.
    QTest::newRow("in a corner") << QList<QRectF>(4, QRectF(700, -20, 120, 30))
                                 << QList<QRectF>{keepClear({790, 5}, 8)} << QRectF(0, 0, 800, 600);
    // Labels as wide as the frame can only be stacked: four of height 20 take 80 of the 90
    // available, leaving 10 in total for gaps between them.
    QTest::newRow("a frame just big enough")
        << QList<QRectF>(4, QRectF(0, 0, 100, 20)) << QList<QRectF>{} << QRectF(0, 0, 100, 90);
}

void TestMeasurementExport::labelPlacement() {
    QFETCH(QList<QRectF>, wanted);
    QFETCH(QList<QRectF>, ends);
    QFETCH(QRectF, bounds);
    const QList<QRectF> placed = placeLabels(wanted, ends, bounds);
    // Results are matched to wishes by index, so the placed list must keep both the length and the
    // order of the wanted one.
    QCOMPARE(placed.size(), wanted.size());
    for (int i = 0; i < placed.size(); ++i) {
        QCOMPARE(placed.at(i).size(), wanted.at(i).size());
        QVERIFY2(bounds.contains(placed.at(i)), qPrintable(QString::number(i)));
        // Each pair is compared once. QRectF::intersects is false for rectangles that merely share
        // an edge, so labels may touch.
        for (int j = i + 1; j < placed.size(); ++j)
            QVERIFY2(!placed.at(i).intersects(placed.at(j)),
                     qPrintable(QStringLiteral("%1 and %2").arg(i).arg(j)));
        for (const QRectF& end : ends)
            QVERIFY(!placed.at(i).intersects(end));
    }
    // The first label that is free keeps its place.
    if (ends.isEmpty() && bounds.contains(wanted.first()))
        QCOMPARE(placed.first(), wanted.first());
}

void TestMeasurementExport::loupePlacement_data() {
    QTest::addColumn<QPointF>("pointer");
    QTest::addColumn<QPointF>("topLeft");
    // The usual place is 24 to the right of the pointer and above it, with the top edge 168
    // higher: 300 − 168 = 132.
    QTest::newRow("room above and right") << QPointF(300, 300) << QPointF(324, 132);
    // Placed to the right, the loupe would leave the 800 wide area, so it flips to the left: 750 −
    // 168 = 582. The height is unaffected, as the two axes are decided separately.
    QTest::newRow("near the right edge") << QPointF(750, 300) << QPointF(582, 132);
    // There are not 168 pixels above the pointer, so the loupe goes below it: 50 + 24 = 74.
    QTest::newRow("near the top") << QPointF(300, 50) << QPointF(324, 74);
    QTest::newRow("top-right corner") << QPointF(790, 10) << QPointF(622, 34);
    QTest::newRow("bottom-left, tiny room") << QPointF(5, 595) << QPointF(29, 427);
}

void TestMeasurementExport::loupePlacement() {
    QFETCH(QPointF, pointer);
    QFETCH(QPointF, topLeft);
    // The first argument is the point to magnify and the second the pointer to stay clear of; the
    // last is the area the loupe must fit in, matching the numbers of the table.
    const Loupe loupe = Loupe::at(QPointF(57.25, 31.5), pointer, 1.5, QSizeF(800, 600));
    QCOMPARE(loupe.target.topLeft(), topLeft);
    QCOMPARE(loupe.target.size(), QSizeF(Loupe::side, Loupe::side));
    // The magnified point stays in the centre whichever side the loupe flips to.
    QCOMPARE(loupe.source.center(), QPointF(57.25, 31.5));
    QCOMPARE(loupe.magnification, 4.0);
    // The source shrinks by the magnification times the third argument of Loupe::at, here 4 × 1.5,
    // so it is a sixth of the loupe's side wide.
    QCOMPARE(loupe.source.width(), Loupe::side / (4.0 * 1.5));
}

// Provides main, which creates the application object and runs the slots. The moc output is
// included below because Q_OBJECT is used in a source file, and it has to come after the class
// definition.
QTEST_MAIN(TestMeasurementExport)
#include "tst_measurement_export.moc"
