#include "app/right_column.h"

#include <QAccessible>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/control_state.h"
#include "app/disabled_reason.h"
#include "app/series_panel.h"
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

QPushButton* iconButton(const QString& text, const QString& icon, const QColor& color) {
    auto* b = new QPushButton(lineIcon(icon, color, 24), text);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

}  // namespace

RightColumn::RightColumn(Workbench& bench, QWidget* parent) : QWidget(parent), bench(bench) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("card"));
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(15, 15, 15, 10);
    cardLayout->setSpacing(12);

    auto* headerRow = new QHBoxLayout;
    headerRow->setContentsMargins(4, 0, 4, 0);
    QLabel* eyebrow = styledLabel(QStringLiteral("В МИКРОСКОПЕ"), QStringLiteral("eyebrow"));
    headerRow->addWidget(eyebrow);
    headerRow->addStretch();
    statusLabel = new QLabel;
    statusLabel->setObjectName(QStringLiteral("status"));
    headerRow->addWidget(statusLabel);
    pageToggle = new QPushButton(QStringLiteral("К изображению"));
    pageToggle->setAccessibleName(QStringLiteral("Переключить подсказки подключения"));
    pageToggle->setCursor(Qt::PointingHandCursor);
    headerRow->addWidget(pageToggle);
    cardLayout->addLayout(headerRow);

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

    viewBar = new QWidget;
    auto* bar = new QHBoxLayout(viewBar);
    bar->setContentsMargins(0, 0, 0, 0);
    // Tight: at the smallest window every control of the bar must still fit side by side.
    bar->setSpacing(2);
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
    cameraButton =
        iconButton(QStringLiteral("Камера"), QStringLiteral("sliders"), QColor(Palette::iconInk));
    cameraButton->setObjectName(QStringLiteral("cameraControlsButton"));
    cameraButton->setCheckable(true);
    cameraButton->setFixedHeight(36);
    cameraButton->setStyleSheet(QStringLiteral("padding:6px 9px;font-size:12px;"));
    cameraButton->setAccessibleName(QStringLiteral("Яркость и другие настройки камеры"));
    cameraButton->setToolTip(QStringLiteral("Настроить изображение, не прерывая просмотр"));
    bar->addWidget(cameraButton);
    // An icon: the view bar has no room left for its text at the smallest window.
    QToolButton* stacking =
        toolButton(QStringLiteral("layers"), QStringLiteral("Резкость по глубине"));
    stacking->setObjectName(QStringLiteral("stackingButton"));
    stacking->setToolTip(QStringLiteral(
        "Резкость по глубине: серия снимков с разным фокусом, собранная в одно резкое фото"));
    connect(stacking, &QToolButton::clicked, this, &RightColumn::stackingRequested);
    bar->addWidget(stacking);
    QToolButton* rotate =
        toolButton(QStringLiteral("rotate"), QStringLiteral("Повернуть на 90 градусов"));
    bar->addWidget(rotate);
    QToolButton* fullScreen = toolButton(QStringLiteral("expand"), QStringLiteral("Полный экран"));
    bar->addWidget(fullScreen);
    cardLayout->addWidget(viewBar);
    viewControls = {zoomOut, zoomIn, fit, rotate, stacking};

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
    column->addWidget(card, 1);

    // Two rows where one is too narrow: the camera's own actions first, the windows beside them
    // under them, so that no button's text is cut at the smallest window.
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
    column->addLayout(actionRows);

    notice = styledLabel(QStringLiteral("Подключите микроскоп и начните исследовать."),
                         QStringLiteral("muted"));
    notice->setMinimumHeight(37);
    notice->setMaximumWidth(530);
    notice->setAccessibleName(QStringLiteral("Сообщение приложения"));
    // A label with an accessible name is read by that name alone; its text reaches a screen
    // reader as the description.
    notice->setAccessibleDescription(notice->text());
    column->addWidget(notice);
    focusHidden = {eyebrow, statusLabel, pageToggle, notice};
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
    for (QWidget* w : std::as_const(focusHidden))
        w->setVisible(!on);
    layout()->setSpacing(on ? 2 : 14);
    QLayout* card = findChild<QFrame*>(QStringLiteral("card"))->layout();
    card->setContentsMargins(on ? QMargins(2, 2, 2, 2) : QMargins(15, 15, 15, 10));
    card->setSpacing(on ? 2 : 12);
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
    fitActionRows();
}

void RightColumn::fitActionRows() {
    const int spacing = actionRows->spacing();
    int secondary = 0;
    for (QPushButton* b : {measureButton, calibrationButton, shareButton})
        secondary += b->sizeHint().width() + spacing;
    const int oneRow = photoButton->width() + recordButton->width() +
                       seriesPanel->minimumSizeHint().width() + 3 * spacing + secondary;
    const auto direction = width() >= oneRow ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (actionRows->direction() != direction)
        actionRows->setDirection(direction);
}
