/*
 * Shows a floating panel over its parent widget in which the user changes the parameters of one
 * camera through a CameraControlBackend. Showing the panel opens the camera and builds one row per
 * parameter; hiding it sends values still waiting and closes the camera. An edit in a slider,
 * number field or menu ends up as the slider's step position, waits out a short timer and is then
 * written, after which the rows are filled again from the backend. The loaded flag gates writes
 * and periodic re-reads, so load() must have succeeded first.
 */
#include "camera_controls/camera_panel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

#include "camera_controls/native_camera_controls.h"
#include "visual/palette.h"

namespace {

// The sheet passes through Palette::styleSheet before it is set, since Qt itself knows no @ names.
// A focused control gets a thicker border and gives up as much padding or width, so that it keeps
// its size: a button has 6 + 1 = 7 pixels above its text unfocused and 5 + 2 = 7 focused, a slider
// handle is 13 + 2 = 15 wide and then 11 + 4 = 15.
const char* const panelStyle = R"(
QFrame#cameraControlsPanel {
    background: @cameraPanel;
    border: 1px solid @cameraPanelBorder;
    border-radius: 12px;
}
QWidget#cameraControlContent { background: @cameraPanel; }
QScrollArea { background: transparent; border: none; }
QWidget#cameraControlRow, QSlider, QCheckBox { background: transparent; }
QLabel { font-size: 12px; color: @cameraText; background: transparent; }
QCheckBox { font-size: 11px; color: @cameraText; background: transparent; }
QSpinBox {
    background: @white;
    border: 1px solid @cameraField;
    border-radius: 6px;
    font-size: 12px;
    padding: 0 2px;
    color: @cameraText;
}
QSpinBox:disabled { color: @cameraDisabledText; background: @cameraDisabled; }
QCheckBox::indicator {
    width: 12px;
    height: 12px;
    border: 1px solid @cameraDisabledText;
    border-radius: 3px;
    background: @white;
}
QCheckBox::indicator:checked { background: @cameraAccent; border-color: @cameraAccentBorder; }
QCheckBox::indicator:disabled { background: @cameraIndicatorDisabled; border-color: @cameraIndicatorDisabledBorder; }
QCheckBox::indicator:checked:disabled { background: @cameraAccentDisabled; }
QPushButton {
    font-size: 12px;
    padding: 6px 8px;
    border-radius: 7px;
    border: 1px solid @cameraPanelBorder;
    background: @cameraButton;
    color: @cameraText;
}
QPushButton:hover { background: @cameraButtonHover; }
QPushButton:pressed { background: @cameraButtonPressed; }
QPushButton:disabled { color: @cameraButtonDisabledText; background: @cameraDisabled; }
QPushButton#closeCameraControls { padding: 0; border-radius: 13px; font-size: 16px; }
QSlider::groove:horizontal { height: 5px; background: @cameraButtonPressed; border-radius: 2px; }
QSlider::sub-page:horizontal { background: @cameraSliderFill; border-radius: 2px; }
QSlider::sub-page:horizontal:disabled { background: @cameraSliderFillDisabled; }
QSlider::handle:horizontal {
    width: 13px;
    margin: -5px 0;
    background: @cameraAccent;
    border: 1px solid @cameraAccentBorder;
    border-radius: 7px;
}
QSlider::handle:horizontal:disabled { background: @cameraAccentDisabled; border-color: @cameraAccentDisabled; }
QPushButton:focus, QSpinBox:focus { border: 2px solid @cameraAccentBorder; }
QPushButton:focus { padding: 5px 7px; }
QSpinBox:focus { padding: 0 1px; }
QSlider::handle:horizontal:focus {
    background: @white;
    border: 2px solid @cameraAccentBorder;
    width: 11px;
}
)";

// The number in a row's object names: the parameter's own, or for a further control its V4L2 id
// ("cameraSlider_0" is brightness, "cameraSlider_0x0098090e" another control).
QString rowNumber(const CameraControl& control) {
    // Further controls all share the property Other, so only the id keeps their object names
    // apart.
    if (control.property == CameraProperty::Other)
        return QStringLiteral("0x%1").arg(control.id, 8, 16, QLatin1Char('0'));
    return QString::number(int(control.property));
}

