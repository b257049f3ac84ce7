// The main window's keyboard: one key per frequent action, shown in the tooltips. Space takes a
// photo only while the image has the focus (Preview::spacePressed), so that Space on a focused
// button still presses that button.
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTextEdit>
#include <QToolButton>

#include <functional>

#include "share/broadcast_dialog.h"

#include "app/right_column.h"
#include "app/settings_dialog.h"
#include "app/spoken_state.h"
#include "app/window.h"
#include "app/workbench.h"
#include "capture/preview.h"

namespace {

// Escape leaves full screen and does nothing else: outside full screen the key belongs to the
// focused widget (the camera panel closes on it), so the shortcut is on only while it has work.
class EscapeLeavesFullScreen : public QObject {
public:
    EscapeLeavesFullScreen(QShortcut* shortcut, std::function<bool()> fullScreen)
        : QObject(shortcut), shortcut(shortcut), fullScreen(std::move(fullScreen)) {
        shortcut->setEnabled(this->fullScreen());
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::WindowStateChange)
            shortcut->setEnabled(fullScreen());
        return QObject::eventFilter(watched, event);
    }

private:
    QShortcut* shortcut;
    std::function<bool()> fullScreen;
};

void addKeyToTip(QWidget* widget, const QString& keys) {
    if (widget)
        widget->setToolTip(QStringLiteral("%1 (%2)").arg(widget->toolTip(), keys));
}

}  // namespace

// A field that takes typed text keeps every key to itself.
bool Window::editingText() const {
    QWidget* focus = QApplication::focusWidget();
    if (!focus)
        return false;
    if (auto* line = qobject_cast<QLineEdit*>(focus))
        return !line->isReadOnly();
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(focus))
        return !spin->isReadOnly();
    if (auto* combo = qobject_cast<QComboBox*>(focus))
        return combo->isEditable();
    if (auto* text = qobject_cast<QTextEdit*>(focus))
        return !text->isReadOnly();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(focus))
        return !plain->isReadOnly();
    return false;
}

