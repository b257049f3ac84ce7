#pragma once

#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>

#include <optional>

#include "measurement/measurement_mark.h"

// The value of one measurement as the results table, the clipboard and the CSV file give it.
struct MeasurementResult {
    int number = 0;  // 1-based, the order of the marks
    MeasurementMark::Kind kind = MeasurementMark::Distance;
    double value = 0;  // in unit
    QString unit;  // "мкм", "мм", "мкм²", "мм²", "пикс", "пикс²", "°" or "шт."
    int decimals = 2;
    std::optional<double> perimeter;  // polygons only
    QString perimeterUnit;            // the table's length unit, whatever the kind
    QString group;                    // a counter's class name once classes are in use
    // Where and with what the value was computed: the frame's number in the measuring window
    // (0 while it holds one frame), the objective (0 unknown) and the scale (0 without one).
    int frame = 0;
    int objective = 0;
    double micronsPerPixel = 0;
};

// The values of one tool taken together, in their unit.
struct MeasurementSummary {
    MeasurementMark::Kind kind = MeasurementMark::Distance;
    QString tool;  // toolText of its rows: the counters of each class apart
    QString unit;
    int decimals = 2;
    int count = 0;
    double mean = 0;
    std::optional<double> deviation;  // the sample standard deviation; from two values on
    double minimum = 0;
    double maximum = 0;
};

// One summary per tool in use, in the order of the tools' first rows.
QList<MeasurementSummary> measurementSummaries(const QList<MeasurementResult>& results);
// "Расстояние: 3 шт., среднее 100,00 мкм, ст. откл. 1,00, мин. 99,00, макс. 101,00".
QString summaryText(const MeasurementSummary& summary);

// "Расстояние", "Диаметр", "Угол", "Ломаная", "Площадь", "Счётчик".
QString toolName(MeasurementMark::Kind kind);
// The tool's name, and a counter's class after it: "Счётчик · Клетки".
QString toolText(const MeasurementResult& result);

// Without a scale (0), lengths and areas are given in image pixels.
MeasurementResult measurementResult(const MeasurementMark& mark, int number, double micronsPerPixel,
                                    bool millimetres);
// groups names the counters' classes; they are given in the rows only once a counter of another
// class than the first exists, so that a single class reads as it always did.
QList<MeasurementResult> measurementResults(const QList<MeasurementMark>& marks,
                                            double micronsPerPixel, bool millimetres,
                                            const QStringList& groups = {});

// A number the Russian way, e.g. "1 250,00", with the locale's thousands grouping for the screen
// or without it for files that spreadsheet programs read back as numbers.
QString russianNumber(double value, int decimals, bool grouping = true);
// "100,00 мкм", "45,0°", "12 шт.".
QString valueText(const MeasurementResult& result);
// "200,00 мкм", or empty without a perimeter.
QString perimeterText(const MeasurementResult& result);

// Geometry in image pixels.
double pathLength(const QList<QPointF>& points, bool closed);
double polygonArea(const QList<QPointF>& points);
// Whether two sides of the closed outline that do not follow each other meet: the shoelace
// formula would then subtract one lobe from the other.
bool polygonCrossesItself(const QList<QPointF>& points);
// The angle at vertex between the rays to a and b, 0…180 degrees; 0 when a ray has no length.
double angleDegrees(QPointF a, QPointF vertex, QPointF b);
