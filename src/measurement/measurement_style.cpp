#include "measurement/measurement_style.h"

#include <QLabel>

QString measurementStyleSheet() {
    return QStringLiteral(
        "QDialog { background: #f6f7f3; }"
        "QWidget { color: #263e42; font-family: 'Segoe UI'; font-size: 14px; }"
        "QLabel { background: transparent; color: #314b50; }"
        "QLabel#title { font-size: 23px; font-weight: 600; }"
        "QLabel#muted { color: #6c807b; font-size: 12px; }"
        "QLabel#problem { color: #b32941; }"
        "QPushButton { background: white; border: 1px solid #d9e3de; border-radius: 9px;"
        " padding: 9px 13px; color: #2d4c49; }"
        "QPushButton:hover { background: #eaf3ee; }"
        "QPushButton:checked { background: #dcefe7; border-color: #83b9a4; }"
        "QPushButton:disabled { background: #edf0eb; color: #99a69f; }"
        "QPushButton#primary { background: #ca1735; color: white; font-weight: bold;"
        " border: none; }"
        "QPushButton#primary:hover { background: #b3142f; }"
        "QPushButton#primary:disabled { background: #dca1ad; color: #f4e8eb; }"
        "QComboBox { background: white; border: 1px solid #d9e3de; border-radius: 7px;"
        " padding: 7px; }");
}

QLabel* paragraph(const QString& text) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    return label;
}
