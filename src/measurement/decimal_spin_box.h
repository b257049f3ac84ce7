#pragma once

#include <QDoubleSpinBox>

// A spin box for real lengths that takes the point as well as the locale's decimal comma: on an
// English keyboard layout "0.5" would otherwise silently become 5.
class DecimalSpinBox : public QDoubleSpinBox {
    Q_OBJECT

public:
    explicit DecimalSpinBox(QWidget* parent = nullptr);

    QValidator::State validate(QString& input, int& pos) const override;
};
