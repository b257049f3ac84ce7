/*
 * Turns marks in image pixels into values with units, then into Russian text and statistics per
 * tool. measurementResults settles the scale and number of each mark and hands them to
 * measurementResult, which does the geometry in pixels and converts through lengthUnit. Results
 * carry the unrounded value beside its unit and decimals; rounding waits for the text functions,
 * so measurementSummaries works with full precision. The functions share no state between calls.
 */
#include "measurement/measurement_result.h"

#include <QLineF>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace {

// A length in image pixels in the unit the user reads.
struct LengthUnit {
    // Applied once to a length and twice to an area.
    double factor;  // unit per image pixel
    QString name;
    int decimals;
};

// At 0.5 µm per pixel, 200 pixels become 100.00 µm or 0.100 mm. The scale must not be NaN: it
// would fail the test for "no scale" and come out as micrometres, so measurementResult reduces
// such values to 0 first.
LengthUnit lengthUnit(double micronsPerPixel, bool millimetres) {
    if (micronsPerPixel <= 0)
        return {1, QStringLiteral("пикс"), 2};
    if (millimetres)
        return {micronsPerPixel / 1000, QStringLiteral("мм"), 3};
    return {micronsPerPixel, QStringLiteral("мкм"), 2};
}

}  // namespace

QString toolName(MeasurementMark::Kind kind) {
    switch (kind) {
        case MeasurementMark::Distance:
            return QStringLiteral("Расстояние");
        case MeasurementMark::Diameter:
            return QStringLiteral("Диаметр");
        case MeasurementMark::Angle:
            return QStringLiteral("Угол");
        case MeasurementMark::Polyline:
            return QStringLiteral("Ломаная");
        case MeasurementMark::Polygon:
            return QStringLiteral("Площадь");
        case MeasurementMark::Counter:
            return QStringLiteral("Счётчик");
    }
    // Reached only by a value outside the enum, since the switch covers every kind.
    return QString();
}

MeasurementResult measurementResult(const MeasurementMark& mark, int number, double micronsPerPixel,
                                    bool millimetres) {
    // NaN, infinity and negative scales all become 0, which lengthUnit reads as image pixels.
    const double scale =
        std::isfinite(micronsPerPixel) && micronsPerPixel > 0 ? micronsPerPixel : 0;
    const LengthUnit length = lengthUnit(scale, millimetres);
    MeasurementResult result;
    result.number = number;
    result.kind = mark.kind;
    result.perimeterUnit = length.name;
    switch (mark.kind) {
        case MeasurementMark::Distance:
        case MeasurementMark::Diameter:
            result.value = length.factor * QLineF(mark.a, mark.b).length();
            result.unit = length.name;
            result.decimals = length.decimals;
            break;
        case MeasurementMark::Polyline:
            result.value = length.factor * pathLength(mark.points, false);
            result.unit = length.name;
            result.decimals = length.decimals;
            break;
        case MeasurementMark::Polygon:
            // An area grows with the square of the scale: at 0.5 µm per pixel, 400 square pixels
            // give 0.5 · 0.5 · 400 = 100 µm², or 0.0001 mm².
            result.value = length.factor * length.factor * polygonArea(mark.points);
            result.unit = length.name + QStringLiteral("²");
            // An area in mm² of a few cells is a few thousandths: it needs twice the digits.
            result.decimals = scale <= 0 ? 1 : (millimetres ? 6 : 2);
            // Set for polygons alone; the other kinds leave the optional empty, which
            // perimeterText turns into an empty string.
            result.perimeter = length.factor * pathLength(mark.points, true);
            break;
        case MeasurementMark::Angle:
            // An angle without exactly three points counts as 0, which also keeps the at() calls
            // within the list.
            result.value =
                mark.points.size() == 3
                    ? angleDegrees(mark.points.at(0), mark.points.at(1), mark.points.at(2))
                    : 0;
            result.unit = QStringLiteral("°");
            result.decimals = 1;
            break;
        case MeasurementMark::Counter:
            result.value = mark.points.size();
            result.unit = QStringLiteral("шт.");
            result.decimals = 0;
            break;
    }
    return result;
}

