/*
 * Checks and reads what is typed into the spin box, taking exponent forms itself and leaving other
 * text to QDoubleSpinBox. keyPressEvent clears lastInvalid and hands the key to the base class,
 * which runs validate; a refusal there leaves its reason in lastInvalid. That reason then becomes
 * lastRefusal and goes out with refusalChanged. validate and valueFromText share exponentValue, so
 * an exponent form is read by the same rule that accepted it.
 */
#include "measurement/decimal_spin_box.h"

#include <QKeyEvent>
#include <QLocale>
#include <QRegularExpression>

#include <cmath>

namespace {

// Digits, an optional fraction, then "e" and an exponent that may still be being typed.
const QRegularExpression& exponentForm() {
    static const QRegularExpression form(
        QStringLiteral("^(\\d+)(?:[.,](\\d*))?[eE]([+-]?)(\\d*)$"));
    return form;
}

// Counts digits alone, so group separators add nothing to the length, and without a point the
// whole text counts. With a comma as the point, "1000,25" gives 4.
int digitsBeforePoint(const QString& number, const QString& point) {
    const int end = number.indexOf(point);
    int digits = 0;
    for (QChar c : number.left(end < 0 ? number.size() : end))
        digits += c.isDigit() ? 1 : 0;
    return digits;
}

}  // namespace

DecimalSpinBox::DecimalSpinBox(QWidget* parent) : QDoubleSpinBox(parent) {}

QString DecimalSpinBox::numberPart(const QString& text) const {
    QString number = text;
    if (!prefix().isEmpty() && number.startsWith(prefix()))
        number.remove(0, prefix().size());
    if (!suffix().isEmpty() && number.endsWith(suffix()))
        number.chop(suffix().size());
    return number.trimmed();
}

std::optional<double> DecimalSpinBox::exponentValue(const QString& number, bool* complete) const {
    const QRegularExpressionMatch match = exponentForm().match(number);
    if (!match.hasMatch())
        return std::nullopt;
    *complete = !match.captured(4).isEmpty();
    if (!*complete)
        return 0.0;
    const QString mantissa =
        match.captured(1) + QLatin1Char('.') +
        (match.captured(2).isEmpty() ? QStringLiteral("0") : match.captured(2));
    bool ok = false;
    const double value =
        (mantissa + QLatin1Char('e') + match.captured(3) + match.captured(4)).toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

QValidator::State DecimalSpinBox::validate(QString& input, int& pos) const {
    // Only where the point means nothing else: a German locale groups thousands with it.
    const QLocale numbers = locale();
    const QString point = numbers.decimalPoint();
    if (point != QLatin1String(".") && numbers.groupSeparator() != QLatin1String("."))
        input.replace(QLatin1Char('.'), point);
    const QString number = numberPart(input);
    const QString tooLong = QStringLiteral("Не больше %1 цифр до запятой.")
                                .arg(QString::number(QString::number(qint64(maximum())).size()));

    bool complete = false;
    if (const std::optional<double> value = exponentValue(number, &complete)) {
        if (!complete)
            return QValidator::Intermediate;
        if (*value > maximum()) {
            lastInvalid = tooLong;
            return QValidator::Invalid;
        }
        // The value must survive rounding to the allowed decimals. With two of them, "125e-3" is
        // scaled to 12.5, rounds to 13 and comes back as 0.13 instead of 0.125, so it is refused.
        if (std::round(*value * std::pow(10.0, decimals())) / std::pow(10.0, decimals()) !=
            *value) {
            lastInvalid = QStringLiteral("Не больше %1 знаков после запятой.").arg(decimals());
            return QValidator::Invalid;
        }
        return QValidator::Acceptable;
    }

    // The base class decides about plain numbers. What follows a refusal only looks for the reason
    // to show and leaves the state as it is.
    const QValidator::State state = QDoubleSpinBox::validate(input, pos);
    if (state != QValidator::Invalid)
        return state;
    static const QRegularExpression plain(QStringLiteral("^[0-9]*([.,][0-9]*)?$"));
    QString digitsOnly = number;
    digitsOnly.remove(numbers.groupSeparator());
    if (!plain.match(digitsOnly).hasMatch())
        lastInvalid = QStringLiteral("Введите расстояние цифрами, например 0,5 или 1000.");
    else if (digitsBeforePoint(digitsOnly, point) > QString::number(qint64(maximum())).size() ||
             numbers.toDouble(digitsOnly) > maximum())
        lastInvalid = tooLong;
    else if (digitsOnly.indexOf(point) >= 0 &&
             digitsOnly.size() - digitsOnly.indexOf(point) - 1 > decimals())
        lastInvalid = QStringLiteral("Не больше %1 знаков после запятой.").arg(decimals());
    else
        lastInvalid = QStringLiteral("Введите расстояние цифрами, например 0,5 или 1000.");
    return state;
}

double DecimalSpinBox::valueFromText(const QString& text) const {
    bool complete = false;
    if (const std::optional<double> value = exponentValue(numberPart(text), &complete);
        value && complete)
        return *value;
    return QDoubleSpinBox::valueFromText(text);
}

void DecimalSpinBox::keyPressEvent(QKeyEvent* event) {
    lastInvalid.clear();
    const QString before = text();
    QDoubleSpinBox::keyPressEvent(event);
    if (!lastInvalid.isEmpty()) {
        lastRefusal = lastInvalid;
        emit refusalChanged(lastRefusal);
    } else if (!lastRefusal.isEmpty() && text() != before) {
        // Only a key that changed the text withdraws the reason, so moving the cursor leaves it in
        // view.
        lastRefusal.clear();
        emit refusalChanged(lastRefusal);
    }
}
