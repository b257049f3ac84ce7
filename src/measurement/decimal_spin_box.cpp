#include "measurement/decimal_spin_box.h"

#include <QLocale>

DecimalSpinBox::DecimalSpinBox(QWidget* parent) : QDoubleSpinBox(parent) {}

QValidator::State DecimalSpinBox::validate(QString& input, int& pos) const {
    // Only where the point means nothing else: a German locale groups thousands with it.
    const QLocale numbers = locale();
    const QString point = numbers.decimalPoint();
    if (point != QLatin1String(".") && numbers.groupSeparator() != QLatin1String("."))
        input.replace(QLatin1Char('.'), point);
    return QDoubleSpinBox::validate(input, pos);
}