bool isMain(CameraProperty property) {
    return property == CameraProperty::Brightness || property == CameraProperty::Contrast;
}

// The slider position of a typed value, snapped down onto the step grid.
int positionOf(const CameraControl& control, int value) {
    // With a minimum of 0 and a step of 10, a typed 37 gives position 3, which stands for 30. The
    // divisor is at least 1, so a reported step of 0 cannot divide by zero.
    const qint64 p = (qint64(value) - qint64(control.minimum)) / std::max<qint64>(control.step, 1);
    return int(std::clamp<qint64>(p, 0, control.steps()));
}

// The slider runs over step positions 0..steps so that any range fits an int slider; a screen
// reader is told the control's own value (brightness 0, not position 64) and sets it the same way.
class ControlSlider : public QSlider {
public:
    // A step below 1 counts as 1, the same rule CameraControl::valueAt() follows, so the value
    // spoken for a position is the value written for it.
    ControlSlider(int minimum, int step)
        : QSlider(Qt::Horizontal), controlMinimum(minimum), controlStep(std::max(step, 1)) {}
    // With a minimum of 100 and a step of 50, position 3 is 100 + 3 * 50 = 250; positionOf() turns
    // 270 back into 3.
    int valueOf(int position) const {
        return int(qint64(controlMinimum) + qint64(position) * controlStep);
    }
    int positionOf(int value) const {
        const qint64 p = (qint64(value) - controlMinimum) / controlStep;
        return int(std::clamp<qint64>(p, minimum(), maximum()));
    }
    const int controlMinimum;
    const int controlStep;
};

class ControlSliderAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit ControlSliderAccessible(ControlSlider* slider)
        : QAccessibleWidget(slider, QAccessible::Slider) {}
    // Qt reaches the value interface through this call. The cast has to happen here because, with
    // two base classes, the value part lies at another address than the object, and a void pointer
    // carries no type to correct that.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return QString::number(slider()->valueOf(slider()->value()));
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return slider()->valueOf(slider()->value()); }
    // setValue() emits valueChanged, so a change made through a screen reader takes the same route
    // as a drag: number field, apply timer, camera.
    void setCurrentValue(const QVariant& value) override {
        slider()->setValue(slider()->positionOf(value.toInt()));
    }
    QVariant maximumValue() const override { return slider()->valueOf(slider()->maximum()); }
    QVariant minimumValue() const override { return slider()->valueOf(slider()->minimum()); }
    QVariant minimumStepSize() const override { return slider()->controlStep; }

private:
    ControlSlider* slider() const { return static_cast<ControlSlider*>(widget()); }
};

// Qt asks this factory about objects of other classes too, and null leaves those to its other
// factories. The test is on the C++ type because ControlSlider has no Q_OBJECT, so Qt reports its
// class name as QSlider.
QAccessibleInterface* controlSliderAccessible(const QString&, QObject* object) {
    if (auto* slider = dynamic_cast<ControlSlider*>(object))
        return new ControlSliderAccessible(slider);
    return nullptr;
}

}  // namespace

// The widgets of one parameter together with the last reading of it. The container owns the
// widgets and the timer; once clearRows() has deleted it, the raw pointers here dangle, even if a
// shared pointer still holds the row.
struct CameraPanel::Row {
    CameraControl control;
    QWidget* container = nullptr;
    // Holds the chosen value as a step position, in a menu row too, where it is hidden.
    QSlider* slider = nullptr;
    QSpinBox* spinBox = nullptr;
    QCheckBox* autoBox = nullptr;
    QComboBox* menuBox = nullptr;  // a menu's entries, in place of slider and number field
    QTimer* applyTimer = nullptr;
    // Keys typed into the number field and not yet entered; until then the re-read leaves the
    // row alone.
    bool typing = false;

    // What goes to the camera is taken from the slider, so it lies on the step grid even when the
    // number field shows a value in between.
    int gridValue() const { return control.valueAt(slider->value()); }
    // While this is true updateValues() skips the row, so a reading cannot pull the handle away or
    // replace a value still to be written.
    bool userBusy() const { return applyTimer->isActive() || slider->isSliderDown(); }
};