QList<MeasurementResult> measurementResults(const QList<MeasurementMark>& marks,
                                            double micronsPerPixel, bool millimetres,
                                            const QStringList& groups) {
    // A single counter outside class 0 switches the names on for all counters in the list, those
    // of class 0 included.
    const bool classes = std::any_of(marks.begin(), marks.end(), [](const MeasurementMark& m) {
        return m.kind == MeasurementMark::Counter && m.group != 0;
    });
    QList<MeasurementResult> results;
    for (int i = 0; i < marks.size(); ++i) {
        // A mark made in the measuring window keeps its number and the scale it was made with.
        const MeasurementMark& mark = marks.at(i);
        // A stored scale of 0 still wins over the argument and gives pixels; only a mark with no
        // stored scale falls back to it.
        const double scale = mark.micronsPerPixel.value_or(micronsPerPixel);
        results.append(
            measurementResult(mark, mark.number > 0 ? mark.number : i + 1, scale, millimetres));
        results.last().objective = mark.objective;
        // The same test as in measurementResult, so that the row reports the scale its value was
        // really computed with.
        results.last().micronsPerPixel = std::isfinite(scale) && scale > 0 ? scale : 0;
        // An index beyond the names given gets a numbered name instead: group 2 becomes "Класс 3".
        if (classes && marks.at(i).kind == MeasurementMark::Counter)
            results.last().group = groups.value(
                marks.at(i).group, QStringLiteral("Класс %1").arg(marks.at(i).group + 1));
    }
    return results;
}

// measurementSummaries also groups by this text, so a change of wording here that made two classes
// read alike would merge their statistics.
QString toolText(const MeasurementResult& result) {
    return result.group.isEmpty() ? toolName(result.kind)
                                  : toolName(result.kind) + QStringLiteral(" · ") + result.group;
}

QString russianNumber(double value, int decimals, bool grouping) {
    QLocale russian(QLocale::Russian);
    if (!grouping)
        russian.setNumberOptions(QLocale::OmitGroupSeparator);
    return russian.toString(value, 'f', decimals);
}

QString valueText(const MeasurementResult& result) {
    const QString number = russianNumber(result.value, result.decimals);
    // Degrees follow the number directly, as they are written by hand.
    if (result.unit == QStringLiteral("°"))
        return number + result.unit;
    return number + QLatin1Char(' ') + result.unit;
}

QString perimeterText(const MeasurementResult& result) {
    if (!result.perimeter)
        return QString();
    // The result's decimals belong to the area (6 in mm²), so the perimeter's are found from its
    // unit. They have to agree with those in lengthUnit.
    const int decimals = result.perimeterUnit == QStringLiteral("мм") ? 3 : 2;
    return russianNumber(*result.perimeter, decimals) + QLatin1Char(' ') + result.perimeterUnit;
}

// Through (0,0), (3,0), (3,4) the open path is 3 + 4 = 7 and the closed one 12. An empty list or a
// single point gives 0. Two points are never closed, as the way back would count the same segment
// twice.
double pathLength(const QList<QPointF>& points, bool closed) {
    double total = 0;
    for (int i = 1; i < points.size(); ++i)
        total += QLineF(points.at(i - 1), points.at(i)).length();
    if (closed && points.size() > 2)
        total += QLineF(points.last(), points.first()).length();
    return total;
}

double polygonArea(const QList<QPointF>& points) {
    // The shoelace formula; its sign tells the direction of travel, which does not matter here.
    double twice = 0;
    // For the rectangle (0,0), (4,0), (4,3), (0,3) the terms are 0, 12, 12 and 0, so the area is
    // 24 / 2 = 12. The modulo joins the last corner to the first; fewer than three points sum to
    // 0.
    for (int i = 0; i < points.size(); ++i) {
        const QPointF& p = points.at(i);
        const QPointF& q = points.at((i + 1) % points.size());
        twice += p.x() * q.y() - q.x() * p.y();
    }
    return std::abs(twice) / 2;
}

