#include <QtTest>

#include "measurement/measurement_export.h"
#include "measurement/measurement_loupe.h"
#include "measurement/measurement_result.h"

namespace {

MeasurementMark segment(MeasurementMark::Kind kind, QPointF a, QPointF b) {
    return MeasurementMark{kind, a, b, {}};
}

}  // namespace

class TestMeasurementExport : public QObject {
    Q_OBJECT
private slots:
    void geometry();
    void results_data();
    void results();
    void csvByteForByte();
    void csvWithoutCalibration();
    void tabSeparatedForTheClipboard();
    void loupePlacement_data();
    void loupePlacement();
};

void TestMeasurementExport::geometry() {
    // A 30 × 20 rectangle and a right triangle of legs 30 and 40, in either direction of travel.
    const QList<QPointF> rectangle{{10, 10}, {40, 10}, {40, 30}, {10, 30}};
    QCOMPARE(polygonArea(rectangle), 600.0);
    QCOMPARE(polygonArea({rectangle.rbegin(), rectangle.rend()}), 600.0);
    QCOMPARE(pathLength(rectangle, true), 100.0);
    QCOMPARE(pathLength(rectangle, false), 80.0);
    const QList<QPointF> triangle{{0, 0}, {30, 0}, {0, 40}};
    QCOMPARE(polygonArea(triangle), 600.0);
    QCOMPARE(pathLength(triangle, true), 120.0);
    QCOMPARE(polygonArea({{0, 0}, {10, 0}}), 0.0);

    QCOMPARE(angleDegrees({10, 0}, {0, 0}, {0, 10}), 90.0);
    QCOMPARE(angleDegrees({0, 10}, {0, 0}, {10, 0}), 90.0);  // either order
    QCOMPARE(angleDegrees({-10, 0}, {0, 0}, {10, 0}), 180.0);
    QCOMPARE(angleDegrees({10, 0}, {0, 0}, {20, 0}), 0.0);
    QCOMPARE(angleDegrees({0, 0}, {0, 0}, {20, 0}), 0.0);  // a ray without length
    QVERIFY(qAbs(angleDegrees({10, 0}, {0, 0}, {10, 10 * std::tan(qDegreesToRadians(0.05))}) -
                 0.05) < 1e-9);
}

void TestMeasurementExport::results_data() {
    QTest::addColumn<MeasurementMark>("mark");
    QTest::addColumn<double>("scale");
    QTest::addColumn<bool>("millimetres");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("perimeter");
    const MeasurementMark square =
        MeasurementMark::path(MeasurementMark::Polygon, {{0, 0}, {100, 0}, {100, 100}, {0, 100}});
    QTest::newRow("distance µm") << segment(MeasurementMark::Distance, {0, 0}, {200, 0}) << 0.5
                                 << false << "100,00 мкм"
                                 << "";
    QTest::newRow("diameter mm") << segment(MeasurementMark::Diameter, {0, 0}, {0, 200}) << 0.625
                                 << true << "0,125 мм"
                                 << "";
    QTest::newRow("distance, no scale")
        << segment(MeasurementMark::Distance, {0, 0}, {3, 4}) << 0.0 << false << "5,00 пикс"
        << "";
    QTest::newRow("polyline") << MeasurementMark::path(MeasurementMark::Polyline,
                                                       {{0, 0}, {300, 0}, {300, 400}})
                              << 0.5 << false << "350,00 мкм"
                              << "";
    QTest::newRow("square µm²") << square << 0.5 << false << QString::fromUtf8("2\u00a0500,00 мкм²")
                                << "200,00 мкм";
    QTest::newRow("square mm²") << square << 0.5 << true << "0,002500 мм²"
                                << "0,200 мм";
    QTest::newRow("square px²") << square << 0.0 << true << QString::fromUtf8("10\u00a0000,0 пикс²")
                                << "400,00 пикс";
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
    const MeasurementResult result = measurementResult(mark, 3, scale, millimetres);
    QCOMPARE(result.number, 3);
    // Thousands are grouped by a no-break space, as the Russian locale writes them.
    QCOMPARE(valueText(result), value);
    QCOMPARE(perimeterText(result), perimeter);
}