CameraPanel::CameraPanel(QWidget* parent, std::unique_ptr<CameraControlBackend> backendIn)
    : QFrame(parent), backend(std::move(backendIn)) {
    if (!backend)
        backend = std::make_unique<NativeCameraControls>();

    // A static is initialised once per process, so several panels install the factory a single
    // time. Without it Qt's own slider interface would speak step positions.
    static const bool sliderSpeaksValue =
        (QAccessible::installFactory(controlSliderAccessible), true);
    Q_UNUSED(sliderSpeaksValue);
    setObjectName(QStringLiteral("cameraControlsPanel"));
    setAccessibleName(QStringLiteral("Настройки изображения камеры"));
    setStyleSheet(Palette::styleSheet(QString::fromUtf8(panelStyle)));

    auto* layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(5);
    layout->addLayout(buildHeader());
    layout->addWidget(buildStatusLabel());
    layout->addWidget(buildScrollArea(), 1);
    layout->addWidget(buildFooter());

    // The panel places itself over the parent and so must hear of size changes. The grandparent is
    // watched as well, because it may cut off part of the parent.
    if (parent) {
        parent->installEventFilter(this);
        if (QWidget* grandParent = parent->parentWidget())
            grandParent->installEventFilter(this);
    }

    // An explicit hide keeps the panel closed when its parent is shown; otherwise it would appear
    // with it and showEvent() would open the camera.
    hide();
    refreshTimer.setObjectName(QStringLiteral("cameraRefreshTimer"));
    refreshTimer.setInterval(1200);
    connect(&refreshTimer, &QTimer::timeout, this, &CameraPanel::periodicRefresh);
}

QLayout* CameraPanel::buildHeader() {
    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("Настройки камеры"));
    title->setObjectName(QStringLiteral("cameraControlsTitle"));
    title->setStyleSheet(QStringLiteral("font-size:14px;font-weight:600;"));
    header->addWidget(title, 1);
    auto* closeButton = new QPushButton(QStringLiteral("×"));
    closeButton->setObjectName(QStringLiteral("closeCameraControls"));
    closeButton->setAccessibleName(QStringLiteral("Закрыть настройки камеры"));
    closeButton->setFixedSize(26, 26);
    closeButton->setCursor(Qt::PointingHandCursor);
    connect(closeButton, &QPushButton::clicked, this, &CameraPanel::dismiss);
    header->addWidget(closeButton);
    return header;
}

void CameraPanel::dismiss() {
    // The keyboard stays where the panel was: on the image under it.
    const bool hadFocus = isAncestorOf(QApplication::focusWidget());
    // Hiding moves the focus out of the panel, so hadFocus has to be read before this call.
    hide();
    if (hadFocus && parentWidget())
        parentWidget()->setFocus(Qt::OtherFocusReason);
    emit dismissed();
}

// The panel floats over the image like a dialog and closes like one; a key the focused field
// did not take comes here.
void CameraPanel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        dismiss();
        return;
    }
    QFrame::keyPressEvent(event);
}

QWidget* CameraPanel::buildStatusLabel() {
    statusLabel = new QLabel;
    statusLabel->setObjectName(QStringLiteral("cameraControlsStatus"));
    statusLabel->setWordWrap(true);
    // It carries the device's name, which is the driver's text, never markup.
    statusLabel->setTextFormat(Qt::PlainText);
    statusLabel->setStyleSheet(
        Palette::styleSheet(QStringLiteral("color:@cameraStatus;font-size:11px;")));
    return statusLabel;
}

QWidget* CameraPanel::buildScrollArea() {
    scrollArea = new QScrollArea;
    scrollArea->setMinimumSize(0, 0);
    scrollArea->setWidgetResizable(true);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea->setFrameShape(QFrame::NoFrame);
    // Tab goes through the rows themselves (the area scrolls to each); a stop on the area would
    // show nothing.
    scrollArea->setFocusPolicy(Qt::NoFocus);
    content = new QWidget;
    content->setObjectName(QStringLiteral("cameraControlContent"));
    contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(1, 1, 8, 2);
    contentLayout->setSpacing(6);
    scrollArea->setWidget(content);
    return scrollArea;
}

