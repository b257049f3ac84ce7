#include "app/window.h"

#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QSvgRenderer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/app_version.h"
#include "app/control_state.h"
#include "app/label.h"
#include "app/series_panel.h"
#include "app/settings_dialog.h"
#include "app/window_style.h"
#include "camera_controls/camera_panel.h"
#include "capture/preview.h"
#include "help/connection_guide.h"
#include "help/manual_dialog.h"
#include "visual/brand_typography.h"
#include "visual/line_icon.h"
#include "visual/microcosm_panel.h"
#include "visual/microcosm_shell.h"
#include "visual/palette.h"
#include "visual/search_button.h"

namespace {

const char kAboutText[] =
    "Кабель: подключите микроскоп к ПК кабелем USB, включите его и выберите камеру в настройках. "
    "Для просмотра нажмите «К изображению».\n\n«Сделать фото» сохраняет PNG одним нажатием. Найти "
    "снимки можно в «Фото и видео». Поворот и масштаб меняют только просмотр.\n\n«Что я вижу в "
    "микроскоп?» доступно при подключении кабелем. Снимок отправляется в выбранный поисковик, "
    "результаты открываются в браузере. Нужен Интернет. Поиск показывает похожие изображения: "
    "сравните их со своим образцом.\n\n«Измерить» открывает стоп-кадр для расстояния и диаметра. "
    "«Калибровка» помогает настроить от 3 до 5 объективов с выбранными увеличениями по "
    "объект-микрометру. После замены микроскопа повторите её.\n\nКамера, папка фотографий, "
    "поисковик и диагностика — в настройках.";

// An SVG drawn at the size that fits `box`, aspect kept, sharp on high-density screens.
QPixmap svgPixmap(const QString& resource, const QSize& box, qreal ratio) {
    QSvgRenderer renderer(resource);
    if (!renderer.isValid())
        return {};
    const QSize size = renderer.defaultSize().scaled(box, Qt::KeepAspectRatio);
    QPixmap pixmap(size * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return pixmap;
}

QPushButton* iconButton(const QString& text, const QString& icon, const QColor& color) {
    auto* b = new QPushButton(lineIcon(icon, color, 24), text);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

}  // namespace

Window::Window(Workbench& bench) : bench(bench), tips(nullptr) {
    setWindowTitle(QStringLiteral("Бравик Duz — Тесса %1").arg(QLatin1String(kAppVersion)));
    resize(1240, 830);
    setMinimumSize(980, 650);
    setWindowIcon(QIcon(QStringLiteral(":/assets/app-icon.png")));
    setStyleSheet(windowStyleSheet());

    auto* shell = new MicrocosmShell;
    shell->setObjectName(QStringLiteral("microcosmShell"));
    shell->setAttribute(Qt::WA_StyledBackground, true);
    setCentralWidget(shell);
    auto* root = new QVBoxLayout(shell);
    root->setContentsMargins(24, 18, 24, 14);
    root->setSpacing(18);
    buildHeader(root);
    buildHint(root);
    auto* content = new QHBoxLayout;
    content->setSpacing(20);
    content->addWidget(buildSidebar());
    content->addWidget(buildRightColumn(), 1);
    root->addLayout(content, 1);

    settingsDialog = new SettingsDialog(bench, dialogs, this);
    connectParts();
    // Said before the window was there (a camera the user may not open).
    if (!bench.lastNotice().isEmpty())
        notify(bench.lastNotice(), bench.lastNoticeIsError());
    render();
}

Window::~Window() {
    cameraPanel->setDevice(QByteArray(), QString());
    // Still needed: the base class deletes the widgets only after the members are gone, and a
    // widget being deleted may still signal (a stacked page removed, the focus moving on) into a
    // handler of ours that uses those members or a sibling widget already deleted.
    const QList<QObject*> children = findChildren<QObject*>();
    for (QObject* child : children)
        disconnect(child, nullptr, this, nullptr);
}

void Window::buildHeader(QBoxLayout* into) {
    auto* header = new QHBoxLayout;
    header->setSpacing(16);

    auto* brand = new QWidget;
    brand->setFixedSize(202, 54);
    brand->setStyleSheet(QStringLiteral("background:transparent;"));
    brand->setAccessibleName(QStringLiteral("Бравик Duz"));
    auto* brandRow = new QHBoxLayout(brand);
    brandRow->setContentsMargins(0, 0, 0, 0);
    brandRow->setSpacing(7);
    auto* maker = new QLabel;
    maker->setFixedSize(156, 44);
    maker->setAccessibleName(QStringLiteral("Бравик"));
    maker->setPixmap(svgPixmap(QStringLiteral(":/assets/bravik-official.svg"), QSize(156, 44),
                               devicePixelRatioF()));
    brandRow->addWidget(maker);
    auto* duz = new QLabel(QStringLiteral("Duz"));
    duz->setStyleSheet(
        Palette::styleSheet(QStringLiteral("font-size:21px;font-weight:600;color:@brandInk;")));
    brandRow->addWidget(duz);
    header->addWidget(brand);

    auto* divider = new QFrame;
    divider->setFixedSize(1, 30);
    divider->setStyleSheet(Palette::styleSheet(QStringLiteral("background:@headerDivider;")));
    header->addWidget(divider);

    auto* product = new QVBoxLayout;
    product->setSpacing(0);
    auto* lettering = new QLabel;
    lettering->setMinimumSize(180, 38);
    lettering->setAccessibleName(QStringLiteral("Тесса — логотип"));
    lettering->setPixmap(
        svgPixmap(QStringLiteral(":/assets/tessa-logo.svg"), QSize(132, 38), devicePixelRatioF()));
    product->addWidget(lettering);
    QLabel* tagline =
        label(QStringLiteral("Мир маленьких открытий"), QStringLiteral("brandTagline"));
    tagline->setWordWrap(false);
    tagline->setMinimumWidth(262);
    tagline->setStyleSheet(
        QStringLiteral(
            "font-family:'%1';font-size:%2px;font-weight:400;color:%3;padding:2px 6px 4px 0;")
            .arg(BrandTypography::family())
            .arg(16)
            .arg(QLatin1String(Palette::brandTagline)));
    product->addWidget(tagline);
    header->addLayout(product);
    header->addStretch();

    QPushButton* photos = iconButton(QStringLiteral("Фото и видео"), QStringLiteral("folder"),
                                     QColor(Palette::iconInk));
    photos->setFixedHeight(42);
    photos->setAccessibleName(QStringLiteral("Мои фото"));
    connect(photos, &QPushButton::clicked, this, &Window::openPhotos);
    header->addWidget(photos);

    QToolButton* settingsTool = tool(QStringLiteral("settings"), QStringLiteral("Настройки"));
    connect(settingsTool, &QToolButton::clicked, this, [this] { settingsDialog->present(); });
    header->addWidget(settingsTool);

    QPushButton* manualButton =
        iconButton(QStringLiteral("Инструкция"), QStringLiteral("help"), QColor(Palette::iconInk));
    manualButton->setFixedHeight(42);
    manualButton->setAccessibleName(QStringLiteral("Полная инструкция микроскопа"));
    connect(manualButton, &QPushButton::clicked, this, [this] { showManual(1); });
    header->addWidget(manualButton);

    QToolButton* helpTool = tool(QStringLiteral("help"), QStringLiteral("Помощь"));
    connect(helpTool, &QToolButton::clicked, this, &Window::showAbout);
    header->addWidget(helpTool);

    into->addLayout(header);
}

void Window::buildHint(QBoxLayout* into) {
    hint = new QFrame;
    hint->setObjectName(QStringLiteral("firstCameraHint"));
    hint->setStyleSheet(Palette::styleSheet(QStringLiteral(
        "QFrame#firstCameraHint{background:@hintBackground;border:1px solid @hintBorder;"
        "border-radius:12px;}")));
    auto* row = new QHBoxLayout(hint);
    row->setContentsMargins(14, 9, 10, 9);
    row->setSpacing(12);
    QLabel* text = label(QStringLiteral("На компьютере может быть несколько камер. Проверьте, что "
                                        "выбрана камера микроскопа."),
                         QStringLiteral("body"));
    text->setAccessibleName(QStringLiteral("Подсказка первого запуска о выборе камеры"));
    row->addWidget(text, 1);
    auto* check = new QPushButton(QStringLiteral("Проверить камеру"));
    check->setObjectName(QStringLiteral("firstCameraSettings"));
    check->setAccessibleName(QStringLiteral("Открыть настройки выбора камеры"));
    check->setCursor(Qt::PointingHandCursor);
    connect(check, &QPushButton::clicked, this, &Window::showCameraSettings);
    row->addWidget(check);
    QToolButton* dismiss = tool(QStringLiteral("close"), QStringLiteral("Закрыть подсказку"));
    dismiss->setIcon(QIcon());
    dismiss->setText(QStringLiteral("×"));
    dismiss->setObjectName(QStringLiteral("dismissFirstCameraHint"));
    connect(dismiss, &QToolButton::clicked, this, [this] {
        hint->hide();
        updateOptionalPanels();
    });
    row->addWidget(dismiss);
    hint->hide();
    into->addWidget(hint);
}

QWidget* Window::buildSidebar() {
    sidebar = new QWidget;
    sidebar->setObjectName(QStringLiteral("sidebar"));
    sidebar->setStyleSheet(QStringLiteral("QWidget#sidebar{background:transparent;}"));
    sidebar->setFixedWidth(280);
    auto* column = new QVBoxLayout(sidebar);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    // Microscope card.
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("card"));
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(20, 20, 20, 20);
    cardLayout->setSpacing(13);
    cardLayout->addWidget(label(QStringLiteral("ВАШ МИКРОСКОП"), QStringLiteral("eyebrow")));
    auto* modeRow = new QHBoxLayout;
    modeRow->setSpacing(7);
    modeButton = new QToolButton;
    modeButton->setText(QStringLiteral("Кабель USB"));
    modeButton->setObjectName(QStringLiteral("modeButton"));
    modeButton->setIcon(lineIcon(QStringLiteral("usb"), QColor(Palette::iconInk), 24));
    modeButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    modeButton->setCheckable(true);
    modeButton->setChecked(true);
    modeButton->setMinimumHeight(42);
    modeButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    modeButton->setCursor(Qt::PointingHandCursor);
    modeButton->setAccessibleName(QStringLiteral("Подключение кабелем"));
    // Cable is the only way in: a click must not leave it looking unchosen.
    connect(modeButton, &QToolButton::toggled, modeButton,
            [this] { modeButton->setChecked(true); });
    modeRow->addWidget(modeButton, 1);
    cardLayout->addLayout(modeRow);
    cardHeading = new QLabel;
    cardHeading->setObjectName(QStringLiteral("heading"));
    cardHeading->setMinimumHeight(28);
    cardLayout->addWidget(cardHeading);
    cardBody = label(QString(), QStringLiteral("body"));
    // It may name a camera, whose name is the driver's text, never markup.
    cardBody->setTextFormat(Qt::PlainText);
    cardBody->setMinimumHeight(54);
    cardLayout->addWidget(cardBody);
    connectButton = new QPushButton(QStringLiteral("Начать просмотр"));
    connectButton->setObjectName(QStringLiteral("connectButton"));
    connectButton->setMinimumHeight(44);
    connectButton->setCursor(Qt::PointingHandCursor);
    cardLayout->addWidget(connectButton);
    column->addWidget(card);

    // Search card.
    searchCard = new QFrame;
    searchCard->setObjectName(QStringLiteral("searchCard"));
    auto* searchLayout = new QVBoxLayout(searchCard);
    searchLayout->setContentsMargins(20, 19, 20, 20);
    searchLayout->setSpacing(12);
    auto* searchRow = new QHBoxLayout;
    auto* emblem = new QLabel;
    emblem->setFixedSize(38, 38);
    emblem->setPixmap(
        lineIcon(QStringLiteral("search"), QColor(Palette::searchEmblem), 34).pixmap(34, 34));
    searchRow->addWidget(emblem);
    searchRow->addWidget(label(QStringLiteral("ПОИСК ПО СНИМКУ"), QStringLiteral("eyebrow")), 1);
    searchLayout->addLayout(searchRow);
    identify = new SearchButton(QStringLiteral("Что я вижу\nв микроскоп?"));
    identify->setObjectName(QStringLiteral("identify"));
    identify->setAccessibleName(QStringLiteral("Что я вижу в микроскоп?"));
    identify->setMinimumHeight(70);
    identify->setCursor(Qt::PointingHandCursor);
    searchLayout->addWidget(identify);
    searchHint = label(QString(), QStringLiteral("muted"));
    searchHint->setMinimumHeight(36);
    searchLayout->addWidget(searchHint);
    column->addWidget(searchCard);

    // Tip card.
    auto* tipPanel = new MicrocosmPanel;
    tipCard = tipPanel;
    tipPanel->setObjectName(QStringLiteral("tipCard"));
    auto* tipLayout = new QVBoxLayout(tipPanel);
    tipLayout->setContentsMargins(18, 15, 18, 16);
    tipLayout->setSpacing(8);
    auto* tipRow = new QHBoxLayout;
    tipRow->setContentsMargins(0, 0, 0, 0);
    tipRow->addWidget(label(QStringLiteral("ПОПРОБУЙТЕ СЕГОДНЯ"), QStringLiteral("eyebrow")), 1);
    auto* next = new QToolButton;
    next->setText(QStringLiteral("›"));
    next->setObjectName(QStringLiteral("nextHomeTip"));
    next->setFixedSize(24, 24);
    next->setStyleSheet(
        Palette::styleSheet(QStringLiteral("font-size:22px;color:@nextTip;padding:0;")));
    next->setToolTip(QStringLiteral("Ещё совет · автоматически каждые 2 минуты"));
    next->setAccessibleName(QStringLiteral("Ещё совет"));
    next->setCursor(Qt::PointingHandCursor);
    connect(next, &QToolButton::clicked, &tips, &HomeTips::next);
    tipRow->addWidget(next);
    tipLayout->addLayout(tipRow);
    tipLabel = label(tips.currentTip(), QStringLiteral("homeTipText"));
    tipLabel->setStyleSheet(Palette::styleSheet(QStringLiteral("font-size:13px;color:@body;")));
    tipLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    fitTipLabel();
    tipLayout->addWidget(tipLabel);
    column->addWidget(tipPanel);

    column->addStretch();
    footer = label(QStringLiteral("Большой мир становится ближе."), QStringLiteral("muted"));
    column->addWidget(footer);
    return sidebar;
}

// The tip label keeps the height of the tallest tip, so the sidebar does not jump when the tip
// changes.
void Window::fitTipLabel() {
    QFont font(QStringLiteral("Segoe UI"));
    font.setPixelSize(13);
    const QFontMetrics metrics(font);
    int tallest = 0;
    const QStringList all = tips.tipList();
    for (const QString& tip : all)
        tallest = std::max(
            tallest, metrics.boundingRect(QRect(0, 0, 244, 1000), Qt::TextWordWrap, tip).height());
    tipLabel->setFixedHeight(tallest + 2);
}

QWidget* Window::buildRightColumn() {
    auto* right = new QWidget;
    auto* column = new QVBoxLayout(right);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("card"));
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(15, 15, 15, 10);
    cardLayout->setSpacing(12);

