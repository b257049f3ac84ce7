/*
 * Builds the main window over a workbench that holds the program's state, and keeps the widgets in
 * step with it. The constructor makes the header, the sidebar, the right column, the hint and the
 * settings dialog, then connects them and renders once. After that a state change in the workbench
 * or a page change in the column leads to render(), which computes a single ControlState and hands
 * it to the parts. The focus layout goes through the settings: the toggle stores a value, and the
 * settings' signal brings it back to be applied. The first-run hint gives way to that layout and
 * waits for its end.
 */
#include "app/window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSvgRenderer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/app_version.h"
#include "app/control_state.h"
#include "app/full_screen_view.h"
#include "app/right_column.h"
#include "app/settings_dialog.h"
#include "app/sidebar.h"
#include "app/styled_label.h"
#include "app/window_style.h"
#include "capture/preview.h"
#include "help/manual_dialog.h"
#include "visual/brand_typography.h"
#include "visual/line_icon.h"
#include "visual/microcosm_shell.h"
#include "visual/palette.h"
#include "visual/tool_button.h"

namespace {

// Narrow: the image gets what the chrome leaves.
constexpr QMargins kMargins(12, 8, 12, 6);
// Used again by applyFocusLayout to restore the normal layout, so both places must share this
// value.
constexpr int kSpacing = 8;

// UTF-8 bytes, decoded in showAbout, which appends one more paragraph with its own blank line; no
// line break is needed at the end here.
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
    // A resource that does not load gives a null pixmap: the label stays empty, but the header is
    // still built.
    if (!renderer.isValid())
        return {};
    // In logical pixels. A 200x50 drawing in an 84x24 box becomes 84x21, as the width is the
    // tighter limit; at a ratio of 2 the pixmap then has 168x42 device pixels.
    const QSize size = renderer.defaultSize().scaled(box, Qt::KeepAspectRatio);
    QPixmap pixmap(size * ratio);
    // Set before the painter opens, so that it draws in logical coordinates. Without it an 84x21
    // picture would fill just the top left quarter of a 168x42 pixmap.
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap's contents are undefined, so it has to be cleared before an SVG with gaps is
    // drawn on it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return pixmap;
}

// The button has no parent yet: the caller must put it into a layout, which gives it one and with
// that an owner.
QPushButton* iconButton(const QString& text, const QString& icon, const QColor& color) {
    auto* b = new QPushButton(lineIcon(icon, color, 24), text);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

}  // namespace

// The order matters: connectParts needs the column and the settings dialog as senders, and render
// returns early until both exist.
Window::Window(Workbench& bench) : bench(bench) {
    setWindowTitle(QStringLiteral("Бравик Duz — Тесса %1").arg(QLatin1String(kAppVersion)));
    resize(1240, 830);
    setMinimumSize(980, 650);
    setWindowIcon(QIcon(QStringLiteral(":/assets/app-icon.png")));
    setStyleSheet(windowStyleSheet());

    auto* shell = new MicrocosmShell;
    shell->setObjectName(QStringLiteral("microcosmShell"));
    shell->setAttribute(Qt::WA_StyledBackground, true);
    setCentralWidget(shell);
    // Kept as a member because applyFocusLayout changes its margins and spacing later.
    root = new QVBoxLayout(shell);
    root->setContentsMargins(kMargins);
    root->setSpacing(kSpacing);
    buildHeader(root);
    auto* content = new QHBoxLayout;
    content->setSpacing(12);
    sidebar = new Sidebar(bench);
    content->addWidget(sidebar);
    rightColumn = new RightColumn(bench);
    // The stretch of 1 gives spare width to this column and so to the image; the sidebar, with
    // none, does not grow with the window.
    content->addWidget(rightColumn, 1);
    root->addLayout(content, 1);
    // After the column: the hint sits with its notice line, and Tab meets it there.
    buildHint();

    settingsDialog = new SettingsDialog(bench, dialogs, this);
    connectParts();
    // Said before the window was there (a camera the user may not open).
    if (!bench.lastNotice().isEmpty())
        notify(bench.lastNotice(), bench.lastNoticeIsError());
    // Changes of state from before connectParts had no listener here, so the first pass is made by
    // hand.
    render();
    // The lambda captures the window alone. A plain `bench` in it would name the constructor's
    // parameter, which is not captured, hence this->bench.
    connect(&bench.settings(), &Settings::changed, this, [this](const QString& key) {
        if (key == QLatin1String("focusLayout"))
            applyFocusLayout(this->bench.settings().focusLayout());
    });
    // The signal above reports later changes only, so the stored layout is applied by hand. A
    // stored false equals the initial `focused` and returns at once.
    applyFocusLayout(bench.settings().focusLayout());
}