QWidget* CameraPanel::buildFooter() {
    footer = new QWidget;
    footer->setStyleSheet(QStringLiteral("background:transparent;"));
    auto* footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(0, 0, 0, 0);
    footerLayout->setSpacing(5);
    moreButton = new QPushButton(QStringLiteral("Ещё параметры"));
    moreButton->setObjectName(QStringLiteral("moreCameraControls"));
    moreButton->setCursor(Qt::PointingHandCursor);
    resetButton = new QPushButton(QStringLiteral("По умолчанию"));
    resetButton->setObjectName(QStringLiteral("resetCameraControls"));
    resetButton->setCursor(Qt::PointingHandCursor);
    footerLayout->addWidget(moreButton, 1);
    footerLayout->addWidget(resetButton, 1);
    connect(moreButton, &QPushButton::clicked, this, &CameraPanel::toggleExpanded);
    connect(resetButton, &QPushButton::clicked, this, &CameraPanel::resetDefaults);
    moreButton->hide();
    resetButton->setEnabled(false);
    return footer;
}

// The rows go first, while contentLayout and the backend still exist. Their timers go with them,
// so no late write can reach a backend that is closed.
CameraPanel::~CameraPanel() {
    refreshTimer.stop();
    clearRows();
    backend->close();
    backend.reset();
}

// Switches to another camera, or to none with an empty id. A hidden panel only remembers it and
// opens the camera in showEvent(). Repeating the same id and name changes nothing, so a running
// edit survives.
void CameraPanel::setDevice(const QByteArray& id, const QString& name) {
    if (id == deviceId && name == deviceName)
        return;
    clearRows();
    backend->close();
    loaded = false;
    deviceId = id;
    deviceName = name;
    if (isVisible())
        load();
}

void CameraPanel::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    positionPanel();
    load();
    refreshTimer.start();
}

// The order counts: waiting values need an open backend and loaded still true, as apply() returns
// at once otherwise, so both are given up last.
void CameraPanel::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    refreshTimer.stop();
    // A value the user set just before closing must still reach the camera.
    const QList<RowPointer> pending = rows;
    for (const RowPointer& row : pending) {
        if (row->applyTimer->isActive()) {
            row->applyTimer->stop();
            apply(row, row->gridValue(), false);
        }
    }
    backend->close();
    loaded = false;
}

// Watches the fields of the rows for wheel and keys, and the parent and grandparent for size and
// parent changes. Only a wheel turn over an unfocused field is swallowed, after being passed to
// the scroll bar.
bool CameraPanel::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Wheel || event->type() == QEvent::KeyPress) {
        for (const RowPointer& row : std::as_const(rows)) {
            if (watched != row->slider && watched != row->spinBox && watched != row->menuBox)
                continue;
            auto* widget = static_cast<QWidget*>(watched);
            if (event->type() == QEvent::KeyPress) {
                const int key = static_cast<QKeyEvent*>(event)->key();
                // Return and Enter finish an entry, so they do not mark it as open;
                // editingFinished clears the mark.
                if (watched == row->spinBox && key != Qt::Key_Return && key != Qt::Key_Enter)
                    row->typing = true;
            } else if (!widget->hasFocus()) {
                // Passing over a row on the way down the list must not change the camera.
                QCoreApplication::sendEvent(scrollArea->verticalScrollBar(), event);
                return true;
            }
            break;
        }
        return QFrame::eventFilter(watched, event);
    }
    QWidget* p = parentWidget();
    if (event->type() == QEvent::Resize) {
        if (p && (watched == p || watched == p->parentWidget()))
            positionPanel();
    } else if (event->type() == QEvent::ParentChange && p && watched == p) {
        // The image widget is often put into its page only after the panel was made.
        if (QWidget* grandParent = p->parentWidget())
            grandParent->installEventFilter(this);
    }
    return QFrame::eventFilter(watched, event);
}

// Starts from nothing each time. Without a device, or when opening fails, the panel stays without
// rows, loaded stays false and the status line says why.
void CameraPanel::load() {
    clearRows();
    loaded = false;
    errorShown = false;
    if (deviceId.isEmpty()) {
        backend->close();
        statusLabel->setText(QStringLiteral("Подключите микроскоп и начните просмотр."));
        positionPanel();
        return;
    }
    QString error;
    if (backend->open(deviceId, &error)) {
        loaded = true;
        const QString hint = QStringLiteral("Изменения сразу видны на изображении.");
        statusLabel->setText(deviceName.isEmpty() ? hint
                                                  : deviceName + QStringLiteral(". ") + hint);
        buildRows();
    } else {
        errorShown = true;
        statusLabel->setText(error);
        positionPanel();
    }
}