    auto* headerRow = new QHBoxLayout;
    headerRow->setContentsMargins(4, 0, 4, 0);
    headerRow->addWidget(label(QStringLiteral("В МИКРОСКОПЕ"), QStringLiteral("eyebrow")));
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
    QToolButton* zoomOut = tool(QStringLiteral("minus"), QStringLiteral("Уменьшить изображение"));
    bar->addWidget(zoomOut);
    zoomLabel = label(QStringLiteral("100%"), QStringLiteral("body"));
    zoomLabel->setAlignment(Qt::AlignCenter);
    zoomLabel->setFixedWidth(46);
    bar->addWidget(zoomLabel);
    QToolButton* zoomIn = tool(QStringLiteral("plus"), QStringLiteral("Увеличить изображение"));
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
    QToolButton* stacking = tool(QStringLiteral("layers"), QStringLiteral("Резкость по глубине"));
    stacking->setObjectName(QStringLiteral("stackingButton"));
    stacking->setToolTip(QStringLiteral(
        "Резкость по глубине: серия снимков с разным фокусом, собранная в одно резкое фото"));
    connect(stacking, &QToolButton::clicked, this, &Window::showStacking);
    bar->addWidget(stacking);
    QToolButton* rotate =
        tool(QStringLiteral("rotate"), QStringLiteral("Повернуть на 90 градусов"));
    bar->addWidget(rotate);
    QToolButton* fullScreen = tool(QStringLiteral("expand"), QStringLiteral("Полный экран"));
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
    connect(fullScreen, &QToolButton::clicked, this, &Window::toggleFullScreen);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &Window::leaveFullScreen);
    column->addWidget(card, 1);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(10);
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
                                  [this] { return photoFolder(); });
    actions->addWidget(seriesPanel);
    actions->addStretch();
    measureButton = new QPushButton(QStringLiteral("Измерить"));
    measureButton->setObjectName(QStringLiteral("measureButton"));
    measureButton->setAccessibleName(QStringLiteral("Измерить расстояние или диаметр"));
    measureButton->setToolTip(QStringLiteral("Измерения на зафиксированном кадре"));
    calibrationButton = new QPushButton(QStringLiteral("Калибровка"));
    calibrationButton->setObjectName(QStringLiteral("calibrationButton"));
    calibrationButton->setAccessibleName(QStringLiteral("Мастер калибровки"));
    for (QPushButton* b : {measureButton, calibrationButton}) {
        b->setFixedHeight(36);
        b->setStyleSheet(QStringLiteral("font-size:12px;padding:7px 10px;"));
        b->setCursor(Qt::PointingHandCursor);
        actions->addWidget(b);
    }
    column->addLayout(actions);

    notice = label(QStringLiteral("Подключите микроскоп и начните исследовать."),
                   QStringLiteral("muted"));
    notice->setMinimumHeight(37);
    notice->setMaximumWidth(530);
    notice->setAccessibleName(QStringLiteral("Сообщение приложения"));
    // A label with an accessible name is read by that name alone; its text reaches a screen
    // reader as the description.
    notice->setAccessibleDescription(notice->text());
    column->addWidget(notice);
    return right;
}