// Stores the wanted value and touches no widget: the settings' changed signal calls
// applyFocusLayout, so a change made elsewhere takes the same path.
void Window::toggleFocusLayout() {
    bench.settings().setFocusLayout(!focused);
}

// Tighter margins as well: the chrome left must leave the image most of the window even at the
// smallest size.
void Window::applyFocusLayout(bool on) {
    if (on == focused)
        return;
    focused = on;
    for (QWidget* part : std::as_const(headerParts))
        part->setVisible(!on);
    sidebar->setVisible(!on);
    // isHidden() tells the hint's own flag, whatever the state of the window around it. A hint the
    // user has closed is hidden here, so hintWaiting stays false and leaving the layout does not
    // bring it back.
    if (on && !hint->isHidden()) {
        hint->hide();
        hintWaiting = true;
    } else if (!on && hintWaiting) {
        hint->show();
        hintWaiting = false;
    }
    // Going from 12+12 to 2+2 across and from 8+6 to 2+2 down wins 20 pixels of width and 10 of
    // height.
    root->setContentsMargins(on ? QMargins(2, 2, 2, 2) : kMargins);
    root->setSpacing(on ? 2 : kSpacing);
    rightColumn->setFocusLayout(on);
    // Needed when the request came from the view bar or the settings, where the action did not
    // flip itself. setChecked() emits toggled, not triggered, so this does not start another
    // toggle.
    focusAction->setChecked(on);
    updateOptionalPanels();
}

// Nothing to take down by hand: every handler of the window's widgets lives in the widget
// classes that own them, and the workbench outlives the window.
Window::~Window() = default;

// Adds the header as a bare layout, so its widgets become children of the shell and there is no
// single widget to hide. The loop at the end collects them into headerParts for applyFocusLayout.
void Window::buildHeader(QBoxLayout* into) {
    auto* header = new QHBoxLayout;
    header->setSpacing(12);

    auto* brand = new QWidget;
    // The logo's 128 and the spacing of 7 leave 33 of the 168 pixels for the lettering beside it.
    brand->setFixedSize(168, 42);
    brand->setStyleSheet(QStringLiteral("background:transparent;"));
    brand->setAccessibleName(QStringLiteral("Бравик Duz"));
    auto* brandRow = new QHBoxLayout(brand);
    brandRow->setContentsMargins(0, 0, 0, 0);
    brandRow->setSpacing(7);
    auto* maker = new QLabel;
    maker->setFixedSize(128, 36);
    maker->setAccessibleName(QStringLiteral("Бравик"));
    maker->setPixmap(svgPixmap(QStringLiteral(":/assets/bravik-official.svg"), QSize(128, 36),
                               devicePixelRatioF()));
    brandRow->addWidget(maker);
    auto* duz = new QLabel(QStringLiteral("Duz"));
    duz->setStyleSheet(
        Palette::styleSheet(QStringLiteral("font-size:18px;font-weight:600;color:@brandInk;")));
    brandRow->addWidget(duz);
    header->addWidget(brand);

    auto* divider = new QFrame;
    divider->setFixedSize(1, 26);
    divider->setStyleSheet(Palette::styleSheet(QStringLiteral("background:@headerDivider;")));
    header->addWidget(divider);

    auto* product = new QVBoxLayout;
    product->setSpacing(0);
    auto* lettering = new QLabel;
    lettering->setMinimumSize(150, 24);
    lettering->setAccessibleName(QStringLiteral("Тесса — логотип"));
    lettering->setPixmap(
        svgPixmap(QStringLiteral(":/assets/tessa-logo.svg"), QSize(84, 24), devicePixelRatioF()));
    product->addWidget(lettering);
    QLabel* tagline =
        styledLabel(QStringLiteral("Мир маленьких открытий"), QStringLiteral("brandTagline"));
    // styledLabel turned word wrap on; off again, so that the tagline stays on one line.
    tagline->setWordWrap(false);
    tagline->setMinimumWidth(190);
    tagline->setStyleSheet(
        QStringLiteral(
            "font-family:'%1';font-size:%2px;font-weight:400;color:%3;padding:0 6px 0 0;")
            .arg(BrandTypography::family())
            .arg(13)
            .arg(QLatin1String(Palette::brandTagline)));
    product->addWidget(tagline);
    header->addLayout(product);
    // Takes up the spare width and pushes the buttons that follow to the right edge.
    header->addStretch();

    QPushButton* photos = iconButton(QStringLiteral("Фото и видео"), QStringLiteral("folder"),
                                     QColor(Palette::iconInk));
    photos->setFixedHeight(40);
    photos->setAccessibleName(QStringLiteral("Мои фото"));
    connect(photos, &QPushButton::clicked, this, &Window::openPhotos);
    header->addWidget(photos);

    QToolButton* settingsTool = toolButton(QStringLiteral("settings"), QStringLiteral("Настройки"));
    // Read through `this` at the click: the dialog is built after the header, so the member is
    // still null while this connection is made.
    connect(settingsTool, &QToolButton::clicked, this, [this] { settingsDialog->present(); });
    header->addWidget(settingsTool);

    QPushButton* manualButton =
        iconButton(QStringLiteral("Инструкция"), QStringLiteral("help"), QColor(Palette::iconInk));
    manualButton->setFixedHeight(40);
    manualButton->setAccessibleName(QStringLiteral("Полная инструкция микроскопа"));
    // A direct connection would compile too, but would turn clicked's bool into the page number, 0
    // for a plain button. The lambda fixes page 1.
    connect(manualButton, &QPushButton::clicked, this, [this] { showManual(1); });
    header->addWidget(manualButton);

    QToolButton* helpTool = toolButton(QStringLiteral("help"), QStringLiteral("Помощь"));
    connect(helpTool, &QToolButton::clicked, this, &Window::showAbout);
    header->addWidget(helpTool);

    into->addLayout(header);
    // Hidden one by one for the focus layout: a container would change the header's parents.
    for (int i = 0; i < header->count(); ++i) {
        // Goes one level into nested layouts, and the stretch yields nothing: eight header items
        // give eight parts, six direct widgets and two from the product column. A widget added to
        // the header after this loop would stay visible in the focus layout.
        if (QWidget* part = header->itemAt(i)->widget())
            headerParts << part;
        else if (QLayout* inner = header->itemAt(i)->layout())
            for (int j = 0; j < inner->count(); ++j)
                if (QWidget* part = inner->itemAt(j)->widget())
                    headerParts << part;
    }
}