// Makes the rows in the backend's order. Visibility and tab order depend on the complete list and
// so follow the loop; updateValues() then supplies the current values, which buildRow() leaves
// out.
void CameraPanel::buildRows() {
    const CameraControls list = backend->controls();
    bool anyMain = false;
    bool anyExtra = false;
    bool anyDefault = false;
    for (const CameraControl& control : list) {
        const RowPointer row = buildRow(control);
        contentLayout->addWidget(row->container);
        rows.append(row);
        if (isMain(control.property))
            anyMain = true;
        else
            anyExtra = true;
        anyDefault = anyDefault || control.defaultValid;
    }

    // Without brightness or contrast a folded panel would be empty, so it is unfolded and the
    // button that could fold it stays hidden. Otherwise expanded keeps its earlier state.
    if (!anyMain) {
        expanded = true;
        moreButton->hide();
    } else {
        moreButton->setVisible(anyExtra);
    }
    // Rows are made after the panel's own buttons, so they would be met last by Tab; they belong
    // between the header and the footer.
    QWidget* previous = findChild<QPushButton*>(QStringLiteral("closeCameraControls"));
    for (const RowPointer& row : std::as_const(rows)) {
        for (QWidget* field : std::initializer_list<QWidget*>{row->autoBox, row->spinBox,
                                                              row->menuBox, row->slider}) {
            if (!field)
                continue;
            QWidget::setTabOrder(previous, field);
            previous = field;
        }
    }
    applyRowVisibility();
    contentLayout->addStretch();
    resetButton->setEnabled(anyDefault);
    updateValues();
    positionPanel();
}

CameraPanel::RowPointer CameraPanel::buildRow(const CameraControl& control) {
    auto row = std::make_shared<Row>();
    row->control = control;
    const QString number = rowNumber(control);
    const int steps = control.steps();

    row->container = new QWidget(content);
    row->container->setObjectName(QStringLiteral("cameraControlRow"));
    auto* rowLayout = new QVBoxLayout(row->container);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(2);
    auto* line = new QHBoxLayout;
    line->setSpacing(5);
    auto* label = new QLabel(control.label);
    line->addWidget(label, 1);

    row->autoBox = new QCheckBox(QStringLiteral("Авто"));
    row->autoBox->setObjectName(QStringLiteral("cameraAuto_%1").arg(number));
    row->autoBox->setAccessibleName(control.label + QStringLiteral(": автоматически"));
    row->autoBox->setVisible(control.autoAvailable);
    line->addWidget(row->autoBox);

    row->spinBox = new QSpinBox;
    row->spinBox->setObjectName(QStringLiteral("cameraValue_%1").arg(number));
    row->spinBox->setAccessibleName(control.label);
    row->spinBox->setRange(control.minimum, control.maximum);
    row->spinBox->setSingleStep(control.step);
    // Without keyboard tracking valueChanged comes when the entry is finished, not at each digit,
    // so typing 128 does not send 1 and 12 on the way.
    row->spinBox->setKeyboardTracking(false);
    // The slider steps the value; arrow buttons would only crowd the narrow field.
    row->spinBox->setButtonSymbols(QAbstractSpinBox::NoButtons);
    row->spinBox->setFixedSize(75, 24);
    // A colour temperature is in kelvins; the other values are the camera's own steps.
    if (control.property == CameraProperty::WhiteBalance)
        row->spinBox->setSuffix(QStringLiteral(" К"));
    label->setBuddy(row->spinBox);
    line->addWidget(row->spinBox);
    rowLayout->addLayout(line);

    if (control.type == CameraControl::Type::Menu) {
        row->menuBox = new QComboBox;
        row->menuBox->setObjectName(QStringLiteral("cameraMenu_%1").arg(number));
        row->menuBox->setAccessibleName(control.label);
        // Each entry carries its own index as item data, since the indexes may have gaps: with
        // entries 0, 2 and 3, the second line of the list stands for 2.
        for (const CameraControl::MenuEntry& entry : control.menu)
            row->menuBox->addItem(entry.name, entry.index);
        rowLayout->addWidget(row->menuBox);
        row->menuBox->setFocusPolicy(Qt::StrongFocus);
        row->menuBox->installEventFilter(this);
        row->spinBox->hide();
        // The list stands in for the hidden number field, its label with it.
        label->setBuddy(row->menuBox);
    }

    row->slider = new ControlSlider(control.minimum, control.step);
    row->slider->setFixedHeight(16);
    row->slider->setObjectName(QStringLiteral("cameraSlider_%1").arg(number));
    row->slider->setAccessibleName(control.label + QStringLiteral(": ползунок"));
    row->slider->setRange(0, steps);
    row->slider->setSingleStep(1);
    // A page moves about a tenth of the range: 255 steps give 25. For short ranges it is 1,
    // because below 10 steps the division would give 0.
    row->slider->setPageStep(steps > 19 ? steps / 10 : 1);
    // Click to focus; the wheel over an unfocused slider scrolls the panel (event filter).
    row->slider->setFocusPolicy(Qt::StrongFocus);
    row->slider->installEventFilter(this);
    row->spinBox->setFocusPolicy(Qt::StrongFocus);
    row->spinBox->installEventFilter(this);
    rowLayout->addWidget(row->slider);
    if (row->menuBox)
        row->slider->hide();

    row->applyTimer = new QTimer(row->container);
    row->applyTimer->setObjectName(QStringLiteral("cameraApply_%1").arg(number));
    row->applyTimer->setSingleShot(true);
    // Each change starts the 70 ms anew, so a drag writes when the handle rests that long, not at
    // every position it passes.
    row->applyTimer->setInterval(70);

    connectRow(row);
    return row;
}

