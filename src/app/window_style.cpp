/*
 * Holds one Qt style sheet as a template and turns it into the finished sheet on request. The
 * template runs from the general to the particular: windows and plain widgets, frames and labels
 * picked out by object name, then the controls with their hover, pressed, checked and disabled
 * states, and the focus rings at the end. Qt settles a conflict between rules by the weight of the
 * selector first and by order second, so both the #names and a rule's position matter. A #name
 * matches a widget's objectName: if the two drift apart, the widget silently falls back to the
 * general rules.
 */
#include "app/window_style.h"

#include "visual/palette.h"

namespace {

// Colours are palette names ("@homeText"); the chevron images come from the visual kit.
const char kStyle[] = R"(
QMainWindow, QDialog { background:@homeBackground; }
QWidget { color:@homeText; font-family:'Segoe UI'; font-size:14px; }
QWidget#microcosmShell { background:@homeBackground; }
QLabel { background:transparent; }
QFrame#card { background:@white; border:1px solid @cardBorder; border-radius:18px; }
QFrame#searchCard { background:@searchCard; border:1px solid @searchCardBorder;
                    border-radius:18px; }
QFrame#tipCard { background:@tipCard; border-radius:16px; }
QFrame#stateNote { background:@hintBackground; border:1px solid @hintBorder; border-radius:12px; }
QLabel#noteHeading { font-size:15px; font-weight:600; color:@heading; }
QLabel#noteBody { font-size:13px; color:@body; }
QLabel#eyebrow { font-size:10px; font-weight:600; color:@eyebrow; }
QLabel#heading { font-size:21px; font-weight:600; color:@heading; }
QLabel#muted { font-size:12px; color:@homeMuted; }
QLabel#body { font-size:13px; color:@body; }
QLabel#status { font-size:11px; color:@statusText; background:@statusBackground; border-radius:11px;
                padding:5px 12px; }
QPushButton { background:@white; color:@homeText; border:1px solid @buttonBorder;
              border-radius:10px; padding:8px 14px; }
QPushButton:hover { background:@buttonHover; border-color:@buttonHoverBorder; }
QPushButton:pressed { background:@tint; }
QPushButton:checked { background:@checked; color:@checkedText; border-color:@checkedBorder; }
QPushButton:disabled { color:@disabledText; background:@disabledBackground;
                       border-color:@disabledBorder; }
QPushButton:flat { background:transparent; border:none; }
QPushButton:flat:hover { background:@tint; }
QPushButton#primary { background:@primary; color:@white; font-weight:600; border:none; }
QPushButton#primary:hover { background:@primaryHover; }
QPushButton#primary:pressed { background:@primaryPressed; }
QPushButton#primary:disabled { background:@primaryDisabled; color:@primaryDisabledText; }
QPushButton#recordVideo { padding:8px 6px; }
QToolButton { background:transparent; border:none; border-radius:10px; }
QToolButton:hover { background:@tint; }
/* The drop-down part of a split button: left to the style, it is a dark block. */
QToolButton[popupMode="1"] { padding-right:14px; }
QToolButton::menu-button { background:transparent; border:none; width:16px;
                           border-top-right-radius:10px; border-bottom-right-radius:10px; }
QToolButton::menu-button:hover { background:@tint; }
QToolButton::menu-arrow { image:url(:/visual/chevron-down.svg); width:10px; height:10px; }
QToolButton::menu-arrow:disabled { image:url(:/visual/chevron-down-disabled.svg); }
QToolButton#modeButton { background:@modeButton; color:@modeButtonText;
                         border:1px solid @modeButton; border-radius:10px; padding:6px 10px; }
QToolButton#modeButton:checked { background:@checked; color:@checkedText;
                                 border:1px solid @checkedBorder; }
QToolTip { color:@white; background:@tooltip; border:none; padding:4px 6px; }
QComboBox { background:@white; border:1px solid @buttonBorder; border-radius:10px; padding:6px 10px;
            min-height:22px; }