void TestMeasurementExport::csvByteForByte() {
    MeasurementContext context;
    context.date = QDateTime(QDate(2025, 3, 14), QTime(18, 30, 5));
    context.camera = QStringLiteral("USB");
    context.frameSize = QSize(1280, 720);
    context.objective = 10;
    context.micronsPerPixel = 0.5;
    context.calibratedAt = QDateTime(QDate(2025, 3, 14), QTime(9, 26, 53), QTimeZone(0));
    const QList<MeasurementMark> marks = {
        segment(MeasurementMark::Distance, {0, 0}, {2500, 0}),
        MeasurementMark::path(MeasurementMark::Polygon, {{0, 0}, {100, 0}, {100, 100}, {0, 100}}),
        MeasurementMark::path(MeasurementMark::Angle, {{10, 0}, {0, 0}, {0, 10}}),
        MeasurementMark::path(MeasurementMark::Counter, {{1, 1}, {2, 2}}),
    };
    const QByteArray csv = measurementCsv(context, measurementResults(marks, 0.5, false));
    const QString calibrated = context.calibratedAt.toLocalTime().toString("dd.MM.yyyy HH:mm");
    const QByteArray expected =
        QByteArray("\xEF\xBB\xBF") + QStringLiteral(
                                         "Дата;14.03.2025 18:30\r\n"
                                         "Камера;USB\r\n"
                                         "Размер кадра;1280 × 720\r\n"
                                         "Объектив;10×\r\n"
                                         "мкм на пиксель;0,5\r\n"
                                         "Калибровка;%1\r\n"
                                         "\r\n"
                                         "№;Инструмент;Значение;Единица;Периметр\r\n"
                                         "1;Расстояние;1250,00;мкм;\r\n"
                                         "2;Площадь;2500,00;мкм²;200,00\r\n"
                                         "3;Угол;90,0;°;\r\n"
                                         "4;Счётчик;2;шт.;\r\n")
                                         .arg(calibrated)
                                         .toUtf8();
    QCOMPARE(csv, expected);

    // A camera name with the separator in it is quoted, quotes doubled.
    context.camera = QStringLiteral("Микроскоп \"Д\"; USB");
    context.micronsPerPixel = 1.0 / 6;
    const QString text = QString::fromUtf8(measurementCsv(context, {}).mid(3));
    QVERIFY(text.contains(QStringLiteral("\r\nКамера;\"Микроскоп \"\"Д\"\"; USB\"\r\n")));
    QVERIFY(text.contains(QStringLiteral("\r\nмкм на пиксель;0,1666666667\r\n")));
    QVERIFY(text.endsWith(QStringLiteral("\r\n\r\n№;Инструмент;Значение;Единица;Периметр\r\n")));
}

void TestMeasurementExport::csvWithoutCalibration() {
    MeasurementContext context;
    context.date = QDateTime(QDate(2025, 1, 2), QTime(3, 4));
    context.camera = QStringLiteral("USB");
    context.frameSize = QSize(640, 480);
    context.objective = 4;
    const QList<MeasurementMark> marks = {segment(MeasurementMark::Distance, {0, 0}, {3, 4})};
    const QString text =
        QString::fromUtf8(measurementCsv(context, measurementResults(marks, 0, false)).mid(3));
    QVERIFY(text.contains(QStringLiteral("\r\nмкм на пиксель;\r\nКалибровка;нет\r\n")));
    QVERIFY(text.endsWith(QStringLiteral("\r\n1;Расстояние;5,00;пикс;\r\n")));
}

void TestMeasurementExport::tabSeparatedForTheClipboard() {
    const QList<MeasurementMark> marks = {
        segment(MeasurementMark::Diameter, {0, 0}, {200, 0}),
        MeasurementMark::path(MeasurementMark::Polygon, {{0, 0}, {100, 0}, {100, 100}, {0, 100}}),
    };
    QCOMPARE(measurementTsv(measurementResults(marks, 0.5, true)),
             QStringLiteral("№\tИнструмент\tЗначение\tПериметр\n"
                            "1\tДиаметр\t0,100 мм\t\n"
                            "2\tПлощадь\t0,002500 мм²\t0,200 мм\n"));
}

void TestMeasurementExport::loupePlacement_data() {
    QTest::addColumn<QPointF>("pointer");
    QTest::addColumn<QPointF>("topLeft");
    QTest::newRow("room above and right") << QPointF(300, 300) << QPointF(324, 132);
    QTest::newRow("near the right edge") << QPointF(750, 300) << QPointF(582, 132);
    QTest::newRow("near the top") << QPointF(300, 50) << QPointF(324, 74);
    QTest::newRow("top-right corner") << QPointF(790, 10) << QPointF(622, 34);
    QTest::newRow("bottom-left, tiny room") << QPointF(5, 595) << QPointF(29, 427);
}

void TestMeasurementExport::loupePlacement() {
    QFETCH(QPointF, pointer);
    QFETCH(QPointF, topLeft);
    const Loupe loupe = Loupe::at(QPointF(57.25, 31.5), pointer, 1.5, QSizeF(800, 600));
    QCOMPARE(loupe.target.topLeft(), topLeft);
    QCOMPARE(loupe.target.size(), QSizeF(Loupe::side, Loupe::side));
    QCOMPARE(loupe.source.center(), QPointF(57.25, 31.5));
    QCOMPARE(loupe.magnification, 4.0);
    QCOMPARE(loupe.source.width(), Loupe::side / (4.0 * 1.5));
}

QTEST_MAIN(TestMeasurementExport)
#include "tst_measurement_export.moc"
