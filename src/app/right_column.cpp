#include "app/right_column.h"

#include <QAccessible>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMargins>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/control_state.h"
#include "app/disabled_reason.h"
#include "app/series_panel.h"
#include "app/spoken_state.h"
#include "app/styled_label.h"
#include "app/workbench.h"
#include "camera_controls/camera_panel.h"
#include "capture/preview.h"
#include "help/connection_guide.h"
#include "share/share_pointer.h"
#include "share/share_window.h"
#include "visual/line_icon.h"
#include "visual/palette.h"
#include "visual/tool_button.h"

namespace {

constexpr QMargins kCardMargins(6, 6, 6, 6);
constexpr int kToolGap = 16;

// What a row of widgets needs side by side, from the widgets themselves: a layout's own hint
// lags behind a widget whose text just changed.
int rowWidth(const QLayout* row) {
    int width = 0;
    int shown = 0;
    for (int i = 0; i < row->count(); ++i)
        if (const QWidget* w = row->itemAt(i)->widget(); w && !w->isHidden()) {
            width += w->sizeHint().expandedTo(w->minimumSize()).boundedTo(w->maximumSize()).width();
            ++shown;
        }
    return width + std::max(0, shown - 1) * row->spacing();
}

QPushButton* iconButton(const QString& text, const QString& icon, const QColor& color) {
    auto* b = new QPushButton(lineIcon(icon, color, 24), text);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

}  // namespace

RightColumn::RightColumn(Workbench& bench, QWidget* parent) : QWidget(parent), bench(bench) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("card"));
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(kCardMargins);
    cardLayout->setSpacing(6);

    // The side column's card, shown at the image's edge while that column is a rail of icons
    // and the state asks something of the user.
    stateNote = new QFrame;
    stateNote->setObjectName(QStringLiteral("stateNote"));
    auto* noteLayout = new QVBoxLayout(stateNote);
    noteLayout->setContentsMargins(12, 8, 12, 8);
    noteLayout->setSpacing(2);
    noteHeading = new QLabel;
    noteHeading->setObjectName(QStringLiteral("noteHeading"));
    noteHeading->setWordWrap(true);
    noteLayout->addWidget(noteHeading);
    noteBody = styledLabel(QString(), QStringLiteral("noteBody"));
    // It may name a camera, whose name is the driver's text, never markup.
    noteBody->setTextFormat(Qt::PlainText);
    noteLayout->addWidget(noteBody);
    stateNote->hide();
    cardLayout->addWidget(stateNote);

    pages = new QStackedWidget;
    guide = new ConnectionGuide(pages);
    pages->addWidget(guide);
    preview = new Preview;
    // It sits on the white image card: its corners show nothing else, and an opaque view spares
    // the backdrop and the card a repaint with every frame.
    preview->setSurround(Qt::white);
    pages->addWidget(preview);
    cameraPanel = new CameraPanel(preview);
    cameraPanel->hide();
    cardLayout->addWidget(pages, 1);
    column->addWidget(card, 1);

    viewBar = new QWidget;
    viewBar->setObjectName(QStringLiteral("viewBar"));
    // Two halves, side by side where they fit (the side column wide at a small window: under
    // each other), so that no control is squeezed.
    viewHalves = new QBoxLayout(QBoxLayout::LeftToRight, viewBar);
    viewHalves->setContentsMargins(0, 0, 0, 0);
    viewHalves->setSpacing(2);
    auto* bar = new QHBoxLayout;
    // Tight: at the smallest window every control of the bar must still fit side by side.
    bar->setSpacing(2);
    viewHalves->addLayout(bar, 1);
    auto* barEnd = new QHBoxLayout;
    barEnd->setSpacing(2);
    // On a row of its own the second half keeps to the right, as beside the first.
    barEnd->addStretch();
    viewHalves->addLayout(barEnd);
    QToolButton* zoomOut =
        toolButton(QStringLiteral("minus"), QStringLiteral("Уменьшить изображение"));
    bar->addWidget(zoomOut);
    zoomLabel = styledLabel(QStringLiteral("100%"), QStringLiteral("body"));
    zoomLabel->setAlignment(Qt::AlignCenter);
    zoomLabel->setFixedWidth(46);
    bar->addWidget(zoomLabel);
    QToolButton* zoomIn =
        toolButton(QStringLiteral("plus"), QStringLiteral("Увеличить изображение"));
    bar->addWidget(zoomIn);
    auto* fit = new QPushButton(QStringLiteral("Вписать"));
    fit->setFlat(true);
    fit->setToolTip(QStringLiteral("Показать кадр целиком"));
    fit->setCursor(Qt::PointingHandCursor);
    bar->addWidget(fit);
    buildViewTools(bar);
    bar->addStretch();
    viewHalf = bar;
    cameraButton =
        iconButton(QStringLiteral("Камера"), QStringLiteral("sliders"), QColor(Palette::iconInk));
    cameraButton->setObjectName(QStringLiteral("cameraControlsButton"));
    cameraButton->setCheckable(true);
    cameraButton->setFixedHeight(36);
    cameraButton->setStyleSheet(QStringLiteral("padding:6px 9px;font-size:12px;"));
    cameraButton->setAccessibleName(QStringLiteral("Яркость и другие настройки камеры"));
    cameraButton->setToolTip(QStringLiteral("Настроить изображение, не прерывая просмотр"));
    barEnd->addWidget(cameraButton);
    // Icons: the view bar has no room left for their texts at the smallest window.
    QToolButton* stacking =
        toolButton(QStringLiteral("layers"), QStringLiteral("Резкость по глубине"));
    stacking->setObjectName(QStringLiteral("stackingButton"));
    stacking->setToolTip(QStringLiteral(
        "Резкость по глубине: серия снимков с разным фокусом, собранная в одно резкое фото"));
    connect(stacking, &QToolButton::clicked, this, &RightColumn::stackingRequested);
    barEnd->addWidget(stacking);
    QToolButton* panorama = toolButton(QStringLiteral("panorama"), QStringLiteral("Панорама"));
    panorama->setObjectName(QStringLiteral("panoramaButton"));
    panorama->setToolTip(QStringLiteral(
        "Панорама: передвигайте препарат, и программа соберёт из кадров одно большое фото"));
    connect(panorama, &QToolButton::clicked, this, &RightColumn::panoramaRequested);
    barEnd->addWidget(panorama);
    QToolButton* rotate =
        toolButton(QStringLiteral("rotate"), QStringLiteral("Повернуть на 90 градусов"));
    barEnd->addWidget(rotate);
    focusButton = toolButton(QStringLiteral("imageOnly"), QStringLiteral("Только изображение"));
    focusButton->setObjectName(QStringLiteral("focusLayoutButton"));
    focusButton->setToolTip(QStringLiteral("Только изображение (F)"));
    focusButton->setCheckable(true);
    connect(focusButton, &QToolButton::clicked, this, &RightColumn::focusLayoutRequested);
    barEnd->addWidget(focusButton);
    QToolButton* fullScreen = toolButton(QStringLiteral("expand"), QStringLiteral("Полный экран"));
    barEnd->addWidget(fullScreen);
    viewControls = {zoomOut, zoomIn, fit, rotate, stacking, panorama};

    connect(zoomOut, &QToolButton::clicked, this, [this] { changeZoom(-0.25); });
    connect(zoomIn, &QToolButton::clicked, this, [this] { changeZoom(0.25); });
    connect(fit, &QPushButton::clicked, this, [this] {
        preview->fit();
        updateZoomLabel();
    });
    connect(rotate, &QToolButton::clicked, this, [this] {
        preview->setRotation((preview->rotation() + 90) % 360);
        updateZoomLabel();
    });
    connect(fullScreen, &QToolButton::clicked, this, &RightColumn::fullScreenRequested);

    // Two rows where one is too narrow: the camera's own actions first, the windows beside them
    // under them, so that no button's text is cut at the smallest window.
    // A layout, not a widget of its own: the buttons stay the column's children, where the
    // window's tests and keys look for them.
    actionRows = new QBoxLayout(QBoxLayout::LeftToRight);
    actionRows->setSpacing(10);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(10);
    secondaryActions = new QHBoxLayout;
    secondaryActions->setSpacing(10);
    photoButton = iconButton(QStringLiteral("Сделать фото"), QStringLiteral("camera"), Qt::white);
    photoButton->setObjectName(QStringLiteral("primary"));
    photoButton->setIconSize(QSize(24, 24));
    photoButton->setFixedSize(180, 54);
    actions->addWidget(photoButton);
    recordButton = iconButton(QStringLiteral("Записать видео"), QStringLiteral("video"),
                              QColor(Palette::iconInk));
    recordButton->setObjectName(QStringLiteral("recordVideo"));
    recordButton->setAccessibleName(QStringLiteral("Записать видео без звука"));
    recordButton->setFixedSize(190, 54);
    actions->addWidget(recordButton);
    // Beside the record button rather than in a menu under it: a series runs for minutes to
    // hours beside a recording, with its own stop and progress, and recording stays one click.
    seriesPanel = new SeriesPanel(bench.series(), bench.capture(), bench.settings(),
                                  [this] { return this->bench.photoFolder(); });
    // The free part of the row is the series' own, for its progress.
    actions->addWidget(seriesPanel, 1);
    actions->addStretch();
    measureButton = new QPushButton(QStringLiteral("Измерить"));
    measureButton->setObjectName(QStringLiteral("measureButton"));
    measureButton->setAccessibleName(QStringLiteral("Измерить расстояние или диаметр"));
    measureButton->setToolTip(QStringLiteral("Измерения на зафиксированном кадре"));
    calibrationButton = new QPushButton(QStringLiteral("Калибровка"));
    calibrationButton->setObjectName(QStringLiteral("calibrationButton"));
    calibrationButton->setAccessibleName(QStringLiteral("Мастер калибровки"));
    shareButton = new QPushButton(QStringLiteral("Показать классу"));
    shareButton->setObjectName(QStringLiteral("shareButton"));
    shareButton->setAccessibleName(QStringLiteral("Показать изображение классу по сети"));
    shareButton->setToolTip(QStringLiteral("Страница с живым изображением для учеников"));
    connect(shareButton, &QPushButton::clicked, this, [this] {
        if (!shareWindow)
            shareWindow = new ShareWindow(this->bench.share(), this);
        QString error;
        if (!shareWindow->begin(quint16(this->bench.settings().sharePort()), &error))
            this->bench.notify(error, true);
    });
    const auto showSharing = [this] {
        const ShareService& s = this->bench.share();
        shareButton->setText(s.isRunning()
                                 ? QStringLiteral("Показ: ") + viewerCountText(s.viewers())
                                 : QStringLiteral("Показать классу"));
    };
    connect(&this->bench.share(), &ShareService::runningChanged, this, showSharing);
    connect(&this->bench.share(), &ShareService::viewersChanged, this, showSharing);
    new SharePointerFollower(this->bench.share(), preview);
    for (QPushButton* b : {measureButton, calibrationButton, shareButton}) {
        b->setFixedHeight(36);
        b->setStyleSheet(QStringLiteral("font-size:12px;padding:7px 10px;"));
        b->setCursor(Qt::PointingHandCursor);
        secondaryActions->addWidget(b);
    }
    actionRows->addLayout(actions, 1);
    actionRows->addLayout(secondaryActions);

    // The view bar and the action row share a row where the window is wide enough.
    tools = new QVBoxLayout;
    tools->setSpacing(8);
    toolRow = new QHBoxLayout;
    toolRow->setSpacing(kToolGap);
    // No stretch for the bar: a stretch factor would share the row out by halves, under the
    // bar's own width; the actions take the rest.
    toolRow->addWidget(viewBar);
    toolRow->addLayout(actionRows, 1);
    actionRowBelow = new QHBoxLayout;
    tools->addLayout(toolRow);
    tools->addLayout(actionRowBelow);
    column->addLayout(tools);

    // The notice line, and at its end what the card's heading row used to carry: the state of
    // the picture and the switch between the guide and the image.
    noticeRow = new QHBoxLayout;
    noticeRow->setSpacing(12);
    notice = styledLabel(QStringLiteral("Подключите микроскоп и начните исследовать."),
                         QStringLiteral("muted"));
    notice->setMinimumHeight(37);
    notice->setMaximumWidth(530);
    notice->setAccessibleName(QStringLiteral("Сообщение приложения"));
    // A label with an accessible name is read by that name alone; its text reaches a screen
    // reader as the description.
    notice->setAccessibleDescription(notice->text());
    noticeRow->addWidget(notice, 1);
    noticeRow->addStretch();
    stateGroup = new QWidget;
    auto* headerRow = new QHBoxLayout(stateGroup);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(10);
    eyebrow = styledLabel(QStringLiteral("В МИКРОСКОПЕ"), QStringLiteral("eyebrow"));
    eyebrow->setWordWrap(false);
    headerRow->addWidget(eyebrow);
    statusLabel = new QLabel;
    statusLabel->setObjectName(QStringLiteral("status"));
    headerRow->addWidget(statusLabel);
    pageToggle = new QPushButton(QStringLiteral("К изображению"));
    pageToggle->setAccessibleName(QStringLiteral("Переключить подсказки подключения"));
    pageToggle->setCursor(Qt::PointingHandCursor);
    headerRow->addWidget(pageToggle);
    noticeRow->addWidget(stateGroup);
    column->addLayout(noticeRow);
    focusHidden = {eyebrow, statusLabel, pageToggle, notice, stateGroup};
    connect(&bench.settings(), &Settings::changed, this, [this](const QString& key) {
        if (key == QLatin1String("sidebarExpanded"))
            showStateNote();
    });
    connectParts();
    connectView();
}