QComboBox:disabled { color:@disabledText; background:@disabledBackground; }
QComboBox::drop-down { subcontrol-origin:padding; subcontrol-position:center right; width:22px;
                       border:none; background:transparent; }
QComboBox::down-arrow { image:url(:/visual/chevron-down.svg); width:12px; height:12px; }
QComboBox::down-arrow:disabled { image:url(:/visual/chevron-down-disabled.svg); }
QComboBox QAbstractItemView { background:@white; selection-background-color:@selection;
                              selection-color:@selectionText; border:1px solid @buttonBorder; }
QTabWidget::pane { border:none; }
QTabBar::tab { background:@tab; color:@body; border-radius:13px; padding:7px 16px;
               margin-right:6px; }
QTabBar::tab:selected { background:@selection; color:@selectionText; }
QCheckBox { spacing:8px; }
QCheckBox::indicator { width:14px; height:14px; border:1px solid @statusText; border-radius:4px;
                       background:@white; }
QCheckBox::indicator:checked { background:@searchEmblem; border-color:@searchEmblem;
                               image:url(:/visual/check.svg); }
QCheckBox::indicator:disabled { background:@disabledBackground; border-color:@disabledBorder; }
QCheckBox::indicator:checked:disabled { background:@disabledText; border-color:@disabledText; }
QPlainTextEdit { background:@logBackground; font-size:12px; border:1px solid @cardBorder;
                 border-radius:10px; padding:4px; }
QScrollBar:vertical { background:transparent; width:10px; margin:2px; }
QScrollBar::handle:vertical { background:@scrollHandle; border-radius:4px; min-height:24px; }
QScrollBar::add-line, QScrollBar::sub-line { height:0; width:0; }
QScrollBar:horizontal { background:transparent; height:10px; margin:2px; }
QScrollBar::handle:horizontal { background:@scrollHandle; border-radius:4px; min-width:24px; }
/* Keyboard focus: a ring in the emblem's green, a pixel wider than the border it replaces; the
   padding gives that pixel back, so the text does not move. Last, so it wins over hover and
   checked. */
QPushButton:focus, QToolButton:focus, QComboBox:focus, QPlainTextEdit:focus {
    border:2px solid @searchEmblem; outline:none; }
QPushButton:focus { padding:7px 13px; }
QComboBox:focus { padding:5px 9px; }
QPlainTextEdit:focus { padding:3px; }
QToolButton#modeButton:focus { border:2px solid @searchEmblem; padding:5px 9px; }
QPushButton#primary:focus { border:2px solid @heading; padding:6px 12px; }
QPushButton:flat:focus { border:2px solid @searchEmblem; }
QCheckBox:focus { outline:2px solid @searchEmblem; outline-radius:4px; }
QTabBar::tab:focus { border:2px solid @searchEmblem; padding:5px 14px; }
)";

}  // namespace

// Keep border plus padding constant when editing a focus rule: a push button has 1 + 8 px above
// its text and 1 + 14 px beside it, and with focus 2 + 7 and 2 + 13, so the text stays put. The
// primary button has no border, hence 8 and 14 become 2 + 6 and 2 + 12. It needs a focus rule of
// its own because the border:none under its #name outweighs the general ring. The mode button's
// focus rule weighs the same as its checked rule and wins only by coming later, so moving it up
// would lose the ring on a checked button.
QString windowStyleSheet() {
    // The colours are resolved here, at each call, and no result is kept, so the constant itself
    // is not a usable sheet: Qt does not know the @names. A misspelt name is only text inside a
    // string, and the compiler will not catch it. Some names begin with another one, as
    // @searchCardBorder does with @searchCard, so a name has to be taken whole: replacing the
    // shorter one first would leave a colour followed by a stray "Border".
    return Palette::styleSheet(QString::fromUtf8(kStyle));
}