void Window::createShortcuts() {
    const auto add = [this](const QList<QKeySequence>& keys, const std::function<void()>& act) {
        for (const QKeySequence& key : keys) {
            auto* shortcut = new QShortcut(key, this);
            shortcut->setContext(Qt::WindowShortcut);
            connect(shortcut, &QShortcut::activated, this, [this, act] {
                if (!editingText())
                    act();
            });
        }
    };
    // A button's own click, so that a disabled action stays disabled from the keyboard too.
    const auto press = [](QAbstractButton* button) {
        return [button] {
            if (button->isEnabled())
                button->click();
        };
    };
    QAbstractButton* zoomOut = rightColumn->viewControl(RightColumn::ViewControl::ZoomOut);
    QAbstractButton* zoomIn = rightColumn->viewControl(RightColumn::ViewControl::ZoomIn);
    QAbstractButton* fit = rightColumn->viewControl(RightColumn::ViewControl::Fit);
    QAbstractButton* rotate = rightColumn->viewControl(RightColumn::ViewControl::Rotate);
    QPushButton* photoButton = rightColumn->photoControl();
    QPushButton* recordButton = rightColumn->recordControl();
    QAction* mirrorHorizontalAction = rightColumn->mirrorHorizontalToggle();
    QAction* mirrorVerticalAction = rightColumn->mirrorVerticalToggle();
    QToolButton* fullScreen = nullptr;
    QToolButton* settingsTool = nullptr;
    QPushButton* manualButton = nullptr;
    for (QToolButton* b : findChildren<QToolButton*>()) {
        if (b->accessibleName() == QStringLiteral("Полный экран"))
            fullScreen = b;
        else if (b->accessibleName() == QStringLiteral("Настройки"))
            settingsTool = b;
    }
    for (QPushButton* b : findChildren<QPushButton*>())
        if (b->accessibleName() == QStringLiteral("Полная инструкция микроскопа"))
            manualButton = b;

    add({QKeySequence(Qt::Key_P)}, press(photoButton));
    photoButton->setToolTip(
        QStringLiteral("Сохранить кадр в PNG (P; пробел, когда выбрано "
                       "изображение)"));
    add({QKeySequence(Qt::Key_R)}, press(recordButton));
    recordButton->setToolTip(QStringLiteral("Начать или остановить запись видео (R)"));
    add({QKeySequence(Qt::Key_Plus), QKeySequence(Qt::Key_Equal),
         QKeySequence(Qt::KeypadModifier | Qt::Key_Plus)},
        press(zoomIn));
    addKeyToTip(zoomIn, QStringLiteral("+"));
    add({QKeySequence(Qt::Key_Minus), QKeySequence(Qt::KeypadModifier | Qt::Key_Minus)},
        press(zoomOut));
    addKeyToTip(zoomOut, QStringLiteral("−"));
    add({QKeySequence(Qt::Key_0), QKeySequence(Qt::KeypadModifier | Qt::Key_0)}, press(fit));
    addKeyToTip(fit, QStringLiteral("0"));
    add({QKeySequence(Qt::CTRL | Qt::Key_R)}, press(rotate));
    addKeyToTip(rotate, QStringLiteral("Ctrl+R"));
    add({QKeySequence(Qt::Key_M)}, [mirrorHorizontalAction] { mirrorHorizontalAction->toggle(); });
    add({QKeySequence(Qt::SHIFT | Qt::Key_M)},
        [mirrorVerticalAction] { mirrorVerticalAction->toggle(); });
    mirrorHorizontalAction->setShortcut(QKeySequence(Qt::Key_M));
    mirrorVerticalAction->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_M));
    // The menu shows the keys; the window's own shortcuts above do the work.
    for (QAction* a : {mirrorHorizontalAction, mirrorVerticalAction})
        a->setShortcutContext(Qt::WidgetShortcut);
    addKeyToTip(rightColumn->mirrorControl(), QStringLiteral("M, Shift+M"));
    add({QKeySequence(Qt::Key_K)}, press(rightColumn->shareControl()));
    addKeyToTip(rightColumn->shareControl(), QStringLiteral("K"));
    add({QKeySequence(Qt::SHIFT | Qt::Key_K)},
        [this] { BroadcastDialog::open(bench.share().broadcast(), this); });
    add({QKeySequence(Qt::Key_F)}, [this] { toggleFocusLayout(); });
    add({QKeySequence(Qt::Key_F11)}, [this] { toggleFullScreen(); });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &Window::leaveFullScreen);
    installEventFilter(
        new EscapeLeavesFullScreen(escape, [this] { return isFullScreen() || imageOnly(); }));
    addKeyToTip(fullScreen, QStringLiteral("F11"));
    add({QKeySequence(Qt::CTRL | Qt::Key_Comma)}, [this] { settingsDialog->present(); });
    addKeyToTip(settingsTool, QStringLiteral("Ctrl+,"));
    add({QKeySequence(Qt::Key_F1)}, [this] { showManual(contextManualPage()); });
    if (manualButton)
        manualButton->setToolTip(QStringLiteral("Инструкция (F1)"));

    // The image takes the keyboard (Space, the zoom keys): a reader meeting it hears what it
    // shows; the objective list beside it gets a label a reader finds.
    Preview* image = rightColumn->livePreview();
    SpokenState::setName(image, SpokenState::imageName());
    const auto describe = [this, image] {
        const ControlState::Inputs in = bench.controlInputs();
        SpokenState::Image shown;
        shown.hasFrame = !image->image().isNull();
        shown.live = in.running && in.fresh && !in.noFrames;
        // An image given without the camera's frame size is the frame itself.
        shown.frameSize = image->frameSize().isValid() ? image->frameSize() : image->image().size();
        shown.zoom = rightColumn->zoomText();
        shown.rotation = image->rotation();
        SpokenState::setDescription(image, SpokenState::imageDescription(shown));
    };
    connect(rightColumn, &RightColumn::zoomTextChanged, this, describe);
    connect(&bench, &Workbench::stateChanged, this, describe);
    describe();
    if (QWidget* objective = findChild<QWidget*>(QStringLiteral("viewObjective")))
        SpokenState::labelForReaders(objective, QStringLiteral("Объектив"));
}