void Window::connectParts() {
    connect(&tips, &HomeTips::changed, this,
            [this](const QString& text) { tipLabel->setText(text); });

    connect(cameraButton, &QPushButton::toggled, this,
            [this](bool on) { cameraPanel->setVisible(on); });
    connect(cameraPanel, &CameraPanel::dismissed, this, [this] {
        const QSignalBlocker block(cameraButton);
        cameraButton->setChecked(false);
    });

    connect(pageToggle, &QPushButton::clicked, this, [this] {
        if (showingGuide)
            showView();
        else
            showGuide();
    });
    connect(guide, &ConnectionGuide::manualRequested, this, &Window::showManual);
    connect(guide, &ConnectionGuide::viewRequested, this, &Window::showView);
    connect(guide, &ConnectionGuide::checkRequested, this, [this] { bench.checkConnection(); });

    connect(connectButton, &QPushButton::clicked, this, [this] { bench.toggleView(); });
    connect(photoButton, &QPushButton::clicked, this, [this] { bench.savePhoto(); });
    connect(recordButton, &QPushButton::clicked, this, [this] { bench.toggleRecording(); });
    connect(&bench, &Workbench::closeWanted, this,
            [this] { QTimer::singleShot(0, this, &QWidget::close); });

    connect(measureButton, &QPushButton::clicked, this, &Window::showMeasurements);
    connect(calibrationButton, &QPushButton::clicked, this, &Window::showCalibration);

    connect(identify, &QPushButton::clicked, this, [this] { bench.toggleSearch(); });
    connect(&bench.search(), &ImageSearch::browserRequested, this, [this](const QUrl& url) {
        if (!dialogs.openUrl(url))
            notify(QStringLiteral("Не удалось открыть браузер. Проверьте браузер по умолчанию."),
                   true);
    });

    Capture& capture = bench.capture();
    connect(&capture, &Capture::frame, this, [this, &capture](const QImage& image) {
        preview->setImage(image, image.isNull() ? QSize() : capture.frameSize());
        // The next frames are decoded at the size the view shows them now.
        capture.setScreenScale(preview->pixelShare());
    });
    connect(&capture, &Capture::liveChanged, this, [this, &capture](bool live) {
        if (live && capture.hasCurrentFrame())
            showView();
        else if (!live && !showingGuide)
            showGuide();
    });
    connect(cameraPanel, &CameraPanel::controlChanged, this,
            [this](quint32 id, int value, bool automatic) {
                bench.rememberCameraControl(id, value, automatic);
            });
    connect(cameraPanel, &CameraPanel::defaultsRestored, this,
            [this] { bench.forgetCameraControls(); });

    connect(&bench, &Workbench::stateChanged, this, &Window::render);
    connect(&bench, &Workbench::message, this, &Window::notify);
    connect(&bench, &Workbench::connectionProblem, this, &Window::connectionProblem);
    connect(settingsDialog, &SettingsDialog::exportRequested, this, &Window::exportLog);
    connectView();
}