bool polygonCrossesItself(const QList<QPointF>& points) {
    const int n = points.size();
    // In a triangle every side neighbours the other two, so there is no pair to test.
    if (n < 4)
        return false;
    for (int i = 0; i < n; ++i) {
        const QLineF side(points.at(i), points.at((i + 1) % n));
        // Each pair once, leaving out the neighbours, which share a corner by design.
        for (int j = i + 2; j < n; ++j) {
            // The first and last sides are neighbours too: they share the first point, although
            // their indices lie far apart.
            if (i == 0 && j == n - 1)
                continue;
            const QLineF other(points.at(j), points.at((j + 1) % n));
            // Only a meeting point within both sides counts, not one on their extensions. In
            // (0,0), (2,2), (2,0), (0,2), sides 0 and 2 meet at (1,1).
            if (side.intersects(other, nullptr) == QLineF::BoundedIntersection)
                return true;
        }
    }
    return false;
}

double angleDegrees(QPointF a, QPointF vertex, QPointF b) {
    const QPointF u = a - vertex;
    const QPointF v = b - vertex;
    if (QLineF(vertex, a).length() == 0 || QLineF(vertex, b).length() == 0)
        return 0;
    // atan2 of the cross and dot products stays exact near 0° and 180°, where acos does not.
    const double cross = u.x() * v.y() - u.y() * v.x();
    // For rays along (1,0) and (0,1) the cross product is 1 and the dot product 0, which gives
    // 90°. Taking the absolute value below drops the turning direction, so a and b may be swapped.
    const double dot = u.x() * v.x() + u.y() * v.y();
    return std::abs(std::atan2(cross, dot)) * 180 / M_PI;
}

QList<MeasurementSummary> measurementSummaries(const QList<MeasurementResult>& results) {
    QList<MeasurementSummary> summaries;
    // Runs parallel to summaries: values[k] holds the numbers behind summaries[k], so both lists
    // must grow together.
    QList<QList<double>> values;
    for (const MeasurementResult& result : results) {
        qsizetype at = 0;
        const QString tool = toolText(result);
        // Values in pixels and in micrometres are not one series.
        while (at < summaries.size() &&
               (summaries.at(at).tool != tool || summaries.at(at).unit != result.unit))
            ++at;
        if (at == summaries.size()) {
            MeasurementSummary summary;
            summary.kind = result.kind;
            summary.tool = tool;
            summary.unit = result.unit;
            summary.decimals = result.decimals;
            summaries.append(summary);
            values.append(QList<double>());
        }
        // A new summary gets its first value in the same pass, so no list is empty when the
        // minimum, maximum and mean are taken below.
        values[at].append(result.value);
    }
    for (qsizetype k = 0; k < summaries.size(); ++k) {
        MeasurementSummary& summary = summaries[k];
        const QList<double>& v = values.at(k);
        summary.count = int(v.size());
        summary.minimum = *std::min_element(v.begin(), v.end());
        summary.maximum = *std::max_element(v.begin(), v.end());
        double sum = 0;
        for (double x : v)
            sum += x;
        summary.mean = sum / v.size();
        // One value has no spread to estimate, and the divisor would be zero, so the deviation
        // stays unset. For 99, 100 and 101 the squares add up to 2, and √(2 / 2) = 1.
        if (v.size() > 1) {
            // Two passes: the squares of the differences, not the difference of squares, which
            // loses the digits of values close together.
            double squares = 0;
            for (double x : v)
                squares += (x - summary.mean) * (x - summary.mean);
            summary.deviation = std::sqrt(squares / double(v.size() - 1));
        }
    }
    return summaries;
}

QString summaryText(const MeasurementSummary& summary) {
    // A mean of counts is worth one decimal more than the counts themselves.
    const int decimals = summary.kind == MeasurementMark::Counter ? 1 : summary.decimals;
    const QString unit =
        summary.unit == QStringLiteral("°") ? summary.unit : QLatin1Char(' ') + summary.unit;
    QString text = QStringLiteral("%1: %2 шт., среднее %3%4")
                       .arg(summary.tool)
                       .arg(summary.count)
                       .arg(russianNumber(summary.mean, decimals), unit);
    if (summary.deviation)
        text += QStringLiteral(", ст. откл. %1").arg(russianNumber(*summary.deviation, decimals));
    // The extremes keep the summary's own decimals: counters of 3 and 4 show a mean of 3.5 but a
    // minimum of 3 and a maximum of 4.
    return text + QStringLiteral(", мин. %1, макс. %2")
                      .arg(russianNumber(summary.minimum, summary.decimals),
                           russianNumber(summary.maximum, summary.decimals));
}