void CameraPanel::connectRow(const RowPointer& row) {
    // The row's widgets are the context, so the connections end with them; the weak pointer
    // keeps a lambda from holding the row alive after the list dropped it.
    const std::weak_ptr<Row> weak = row;
    connect(row->slider, &QSlider::valueChanged, row->container, [weak](int position) {
        const RowPointer r = weak.lock();
        if (!r)
            return;
        // Without the block the number field's own valueChanged would set the slider again while
        // it is still reporting this change.
        const QSignalBlocker block(r->spinBox);
        r->spinBox->setValue(r->control.valueAt(position));
        r->applyTimer->start();
    });
    connect(row->spinBox, qOverload<int>(&QSpinBox::valueChanged), row->container,
            [weak](int value) {
                const RowPointer r = weak.lock();
                if (!r)
                    return;
                // With a step of 10 from 0, a typed 37 moves the slider to 3, so 30 is sent. The
                // blocked slider does not rewrite the field; updateValues() does that after the
                // write.
                const QSignalBlocker block(r->slider);
                r->slider->setValue(positionOf(r->control, value));
                r->applyTimer->start();
            });
    connect(row->spinBox, &QSpinBox::editingFinished, row->container, [weak] {
        if (const RowPointer r = weak.lock())
            r->typing = false;
    });
    if (row->menuBox)
        connect(row->menuBox, qOverload<int>(&QComboBox::activated), row->container,
                [weak](int index) {
                    const RowPointer r = weak.lock();
                    if (!r)
                        return;
                    // The slider is not blocked in this handler, because its valueChanged is what
                    // starts the write. Picking the entry already set moves nothing and writes
                    // nothing.
                    const int value = r->menuBox->itemData(index).toInt();
                    r->slider->setValue(positionOf(r->control, value));
                });
    // A single-shot timer is no longer active when its timeout is handled, so updateValues() can
    // refresh the row after this write, unless the slider is still held down.
    connect(row->applyTimer, &QTimer::timeout, row->container, [this, weak] {
        if (const RowPointer r = weak.lock())
            apply(r, r->gridValue(), false);
    });
    connect(row->autoBox, &QCheckBox::toggled, row->container, [this, weak](bool checked) {
        const RowPointer r = weak.lock();
        if (!r)
            return;
        // A manual write still waiting would come after the change of mode and switch automatic
        // off again. Clearing the box writes the slider's present value as the manual one.
        r->applyTimer->stop();
        apply(r, r->gridValue(), checked);
    });
}

void CameraPanel::applyRowVisibility() {
    for (const RowPointer& row : rows)
        row->container->setVisible(expanded || isMain(row->control.property));
    moreButton->setText(expanded ? QStringLiteral("Свернуть параметры")
                                 : QStringLiteral("Ещё параметры"));
}