void Window::connectionProblem(const QString& text) {
    guide->setProblem(text);
    guide->setStep(2);
    showGuide();
}

void Window::render() {
    // Reachable while the window is still being built.
    if (!statusLabel || !settingsDialog)
        return;
    ControlState::Inputs in = bench.controlInputs();
    in.showingGuide = showingGuide;
    const ControlState s = ControlState::compute(in);

    cameraButton->setEnabled(s.cameraButtonEnabled);
    cameraPanel->setDevice(s.panelLive ? bench.currentCameraId() : QByteArray(),
                           bench.currentCameraName());
    guide->setConnectionState(in.running, in.fresh);

    pageToggle->setText(s.toggleText);
    pageToggle->setEnabled(s.toggleEnabled);
    viewBar->setVisible(s.viewBarVisible);
    modeButton->setChecked(true);
    searchCard->setVisible(true);

    identify->setEnabled(s.identifyEnabled);
    identify->setText(s.identifyText);
    identify->setToolTip(s.identifyTip);
    settingsDialog->setEngineEnabled(s.engineEnabled);
    searchHint->setText(s.searchHint);

    settingsDialog->setCameraListsEnabled(s.cameraListsEnabled);

    connectButton->setEnabled(s.connectEnabled);
    connectButton->setText(s.connectText);
    if (connectIconName != s.connectIcon) {
        connectIconName = s.connectIcon;
        connectButton->setIcon(lineIcon(s.connectIcon, QColor(Palette::body), 24));
    }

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

    preview->setWaiting(s.previewWaiting);

    statusLabel->setText(s.status);
    cardHeading->setText(s.heading);
    cardBody->setText(s.body);
}