void Window::buildHint() {
    hint = new QFrame;
    hint->setObjectName(QStringLiteral("firstCameraHint"));
    // The object name keeps the border to this frame. A bare QFrame selector would match the label
    // inside as well, since QLabel is a QFrame.
    hint->setStyleSheet(Palette::styleSheet(QStringLiteral(
        "QFrame#firstCameraHint{background:@hintBackground;border:1px solid @hintBorder;"
        "border-radius:12px;}")));
    auto* row = new QHBoxLayout(hint);
    row->setContentsMargins(12, 3, 4, 3);
    row->setSpacing(8);
    QLabel* text =
        styledLabel(QStringLiteral("На компьютере может быть несколько камер. Проверьте, что "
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
    QToolButton* dismiss = toolButton(QStringLiteral("close"), QStringLiteral("Закрыть подсказку"));
    // toolButton is made for an icon; it is cleared so that the text sign stands alone.
    dismiss->setIcon(QIcon());
    dismiss->setText(QStringLiteral("×"));
    dismiss->setObjectName(QStringLiteral("dismissFirstCameraHint"));
    connect(dismiss, &QToolButton::clicked, this, [this] {
        // Nothing is stored here: showEvent marked the hint as shown when it first became due.
        hint->hide();
        updateOptionalPanels();
    });
    row->addWidget(dismiss);
    // Hidden explicitly before it is placed, so that showing the window does not show it too;
    // showEvent decides when it appears.
    hint->hide();
    // A notice rather than a row above the picture.
    rightColumn->placeWithNotice(hint);
}

void Window::connectParts() {
    // The page shown is one of render's inputs, so a change of page needs a pass even when the
    // workbench has not changed.
    connect(rightColumn, &RightColumn::pageShown, this, &Window::render);
    connect(rightColumn, &RightColumn::manualRequested, this, &Window::showManual);
    connect(rightColumn, &RightColumn::stackingRequested, this, &Window::showStacking);
    connect(rightColumn, &RightColumn::panoramaRequested, this, &Window::showPanorama);
    connect(rightColumn, &RightColumn::fullScreenRequested, this, &Window::toggleFullScreen);
    connect(rightColumn, &RightColumn::focusLayoutRequested, this, &Window::toggleFocusLayout);
    // On the image's own menu as well as on the view bar.
    focusAction = new QAction(QStringLiteral("Только изображение"), this);
    focusAction->setObjectName(QStringLiteral("focusLayoutAction"));
    focusAction->setCheckable(true);
    focusAction->setShortcut(QKeySequence(Qt::Key_F));
    // The menu shows the key; the window's own shortcut does the work.
    focusAction->setShortcutContext(Qt::WidgetShortcut);
    connect(focusAction, &QAction::triggered, this, &Window::toggleFocusLayout);
    // A menu of its own rather than the image's actions: an action on the image itself would
    // share the key with the window's shortcut while the image has the focus, and neither fire.
    Preview* image = rightColumn->livePreview();
    // Owned by the image. The focus action stays the window's own, as adding an existing action to
    // a menu does not hand it over.
    auto* imageMenu = new QMenu(image);
    imageMenu->addAction(focusAction);
    QAction* tiffAction = imageMenu->addAction(QStringLiteral("Сохранить TIFF с масштабом"));
    tiffAction->setObjectName(QStringLiteral("saveTiffAction"));
    connect(tiffAction, &QAction::triggered, this, &Window::saveScaledTiff);
    image->setContextMenuPolicy(Qt::CustomContextMenu);
    // The signal gives the position in the image's coordinates while popup() wants the screen's.
    // popup() also returns at once, without a nested event loop.
    connect(image, &QWidget::customContextMenuRequested, this,
            [image, imageMenu](const QPoint& at) { imageMenu->popup(image->mapToGlobal(at)); });
    connect(rightColumn, &RightColumn::measureRequested, this, &Window::showMeasurements);
    connect(rightColumn, &RightColumn::calibrationRequested, this, &Window::showCalibration);
    // Losing the image ends image-only full screen.
    connect(rightColumn, &RightColumn::imageLost, this, [this] {
        if (imageOnly())
            leaveFullScreen();
    });
    // The full screen view has its own zoom label. While there is no such view the text is dropped
    // here.
    connect(rightColumn, &RightColumn::zoomTextChanged, this, [this](const QString& text) {
        if (fullView)
            fullView->zoomLabel()->setText(text);
    });

    // Closing is put off to the event loop, so the workbench finishes emitting before the window's
    // close code runs. With the window as context, the call is dropped if the window is gone by
    // then.
    connect(&bench, &Workbench::closeWanted, this,
            [this] { QTimer::singleShot(0, this, &QWidget::close); });
    connect(&bench.search(), &ImageSearch::browserRequested, this, [this](const QUrl& url) {
        if (!dialogs.openUrl(url))
            notify(QStringLiteral("Не удалось открыть браузер. Проверьте браузер по умолчанию."),
                   true);
    });
    connect(&bench, &Workbench::stateChanged, this, &Window::render);
    connect(&bench, &Workbench::message, this, &Window::notify);
    connect(settingsDialog, &SettingsDialog::exportRequested, this, &Window::exportLog);
    createShortcuts();
}

// Takes the workbench's inputs, adds the page, which the column knows, and computes the state
// once. The parts get the same result, so they cannot disagree with each other within a pass.
void Window::render() {
    // Reachable while the window is still being built.
    if (!rightColumn || !settingsDialog)
        return;
    ControlState::Inputs in = bench.controlInputs();
    in.showingGuide = rightColumn->showingGuide();
    const ControlState s = ControlState::compute(in);
    sidebar->render(s);
    rightColumn->render(s, in);
    settingsDialog->setEngineEnabled(s.engineEnabled);
    settingsDialog->setCameraListsEnabled(s.cameraListsEnabled, s.cameraListsReason);
    syncFullScreenBar();
}

void Window::notify(const QString& text, bool error) {
    rightColumn->notify(text, error);
}

void Window::showManual(int page) {
    // Made on first use and kept, with the window as owner; later calls turn the page and bring
    // the same dialog to the front.
    if (!manual)
        manual = new ManualDialog(this);
    manual->goToPage(page);
    manual->show();
    manual->raise();
    manual->activateWindow();
}

void Window::showGuide() {
    rightColumn->showGuide();
}

void Window::showView() {
    rightColumn->showView();
}

void Window::updateOptionalPanels() {
    // The hint shares the notice line's row: it takes no height from the side column.
    sidebar->fitHeight(height());
}

void Window::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    updateOptionalPanels();
}

void Window::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // A window can be shown more than once, so the stored flag lets just the first showing bring
    // up the hint, across runs too.
    if (!bench.settings().cameraHintShown()) {
        // The constructor has already applied a stored focus layout. The hint is then due but
        // waits, and applyFocusLayout(false) shows it.
        if (focused)
            hintWaiting = true;
        else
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