void RightColumn::connectParts() {
    connect(cameraButton, &QPushButton::toggled, this,
            [this](bool on) { cameraPanel->setVisible(on); });
    connect(cameraPanel, &CameraPanel::dismissed, this, [this] {
        const QSignalBlocker block(cameraButton);
        cameraButton->setChecked(false);
    });
    connect(cameraPanel, &CameraPanel::controlChanged, this,
            [this](quint32 id, int value, bool automatic) {
                bench.rememberCameraControl(id, value, automatic);
            });
    connect(cameraPanel, &CameraPanel::defaultsRestored, this,
            [this] { bench.forgetCameraControls(); });

    connect(pageToggle, &QPushButton::clicked, this, [this] {
        if (guideShown)
            showView();
        else
            showGuide();
    });
    connect(guide, &ConnectionGuide::manualRequested, this, &RightColumn::manualRequested);
    connect(guide, &ConnectionGuide::viewRequested, this, &RightColumn::showView);
    connect(guide, &ConnectionGuide::checkRequested, this, [this] { bench.checkConnection(); });

    connect(photoButton, &QPushButton::clicked, this, [this] { bench.savePhoto(); });
    connect(recordButton, &QPushButton::clicked, this, [this] { bench.toggleRecording(); });
    connect(measureButton, &QPushButton::clicked, this, &RightColumn::measureRequested);
    connect(calibrationButton, &QPushButton::clicked, this, &RightColumn::calibrationRequested);

    Capture& capture = bench.capture();
    connect(&capture, &Capture::frame, this, [this, &capture](const QImage& image) {
        preview->setImage(image, image.isNull() ? QSize() : capture.frameSize());
        // The next frames are decoded at the size the view shows them now.
        capture.setScreenScale(preview->pixelShare());
    });
    connect(&capture, &Capture::liveChanged, this, [this, &capture](bool live) {
        if (live && capture.hasCurrentFrame())
            showView();
        else if (!live && !guideShown)
            showGuide();
    });
    connect(&bench, &Workbench::connectionProblem, this, [this](const QString& text) {
        guide->setProblem(text);
        guide->setStep(2);
        showGuide();
    });
}

