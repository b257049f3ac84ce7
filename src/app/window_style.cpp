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
QPlainTextEdit { background:@logBackground; font-size:12px; border:1px solid @cardBorder;
                 border-radius:10px; padding:4px; }
QScrollBar:vertical { background:transparent; width:10px; margin:2px; }
QScrollBar::handle:vertical { background:@scrollHandle; border-radius:4px; min-height:24px; }
QScrollBar::add-line, QScrollBar::sub-line { height:0; width:0; }
QScrollBar:horizontal { background:transparent; height:10px; margin:2px; }
QScrollBar::handle:horizontal { background:@scrollHandle; border-radius:4px; min-width:24px; }
)";

}  // namespace

QString windowStyleSheet() {
    return Palette::styleSheet(QString::fromUtf8(kStyle));
}
