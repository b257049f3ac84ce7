/*
 * Turns measurement results into text: tab-separated for the clipboard, and three CSV tables for
 * the measurements, their summary and the conditions. Nothing is written to disk here; callers get
 * the bytes and the paths that belong to them. Both forms take their columns from the same header
 * functions and from origin, while the rows are put together separately in each. The clipboard
 * gets rounded numbers through russianNumber, the CSV tables get full precision through
 * plainNumber.
 */
#include "measurement/measurement_export.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QStringList>

namespace {

// Case matters: MM is the month, mm the minutes. Both dates of the conditions table use it.
const QString dateFormat = QStringLiteral("dd.MM.yyyy HH:mm");

// Quoted only when the field would otherwise break the line apart.
QString csvField(const QString& field) {
    // A comma is not among the reasons to quote, since ";" separates the fields: 12,5 goes out
    // bare.
    if (!field.contains(QLatin1Char(';')) && !field.contains(QLatin1Char('"')) &&
        !field.contains(QLatin1Char('\n')) && !field.contains(QLatin1Char('\r')))
        return field;
    QString quoted = field;
    // Inner quotes are doubled before the outer ones are added, or the outer ones would be doubled
    // too: a"b;c becomes "a""b;c".
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// Fields are escaped one by one before joining, so that the separators themselves stay bare. An
// empty field keeps its place: "1", "" and "мм" give 1;;мм.
QString csvLine(const QStringList& fields) {
    QStringList escaped;
    for (const QString& field : fields)
        escaped.append(csvField(field));
    return escaped.join(QLatin1Char(';')) + QStringLiteral("\r\n");
}

// The perimeter column carries its unit in the header: every row of a table shares it.
QString perimeterHeader(const QList<MeasurementResult>& results) {
    // The unit is taken from the first row, and first() must not be called on an empty list. A
    // table in "мм" gets "Периметр, мм"; without a unit the bare word remains.
    QString unit = results.isEmpty() ? QString() : results.first().perimeterUnit;
    return unit.isEmpty() ? QStringLiteral("Периметр") : QStringLiteral("Периметр, ") + unit;
}

// Where each value comes from goes after the columns that readers of earlier tables know by
// position: the frame, the objective and the scale it was computed with.
QStringList header(const QList<MeasurementResult>& results) {
    // The order is matched by hand in measurementTsv and measurementCsv: five fields of their own,
    // then the three from origin. A column added here needs its value in both.
    return {QStringLiteral("№"),           QStringLiteral("Инструмент"),
            QStringLiteral("Значение"),    QStringLiteral("Единица"),
            perimeterHeader(results),      QStringLiteral("Кадр"),
            QStringLiteral("Объектив, ×"), QStringLiteral("мкм на пиксель")};
}

// Zero stands for unknown and becomes an empty field, not a 0 that would read as a value. There
// are three fields in every case, so the columns stay aligned.
QStringList origin(const MeasurementResult& result) {
    return {result.frame > 0 ? QString::number(result.frame) : QString(),
            result.objective > 0 ? QString::number(result.objective) : QString(),
            result.micronsPerPixel > 0 ? plainNumber(result.micronsPerPixel) : QString()};
}

// Both summary writers fill these seven columns in this order.
QStringList summaryHeader() {
    return {QStringLiteral("Инструмент"),
            QStringLiteral("Единица"),
            QStringLiteral("Количество"),
            QStringLiteral("Среднее"),
            QStringLiteral("Стандартное отклонение"),
            QStringLiteral("Минимум"),
            QStringLiteral("Максимум")};
}

// Only the last suffix is split off: "slide.2.csv" with the tail "-сводка" gives
// "slide.2-сводка.csv", and "table" gives "table-сводка".
QString besideTable(const QString& tablePath, const QString& tail) {
    const QFileInfo table(tablePath);
    const QString suffix = table.suffix();
    const QString base = table.completeBaseName() + tail;
    return table.dir().filePath(suffix.isEmpty() ? base : base + QLatin1Char('.') + suffix);
}

// The mark counts only at the very start, so this is applied once to the finished text and not to
// single lines.
QByteArray withByteOrderMark(const QString& text) {
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

}  // namespace

// The locale is fixed, so the system's settings have no influence: 1234.5 is "1234,5" everywhere.
// Without OmitGroupSeparator larger numbers would get a space between the thousands.
QString plainNumber(double value) {
    QLocale russian(QLocale::Russian);
    russian.setNumberOptions(QLocale::OmitGroupSeparator);
    return russian.toString(value, 'f', QLocale::FloatingPointShortest);
}

// Nothing is quoted here, unlike in the CSV, so the tool texts and units must hold no tab or line
// break.
QString measurementTsv(const QList<MeasurementResult>& results) {
    QString text = header(results).join(QLatin1Char('\t')) + QLatin1Char('\n');
    for (const MeasurementResult& result : results) {
        // The decimals in the result belong to its value; the perimeter has a unit of its own and
        // gets its decimals from that, three for "мм" and two otherwise.
        const int perimeterDecimals = result.perimeterUnit == QStringLiteral("мм") ? 3 : 2;
        text += QStringList{QString::number(result.number), toolText(result),
                            russianNumber(result.value, result.decimals, false), result.unit,
                            result.perimeter
                                ? russianNumber(*result.perimeter, perimeterDecimals, false)
                                : QString()}
                    .join(QLatin1Char('\t')) +
                QLatin1Char('\t') + origin(result).join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    // Without summaries the text ends after the rows, with no empty line and no second header.
    const QList<MeasurementSummary> summaries = measurementSummaries(results);
    if (summaries.isEmpty())
        return text;
    text += QLatin1Char('\n') + summaryHeader().join(QLatin1Char('\t')) + QLatin1Char('\n');
    for (const MeasurementSummary& summary : summaries) {
        // The mean of whole counts is rarely whole: counts of 3 and 4 average 3,5, which no
        // decimals would round away. Mean and deviation of a counter therefore get one decimal
        // more, while minimum and maximum keep theirs.
        const int decimals =
            summary.kind == MeasurementMark::Counter ? summary.decimals + 1 : summary.decimals;
        text += QStringList{summary.tool,
                            summary.unit,
                            QString::number(summary.count),
                            russianNumber(summary.mean, decimals, false),
                            summary.deviation ? russianNumber(*summary.deviation, decimals, false)
                                              : QString(),
                            russianNumber(summary.minimum, summary.decimals, false),
                            russianNumber(summary.maximum, summary.decimals, false)}
                    .join(QLatin1Char('\t')) +
                QLatin1Char('\n');
    }
    return text;
}

// No extra decimal for counters is needed, as plainNumber does not round. A missing deviation
// leaves its field empty, and without summaries only the header remains.
QByteArray measurementSummaryCsv(const QList<MeasurementResult>& results) {
    QString text = csvLine(summaryHeader());
    for (const MeasurementSummary& summary : measurementSummaries(results))
        text += csvLine({summary.tool, summary.unit, QString::number(summary.count),
                         plainNumber(summary.mean),
                         summary.deviation ? plainNumber(*summary.deviation) : QString(),
                         plainNumber(summary.minimum), plainNumber(summary.maximum)});
    return withByteOrderMark(text);
}

QString measurementSummaryPath(const QString& tablePath) {
    return besideTable(tablePath, QStringLiteral("-сводка"));
}

// A result without a perimeter still gets an empty field, or the frame, objective and scale would
// slide one column to the left.
QByteArray measurementCsv(const QList<MeasurementResult>& results) {
    QString text = csvLine(header(results));
    for (const MeasurementResult& result : results)
        text += csvLine(QStringList{QString::number(result.number), toolText(result),
                                    plainNumber(result.value), result.unit,
                                    result.perimeter ? plainNumber(*result.perimeter) : QString()} +
                        origin(result));
    return withByteOrderMark(text);
}

QByteArray measurementContextCsv(const MeasurementContext& context) {
    // The scale alone decides whether the row counts as calibrated. At 0 its field stays empty and
    // the last column says "нет", even if calibratedAt holds a valid time.
    const bool calibrated = context.micronsPerPixel > 0;
    QString text = csvLine({QStringLiteral("Дата"), QStringLiteral("Камера"),
                            QStringLiteral("Ширина кадра, пикс"),
                            QStringLiteral("Высота кадра, пикс"), QStringLiteral("Объектив, ×"),
                            QStringLiteral("мкм на пиксель"), QStringLiteral("Калибровка")});
    // The calibration time is converted to local time here, while context.date is printed as given
    // and so must already be local.
    text +=
        csvLine({context.date.toString(dateFormat), context.camera,
                 QString::number(context.frameSize.width()),
                 QString::number(context.frameSize.height()), QString::number(context.objective),
                 calibrated ? plainNumber(context.micronsPerPixel) : QString(),
                 calibrated && context.calibratedAt.isValid()
                     ? context.calibratedAt.toLocalTime().toString(dateFormat)
                     : QStringLiteral("нет")});
    return withByteOrderMark(text);
}

QString measurementContextPath(const QString& tablePath) {
    return besideTable(tablePath, QStringLiteral("-условия"));
}