void RightColumn::render(const ControlState& s, const ControlState::Inputs& in) {
    cameraButton->setEnabled(s.cameraButtonEnabled);
    cameraPanel->setDevice(s.panelLive ? bench.currentCameraId() : QByteArray(),
                           bench.currentCameraName());
    guide->setConnectionState(in.running, in.fresh);
    // Once per problem: after that the steps are the user's to walk.
    const QString problem = s.guideStep < 0 ? QString() : s.guideProblem;
    if (problem != guideProblemShown) {
        guideProblemShown = problem;
        if (s.guideStep >= 0) {
            guide->setStep(s.guideStep);
            guide->setProblem(s.guideProblem);
        }
    }

    pageToggle->setText(s.toggleText);
    pageToggle->setEnabled(s.toggleEnabled);
    viewBar->setVisible(s.viewBarVisible);

    recordButton->setEnabled(s.recordEnabled);
    recordButton->setText(s.recordText);
    recordSpoken = SpokenState::recordName(in.recording, in.finalising, in.elapsed);
    SpokenState::setName(recordButton, recordSpoken);
    if (recordIconName != s.recordIcon) {
        recordIconName = s.recordIcon;
        recordButton->setIcon(lineIcon(s.recordIcon, QColor(s.recordIconColor), 24));
    }
    if (recordButton->styleSheet() != s.recordStyle)
        recordButton->setStyleSheet(s.recordStyle);

    photoButton->setEnabled(s.photoEnabled);
    measureButton->setEnabled(s.measureEnabled);
    for (QWidget* control : std::as_const(viewControls))
        control->setEnabled(s.viewControlsEnabled);
    for (QWidget* control :
         {static_cast<QWidget*>(cameraButton), static_cast<QWidget*>(recordButton),
          static_cast<QWidget*>(photoButton), static_cast<QWidget*>(measureButton)})
        showDisabledReason(control, s.unavailableReason);
    for (QWidget* control : std::as_const(viewControls))
        showDisabledReason(control, s.unavailableReason);

    preview->setWaiting(s.previewWaiting);
    statusLabel->setText(s.status);

    noteWanted = s.needsUser;
    noteHeading->setText(s.heading);
    noteBody->setText(s.body);
    showStateNote();
    fitRows();
}

