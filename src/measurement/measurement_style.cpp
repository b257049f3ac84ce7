/*
 * Supplies the common look of the measuring dialogs as one Qt style sheet, plus a small helper for
 * wrapped text. The sheet is written with @names in place of colours, which Qt's style sheet
 * syntax does not know, so the text has to go through Palette::styleSheet before a widget can use
 * it. Rules reach widgets by class, by object name and by state; a widget that needs a special
 * look therefore only has to be given the right object name. Nothing is cached here: each call
 * passes the sheet through the palette again.
 */
#include "measurement/measurement_style.h"

#include <QLabel>

#include "visual/palette.h"

// Order matters between rules of equal weight, as the later one wins. The general QWidget rule
// comes first so that QLabel can override its colour, :checked follows :hover so that a checked
// button stays marked under the mouse, and the spin boxes' padding-right follows the shared
// padding it replaces, keeping the text clear of the 24px arrow buttons. Border and padding must
// keep their sum on focus: 1 + 9 = 2 + 8 for a button, 0 + 9 = 2 + 7 for the borderless primary
// one, 1 + 26 = 2 + 25 beside the arrows. Change one and the other has to follow.
QString measurementStyleSheet() {
    // Every colour is a palette name, so that the measuring windows and the main window share
    // one list of colours.
    return Palette::styleSheet(QStringLiteral(
        "QDialog { background: @dialogBackground; }"
        "QWidget { color: @dialogText; font-family: 'Segoe UI'; font-size: 14px; }"
        "QLabel { background: transparent; color: @dialogLabel; }"
        "QLabel#title { font-size: 23px; font-weight: 600; }"
        "QLabel#muted { color: @dialogMuted; font-size: 12px; }"
        "QLabel#problem { color: @problem; }"
        "QPushButton { background: @white; border: 1px solid @fieldBorder; border-radius: 9px;"
        " padding: 9px 13px; color: @dialogButtonText; }"
        "QPushButton:hover { background: @dialogHover; }"
        "QPushButton:checked { background: @dialogChecked; border-color: @dialogAccent; }"
        "QPushButton:disabled { background: @dialogDisabled; color: @dialogDisabledText; }"
        "QPushButton#primary { background: @dialogPrimary; color: @white; font-weight: bold;"
        " border: none; }"
        "QPushButton#primary:hover { background: @dialogPrimaryHover; }"
        "QPushButton#primary:disabled { background: @primaryDisabled; color: "
        "@dialogPrimaryDisabledText; }"
        // Combo and spin boxes share one look, so a form of both reads as one set of fields.
        "QComboBox, QSpinBox, QDoubleSpinBox { background: @white; border: 1px solid @fieldBorder;"
        " border-radius: 7px; padding: 7px; min-height: 20px; color: @dialogText;"
        " selection-background-color: @dialogChecked; selection-color: @dialogText; }"
        "QSpinBox, QDoubleSpinBox { padding-right: 26px; }"
        // Keyboard focus: a ring in the green of a finished step, a pixel wider than the border it
        // replaces; the padding gives that pixel back, so nothing moves.
        "QComboBox:focus, QSpinBox:focus, QDoubleSpinBox:focus { border: 2px solid @stepDone;"
        " padding: 6px; }"
        "QSpinBox:focus, QDoubleSpinBox:focus { padding-right: 25px; }"
        "QPushButton:focus { border: 2px solid @stepDone; padding: 8px 12px; outline: none; }"
        "QPushButton#primary:focus { border: 2px solid @dialogText; padding: 7px 11px; }"
        "QComboBox:disabled, QSpinBox:disabled, QDoubleSpinBox:disabled { background: "
        "@dialogDisabled;"
        " color: @dialogDisabledText; }"
        // Without an own drop-down the base style paints its framed button over the rounded box.
        "QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right;"
        " width: 22px; border: none; background: transparent; }"
        "QComboBox::down-arrow { image: url(:/visual/chevron-down.svg); width: 12px;"
        " height: 12px; }"
        "QComboBox::down-arrow:disabled { image: url(:/visual/chevron-down-disabled.svg); }"
        "QComboBox QAbstractItemView { background: @white; border: 1px solid @fieldBorder;"
        " selection-background-color: @dialogChecked; selection-color: @dialogText; }"
        "QSpinBox::up-button, QDoubleSpinBox::up-button { subcontrol-origin: border;"
        " subcontrol-position: top right; width: 24px; border: none;"
        " border-top-right-radius: 7px; background: transparent; }"
        "QSpinBox::down-button, QDoubleSpinBox::down-button { subcontrol-origin: border;"
        " subcontrol-position: bottom right; width: 24px; border: none;"
        " border-bottom-right-radius: 7px; background: transparent; }"
        "QSpinBox::up-button:hover, QDoubleSpinBox::up-button:hover,"
        " QSpinBox::down-button:hover, QDoubleSpinBox::down-button:hover"
        " { background: @dialogHover; }"
        "QSpinBox::up-arrow, QDoubleSpinBox::up-arrow { image: url(:/visual/chevron-up.svg);"
        " width: 12px; height: 12px; }"
        "QSpinBox::down-arrow, QDoubleSpinBox::down-arrow {"
        " image: url(:/visual/chevron-down.svg); width: 12px; height: 12px; }"
        "QSpinBox::up-arrow:disabled, QSpinBox::up-arrow:off, QDoubleSpinBox::up-arrow:disabled,"
        " QDoubleSpinBox::up-arrow:off { image: url(:/visual/chevron-up-disabled.svg); }"
        "QSpinBox::down-arrow:disabled, QSpinBox::down-arrow:off,"
        " QDoubleSpinBox::down-arrow:disabled, QDoubleSpinBox::down-arrow:off {"
        " image: url(:/visual/chevron-down-disabled.svg); }"
        "QGroupBox { background: @white; border: 1px solid @fieldBorder; border-radius: 9px;"
        " margin-top: 12px; padding: 14px 12px 10px 12px; }"
        "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 12px;"
        " padding: 0 4px; color: @dialogLabel; font-weight: 600; }"
        // A scrolled page would otherwise sit on the base style's grey.
        "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"
        "QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }"
        "QScrollBar::handle:vertical { background: @fieldBorder; border-radius: 3px;"
        " min-height: 24px; }"
        "QScrollBar::handle:vertical:hover { background: @dialogAccent; }"
        "QScrollBar::add-line, QScrollBar::sub-line { height: 0; width: 0; }"
        "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }"));
}

// The label is created without a parent, so the caller owns it until a layout or a parent widget
// takes it over. Its text format is left at Qt's default, which shows text that looks like rich
// text as such: markup in the string is rendered, not printed.
QLabel* paragraph(const QString& text) {
    auto* label = new QLabel(text);
    // Without wrapping, a long text would ask for its whole length on one line and push the dialog
    // wide. With it, the label's height depends on the width it is given.
    label->setWordWrap(true);
    return label;
}
