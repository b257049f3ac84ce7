#include "measurement/measurement_export.h"

#include <QLocale>
#include <QStringList>

namespace {

const QString dateFormat = QStringLiteral("dd.MM.yyyy HH:mm");

// Quoted only when the field would otherwise break the line apart.
QString csvField(const QString& field) {
    if (!field.contains(QLatin1Char(';')) && !field.contains(QLatin1Char('"')) &&
        !field.contains(QLatin1Char('\n')) && !field.contains(QLatin1Char('\r')))
        return field;
    QString quoted = field;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString csvLine(const QStringList& fields) {
    QStringList escaped;
    for (const QString& field : fields)
        escaped.append(csvField(field));
    return escaped.join(QLatin1Char(';')) + QStringLiteral("\r\n");
}

}  // namespace

QString measurementTsv(const QList<MeasurementResult>& results) {
    QString text = QStringLiteral("№\tИнструмент\tЗначение\tПериметр\n");
    for (const MeasurementResult& result : results)
        text += QStringList{QString::number(result.number), toolName(result.kind),
                            valueText(result), perimeterText(result)}
                    .join(QLatin1Char('\t')) +
                QLatin1Char('\n');
    return text;
}

QByteArray measurementCsv(const MeasurementContext& context,
                          const QList<MeasurementResult>& results) {
    QLocale russian(QLocale::Russian);
    russian.setNumberOptions(QLocale::OmitGroupSeparator);
    const bool calibrated = context.micronsPerPixel > 0;

    QString text;
    text += csvLine({QStringLiteral("Дата"), context.date.toString(dateFormat)});
    text += csvLine({QStringLiteral("Камера"), context.camera});
    text += csvLine(
        {QStringLiteral("Размер кадра"),
         QStringLiteral("%1 × %2").arg(context.frameSize.width()).arg(context.frameSize.height())});
    text += csvLine({QStringLiteral("Объектив"), QStringLiteral("%1×").arg(context.objective)});
    // Ten significant digits: enough to recompute any value of the table from its pixels.
    text += csvLine({QStringLiteral("мкм на пиксель"),
                     calibrated ? russian.toString(context.micronsPerPixel, 'g', 10) : QString()});
    text += csvLine(
        {QStringLiteral("Калибровка"), calibrated && context.calibratedAt.isValid()
                                           ? context.calibratedAt.toLocalTime().toString(dateFormat)
                                           : QStringLiteral("нет")});
    text += QStringLiteral("\r\n");
    text += csvLine({QStringLiteral("№"), QStringLiteral("Инструмент"), QStringLiteral("Значение"),
                     QStringLiteral("Единица"), QStringLiteral("Периметр")});
    for (const MeasurementResult& result : results) {
        const QString perimeter =
            result.perimeter
                ? russianNumber(*result.perimeter,
                                result.perimeterUnit == QStringLiteral("мм") ? 3 : 2, false)
                : QString();
        text +=
            csvLine({QString::number(result.number), toolName(result.kind),
                     russianNumber(result.value, result.decimals, false), result.unit, perimeter});
    }
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}