void Window::notify(const QString& text, bool error) {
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

void Window::showManual(int page) {
    if (!manual)
        manual = new ManualDialog(this);
    manual->goToPage(page);
    manual->show();
    manual->raise();
    manual->activateWindow();
}

void Window::showGuide() {
    cameraButton->setChecked(false);
    showingGuide = true;
    pages->setCurrentWidget(guide);
    render();
}

void Window::showView() {
    if (!bench.capture().hasCurrentFrame())
        return;
    showingGuide = false;
    pages->setCurrentWidget(preview);
    render();
}

void Window::updateOptionalPanels() {
    int h = height();
    if (hint && !hint->isHidden())
        h -= hint->sizeHint().height() + 18;
    tipCard->setVisible(h > 799);
    footer->setVisible(h > 739);
}

void Window::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    updateOptionalPanels();
}

void Window::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!bench.settings().cameraHintShown()) {
        hint->show();
        bench.settings().setCameraHintShown();
    }
    updateOptionalPanels();
}

void Window::showAbout() {
    dialogs.about(
        this, QStringLiteral("Рады маленьким открытиям"),
        QStringLiteral("Бравик Duz — Тесса %1").arg(QLatin1String(kAppVersion)),
        QString::fromUtf8(kAboutText) +
            QStringLiteral("\n\nБравик Duz — программа для юных и взрослых исследователей "
                           "микромира."));
}