void RightColumn::showStateNote() {
    stateNote->setVisible(noteWanted && !focused && !bench.settings().sidebarExpanded());
}

void RightColumn::placeWithNotice(QWidget* widget) {
    auto* column = static_cast<QBoxLayout*>(layout());
    for (int i = 0; i < column->count(); ++i)
        if (column->itemAt(i)->layout() == noticeRow) {
            column->insertWidget(i, widget);
            break;
        }
    // Tab meets it where it shows, before the switch beside the notice.
    QWidget* last = widget;
    for (QWidget* next = widget->nextInFocusChain(); widget->isAncestorOf(next);
         next = next->nextInFocusChain())
        last = next;
    QWidget::setTabOrder(last, pageToggle);
}

QString RightColumn::shortNotice(const QString& text) {
    // An absolute path to a file, its folders possibly with spaces; the journal keeps it whole.
    static const QRegularExpression path(
        QStringLiteral("(?<![^\\s«(:])/(?:[^/\\n·«»]+/)+([^/\\s·«»]+\\.\\w{2,4})(?![\\w/])"));
    QString shortened = text;
    shortened.replace(path, QStringLiteral("\\1"));
    return shortened;
}

void RightColumn::notify(const QString& fullText, bool error) {
    // Two short lines at most: the notice names the file, its tooltip the whole path.
    const QString text = shortNotice(fullText);
    notice->setToolTip(text == fullText ? QString() : fullText);
    notice->setText(text);
    // The description-changed event is what Qt 6.4's AT-SPI bridge passes on (it ignores alerts;
    // announcements exist only from 6.8). Sent even when the text repeats, so the same notice
    // twice is read twice.
    notice->setAccessibleDescription(text);
    QAccessibleEvent changed(notice, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    QAccessibleAnnouncementEvent announcement(notice, text);
    announcement.setPoliteness(error ? QAccessible::AnnouncementPoliteness::Assertive
                                     : QAccessible::AnnouncementPoliteness::Polite);
    QAccessible::updateAccessibility(&announcement);
#endif
    notice->setStyleSheet(Palette::styleSheet(error ? QStringLiteral("color:@noticeError;")
                                                    : QStringLiteral("color:@notice;")));
}

void RightColumn::showGuide() {
    cameraButton->setChecked(false);
    guideShown = true;
    pages->setCurrentWidget(guide);
    emit pageShown();
}

void RightColumn::showView() {
    if (!bench.capture().hasCurrentFrame())
        return;
    guideShown = false;
    pages->setCurrentWidget(preview);
    emit pageShown();
}

void RightColumn::setFocusLayout(bool on) {
    focused = on;
    focusButton->setChecked(on);
    for (QWidget* w : std::as_const(focusHidden))
        w->setVisible(!on);
    showStateNote();
    layout()->setSpacing(on ? 2 : 8);
    QLayout* card = findChild<QFrame*>(QStringLiteral("card"))->layout();
    card->setContentsMargins(on ? QMargins(2, 2, 2, 2) : kCardMargins);
    card->setSpacing(on ? 2 : 6);
    tools->setSpacing(on ? 2 : 8);
    actionRows->setSpacing(on ? 4 : 10);
    fitRows();
}

void RightColumn::hideCameraPanel() {
    cameraButton->setChecked(false);
}

void RightColumn::changeZoom(double step) {
    preview->zoomAtCentre(preview->zoom() + step);
    updateZoomLabel();
}

QString RightColumn::zoomText() const {
    return zoomLabel->text();
}

QAbstractButton* RightColumn::viewControl(ViewControl which) const {
    return qobject_cast<QAbstractButton*>(viewControls.at(int(which)));
}

void RightColumn::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitRows();
}