void CameraPanel::toggleExpanded() {
    expanded = !expanded;
    applyRowVisibility();
    positionPanel();
}

// Deletes the widgets at once, and with them their timers and connections, so waiting writes are
// dropped. The loop also removes the stretch, whose widget() is null.
void CameraPanel::clearRows() {
    while (QLayoutItem* item = contentLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    rows.clear();
    resetButton->setEnabled(false);
    moreButton->hide();
}

void CameraPanel::updateValues() {
    const CameraControls list = backend->controls();
    for (const RowPointer& row : rows) {
        if (row->userBusy())
            continue;
        const auto found = std::find_if(list.cbegin(), list.cend(), [&](const CameraControl& c) {
            return c.property == row->control.property;
        });
        if (found == list.cend())
            continue;
        row->control = *found;
        {
            // Unblocked, setChecked() would emit toggled, whose handler calls apply(), which comes
            // back here. Slider and number field would start the timer and write a mere reading to
            // the camera as if the user had chosen it.
            const QSignalBlocker blockSlider(row->slider);
            const QSignalBlocker blockSpin(row->spinBox);
            const QSignalBlocker blockAuto(row->autoBox);
            row->slider->setValue(found->position());
            row->spinBox->setValue(found->value);
            row->autoBox->setChecked(found->automatic);
            if (row->menuBox) {
                const QSignalBlocker blockMenu(row->menuBox);
                // findData() gives -1 for a value that is no entry, which leaves the box without a
                // selection.
                row->menuBox->setCurrentIndex(row->menuBox->findData(found->value));
            }
        }
        // The box is a choice between two modes, so it is locked when the camera offers only one
        // of them.
        row->autoBox->setEnabled(found->autoAvailable && found->manualAvailable);
        const bool manual = found->manualAvailable && !found->automatic && found->steps() > 0;
        row->slider->setEnabled(manual);
        row->spinBox->setEnabled(manual);
        if (row->menuBox)
            row->menuBox->setEnabled(found->manualAvailable && !found->automatic);
    }
}

// Writes one value at once and then shows the outcome. controlChanged carries the value that was
// asked for, while the rows show what the backend reports.
void CameraPanel::apply(const RowPointer& row, int value, bool automatic) {
    if (!loaded)
        return;
    QString error;
    const bool ok = write(row->control, value, automatic, &error);
    errorShown = !ok;
    if (ok) {
        statusLabel->setText(QStringLiteral("Изменение применено к изображению, фото и видео."));
        emit controlChanged(row->control.id, value, automatic);
    } else {
        statusLabel->setText(error);
        // Show what the camera really holds rather than what the user asked for.
        QString scratch;
        // The outcome of this re-read is ignored, so the status line keeps the reason why the
        // write failed.
        backend->refresh(&scratch);
    }
    updateValues();
    positionPanel();
}

void CameraPanel::periodicRefresh() {
    if (!loaded)
        return;
    // One row in use puts off the whole re-read to the next tick, 1200 ms later. A focused number
    // field counts only once keys were typed into it, so one that was merely clicked is still
    // updated.
    for (const RowPointer& row : rows) {
        if (row->userBusy() || (row->spinBox->hasFocus() && row->typing))
            return;
    }
    QString error;
    if (backend->refresh(&error)) {
        updateValues();
        return;
    }
    // A failed re-read empties the panel. The timer goes on, but with loaded false each tick
    // returns at once until load() has opened a camera again.
    clearRows();
    loaded = false;
    errorShown = true;
    statusLabel->setText(error);
    positionPanel();
}

void CameraPanel::resetDefaults() {
    if (!loaded)
        return;
    // A value still waiting would otherwise be written after the defaults and undo one of them.
    for (const RowPointer& row : rows)
        row->applyTimer->stop();
    QStringList failed;
    const CameraControls list = backend->controls();
    for (const CameraControl& c : list) {
        if (!c.defaultValid)
            continue;
        // White balance, exposure and focus are best left to the camera; brightness and gain
        // return to their manual default.
        const bool preferAuto = c.property == CameraProperty::WhiteBalance ||
                                c.property == CameraProperty::Exposure ||
                                c.property == CameraProperty::Focus;
        // Where both modes exist, white balance goes to automatic and brightness to its manual
        // default. A control with only the automatic mode is switched to that, whichever it is.
        const bool automatic = c.autoAvailable && (!c.manualAvailable || preferAuto);
        QString error;
        // One refusal does not end the reset; the labels are collected and named together in the
        // status line.
        if (!write(c, c.defaultValue, automatic, &error))
            failed.append(c.label);
    }
    updateValues();
    emit defaultsRestored();
    errorShown = !failed.isEmpty();
    statusLabel->setText(failed.isEmpty()
                             ? QStringLiteral("Восстановлены значения камеры по умолчанию.")
                             : QStringLiteral("Не удалось восстановить: %1.")
                                   .arg(failed.join(QStringLiteral(", "))));
    positionPanel();
}

// Other does not say which of the further controls is meant, so those are addressed by their V4L2
// id.
bool CameraPanel::write(const CameraControl& control, int value, bool automatic, QString* error) {
    if (control.property == CameraProperty::Other)
        return backend->setControl(control.id, value, automatic, error);
    return backend->set(control.property, value, automatic, error);
}

void CameraPanel::positionPanel() {
    QWidget* p = parentWidget();
    if (!p)
        return;
    // Only the part of the image widget that is really on screen counts: a scroll area or a
    // splitter may cut it off.
    QRect area = p->rect();
    if (!p->isWindow()) {
        for (QWidget* a = p->parentWidget(); a; a = a->parentWidget()) {
            // mapFrom() gives the ancestor's corner in the parent's coordinates, so the rectangles
            // can be intersected in one system.
            area &= QRect(p->mapFrom(a, QPoint(0, 0)), a->size());
            if (a->isWindow())
                break;
        }
    }
    const int w = area.width();
    const int h = area.height();
    // The 24 is a margin of 12 pixels on both sides: an area 300 wide gives a panel of 276, one
    // 800 wide stops at 324.
    const int width = std::clamp(w - 24, 240, 324);
    const int limit = expanded ? 440 : 310;
    // This has to precede naturalHeight(), which leaves out a hidden status line. In a low area
    // the line gives its room to the rows, unless it reports an error or nothing is loaded.
    statusLabel->setVisible(h - 24 > 249 || errorShown || !loaded);
    // No taller than its rows need: a fixed height left an empty band under the last row.
    const int height = h - 24 <= 80 ? 80 : std::min({h - 24, limit, naturalHeight(width)});
    // An area 600 high leaves 576, so an unfolded panel ends at 440, or earlier if its rows need
    // less. At 104 or lower the height is fixed at 80.
    setGeometry(area.left() + w - 12 - width, area.top() + 12, width, height);
    if (layout())
        layout()->activate();
    raise();
}

// Adds up what the layout's items want at this width, with margins and spacing. The scroll area
// counts with the full height of its rows, because its own size hint is capped; positionPanel()
// then limits the sum.
int CameraPanel::naturalHeight(int width) const {
    QLayout* outer = layout();
    if (!outer)
        return QWIDGETSIZE_MAX;
    const QMargins margins = outer->contentsMargins();
    // The panel's own border is outside its layout.
    const int inner = width - margins.left() - margins.right() - 2 * frameWidth();
    int total = margins.top() + margins.bottom() + 2 * frameWidth();
    int shown = 0;
    for (int i = 0; i < outer->count(); ++i) {
        QLayoutItem* item = outer->itemAt(i);
        QWidget* widget = item->widget();
        // isHidden() asks about the item itself, while isVisible() would be false for all of them
        // under a panel not yet shown. The header is a layout without a widget and is counted.
        if (widget && widget->isHidden())
            continue;
        int itemHeight = item->sizeHint().height();
        if (widget == scrollArea)
            itemHeight = (content->hasHeightForWidth() ? content->heightForWidth(inner)
                                                       : content->sizeHint().height()) +
                         2 * scrollArea->frameWidth();
        else if (item->hasHeightForWidth())
            itemHeight = item->heightForWidth(inner);
        total += itemHeight;
        ++shown;
    }
    // Spacing lies only between items: four shown items with 5 pixels each add 15. The max keeps
    // an empty layout from subtracting one.
    return total + std::max(0, shown - 1) * outer->spacing();
}
