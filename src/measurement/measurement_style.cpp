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
        // Combo and spin boxes share one look, so a form of both reads as one set of fields.
        "QComboBox, QSpinBox, QDoubleSpinBox { background: white; border: 1px solid #d9e3de;"
        " border-radius: 7px; padding: 7px; min-height: 20px; color: #263e42;"
        " selection-background-color: #dcefe7; selection-color: #263e42; }"
        "QSpinBox, QDoubleSpinBox { padding-right: 26px; }"
        "QComboBox:focus, QSpinBox:focus, QDoubleSpinBox:focus { border-color: #83b9a4; }"
        "QComboBox:disabled, QSpinBox:disabled, QDoubleSpinBox:disabled { background: #edf0eb;"
        " color: #99a69f; }"
        // Without an own drop-down the base style paints its framed button over the rounded box.
        "QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right;"
        " width: 22px; border: none; background: transparent; }"
        "QComboBox::down-arrow { image: url(:/measurement/chevron-down.svg); width: 12px;"
        " height: 12px; }"
        "QComboBox::down-arrow:disabled { image: url(:/measurement/chevron-down-disabled.svg); }"
        "QComboBox QAbstractItemView { background: white; border: 1px solid #d9e3de;"
        " selection-background-color: #dcefe7; selection-color: #263e42; }"
        "QSpinBox::up-button, QDoubleSpinBox::up-button { subcontrol-origin: border;"
        " subcontrol-position: top right; width: 24px; border: none;"
        " border-top-right-radius: 7px; background: transparent; }"
        "QSpinBox::down-button, QDoubleSpinBox::down-button { subcontrol-origin: border;"
        " subcontrol-position: bottom right; width: 24px; border: none;"
        " border-bottom-right-radius: 7px; background: transparent; }"
        "QSpinBox::up-button:hover, QDoubleSpinBox::up-button:hover,"
        " QSpinBox::down-button:hover, QDoubleSpinBox::down-button:hover"
        " { background: #eaf3ee; }"
        "QSpinBox::up-arrow, QDoubleSpinBox::up-arrow { image: url(:/measurement/chevron-up.svg);"
        " width: 12px; height: 12px; }"
        "QSpinBox::down-arrow, QDoubleSpinBox::down-arrow {"
        " image: url(:/measurement/chevron-down.svg); width: 12px; height: 12px; }"
        "QSpinBox::up-arrow:disabled, QSpinBox::up-arrow:off, QDoubleSpinBox::up-arrow:disabled,"
        " QDoubleSpinBox::up-arrow:off { image: url(:/measurement/chevron-up-disabled.svg); }"
        "QSpinBox::down-arrow:disabled, QSpinBox::down-arrow:off,"
        " QDoubleSpinBox::down-arrow:disabled, QDoubleSpinBox::down-arrow:off {"
        " image: url(:/measurement/chevron-down-disabled.svg); }"
        "QGroupBox { background: white; border: 1px solid #d9e3de; border-radius: 9px;"
        " margin-top: 12px; padding: 14px 12px 10px 12px; }"
        "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 12px;"
        " padding: 0 4px; color: #314b50; font-weight: 600; }"
        // A scrolled page would otherwise sit on the base style's grey.
        "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"
        "QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }"
        "QScrollBar::handle:vertical { background: #d9e3de; border-radius: 3px;"
        " min-height: 24px; }"
        "QScrollBar::handle:vertical:hover { background: #83b9a4; }"
        "QScrollBar::add-line, QScrollBar::sub-line { height: 0; width: 0; }"
        "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }");
}

QLabel* paragraph(const QString& text) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    return label;
}