int RightColumn::actionsOneRow() const {
    const int spacing = actionRows->spacing();
    int secondary = 0;
    for (QPushButton* b : {measureButton, calibrationButton, shareButton})
        secondary += b->sizeHint().width() + spacing;
    return photoButton->width() + recordButton->width() + seriesPanel->minimumSizeHint().width() +
           3 * spacing + secondary;
}

void RightColumn::fitRows() {
    const int halves =
        rowWidth(viewHalf) + viewHalves->spacing() + rowWidth(viewHalves->itemAt(1)->layout());
    const auto barDirection = halves <= width() ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (viewHalves->direction() != barDirection)
        viewHalves->setDirection(barDirection);
    const int oneRow = actionsOneRow();
    const int bar = viewBar->isHidden() ? 0 : halves + kToolGap;
    // Beside the bar only where the row gives both what they ask for, or the layout would take
    // the difference from the bar's controls.
    const bool share = bar + std::max(oneRow, actionRows->sizeHint().width()) <= width();
    if (share != actionsBesideBar) {
        actionsBesideBar = share;
        (share ? actionRowBelow : toolRow)->removeItem(actionRows);
        actionRows->setParent(nullptr);
        (share ? toolRow : actionRowBelow)->addLayout(actionRows, 1);
    }
    const auto direction = width() >= oneRow ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (actionRows->direction() != direction)
        actionRows->setDirection(direction);
    // The caption goes first where the notice would lose its two lines beside the state.
    if (!focused) {
        const int state = stateGroup->layout()->spacing() + eyebrow->sizeHint().width() +
                          statusLabel->sizeHint().width() + pageToggle->sizeHint().width() +
                          stateGroup->layout()->spacing();
        eyebrow->setVisible(notice->maximumWidth() + noticeRow->spacing() + state <= width());
    }
}
