#pragma once

#include <QDoubleSpinBox>

#include <optional>

// A spin box for real lengths that takes the point as well as the locale's decimal comma (on an
// English keyboard layout "0.5" would otherwise silently become 5) and a number written with an
// exponent ("1e3" is a thousand). A key it cannot take is not dropped silently: refusalChanged
// says why, and says it again with an empty reason once the next key is taken.
class DecimalSpinBox : public QDoubleSpinBox {
    Q_OBJECT

public:
    explicit DecimalSpinBox(QWidget* parent = nullptr);

    QValidator::State validate(QString& input, int& pos) const override;
    double valueFromText(const QString& text) const override;

    // Why the last key was refused, for the user; empty when it was taken.
    QString refusal() const { return lastRefusal; }

signals:
    void refusalChanged(const QString& reason);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString numberPart(const QString& text) const;
    std::optional<double> exponentValue(const QString& number, bool* complete) const;

    mutable QString lastInvalid;  // set by validate for the key being handled
    QString lastRefusal;
};
