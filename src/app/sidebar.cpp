/*
 * Builds the window's left column in two forms, a full column of cards and a narrow rail of icons,
 * and shows one at a time. The constructor creates both in one layout. render writes each state
 * into both, hidden or not, so switching forms needs no new state. The widening and narrowing
 * buttons only store the sidebarExpanded setting; its changed signal then leads to applyExpanded,
 * which swaps the forms. The view and search buttons call the workbench and leave their own look
 * to the next render. fitHeight drops the tip card and the footer in low windows.
 */
#include "app/sidebar.h"

#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/control_state.h"
#include "app/disabled_reason.h"
#include "app/spoken_state.h"
#include "app/styled_label.h"
#include "app/workbench.h"
#include "visual/line_icon.h"
#include "visual/microcosm_panel.h"
#include "visual/palette.h"
#include "visual/search_button.h"

namespace {

// Other sizes here follow from these widths: the tip text has 280 - 2 * 18 = 244 pixels, and the
// rail's buttons have 56 - 2 * 6 = 44. Change them together.
constexpr int kFullWidth = 280;
constexpr int kRailWidth = 56;

const char kExpandText[] = "Развернуть панель «Ваш микроскоп»";
const char kCollapseText[] = "Свернуть панель «Ваш микроскоп»";

// The state as a dot: green while the picture is live, red while something is off, grey while
// waiting for a camera or for the first picture.
QIcon stateIcon(const QString& tone) {
    // A tone other than "live" or "problem" falls through to grey.
    const QColor colour(tone == QLatin1String("live")      ? Palette::searchEmblem
                        : tone == QLatin1String("problem") ? Palette::noticeError
                                                           : Palette::statusText);
    return drawnIcon([&](QPainter& painter) {
        painter.setPen(QPen(colour, 2));
        // Waiting is a hollow ring and a problem carries an exclamation mark, so the three states
        // differ in shape as well as in colour.
        painter.setBrush(tone == QLatin1String("wait") ? QBrush(Qt::NoBrush) : QBrush(colour));
        painter.drawEllipse(QRectF(5, 5, 14, 14));
        if (tone == QLatin1String("problem")) {
            painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(QPointF(12, 8.5), QPointF(12, 12.5));
            painter.drawPoint(QPointF(12, 15.5));
        }
    });
}

// The button has no parent until a layout takes it. An icon-only button shows no words, so the
// same text serves as tooltip and spoken name; callers pass an empty one where render supplies it
// later.
QToolButton* railButton(const QString& objectName, const QIcon& icon, const QString& text) {
    auto* b = new QToolButton;
    b->setObjectName(objectName);
    b->setIcon(icon);
    b->setIconSize(QSize(24, 24));
    b->setFixedSize(44, 44);
    b->setToolTip(text);
    b->setAccessibleName(text);
    b->setFocusPolicy(Qt::StrongFocus);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

}  // namespace

// The parameter hides the member of the same name, so the lambdas in this constructor write
// this->bench to reach the member, which outlives the call. tips is a member held by value and
// gets no Qt parent, so it is destroyed exactly once, with the sidebar.
Sidebar::Sidebar(Workbench& bench, QWidget* parent) : QWidget(parent), bench(bench), tips(nullptr) {
    setObjectName(QStringLiteral("sidebar"));
    // The selector names this one widget, so the transparent background does not spread to the
    // cards inside it.
    setStyleSheet(QStringLiteral("QWidget#sidebar{background:transparent;}"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    full = new QWidget;
    outer->addWidget(full);
    auto* column = new QVBoxLayout(full);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    // Microscope card.
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("card"));
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(20, 20, 20, 20);
    cardLayout->setSpacing(13);
    auto* eyebrowRow = new QHBoxLayout;
    eyebrowRow->setContentsMargins(0, 0, 0, 0);
    eyebrowRow->addWidget(styledLabel(QStringLiteral("ВАШ МИКРОСКОП"), QStringLiteral("eyebrow")),
                          1);
    auto* collapse = railButton(QStringLiteral("sidebarCollapse"),
                                lineIcon(QStringLiteral("panel"), QColor(Palette::iconInk), 24),
                                QString::fromUtf8(kCollapseText));
    // Overrides railButton's 44 pixel square, which is meant for the rail, with a size that fits
    // the eyebrow row.
    collapse->setFixedSize(30, 30);
    collapse->setIconSize(QSize(20, 20));
    connect(collapse, &QToolButton::clicked, this,
            [this] { this->bench.settings().setSidebarExpanded(false); });
    eyebrowRow->addWidget(collapse);
    cardLayout->addLayout(eyebrowRow);
    auto* modeRow = new QHBoxLayout;
    modeRow->setSpacing(7);
    modeButton = new QToolButton;
    modeButton->setText(QStringLiteral("Кабель USB"));
    modeButton->setObjectName(QStringLiteral("modeButton"));
    modeButton->setIcon(lineIcon(QStringLiteral("usb"), QColor(Palette::iconInk), 24));
    modeButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    modeButton->setCheckable(true);
    // Checked before toggled is connected, so the handler below does not run for it. Later a click
    // that unchecks the button makes the handler check it again; the nested toggled(true) then
    // calls setChecked on a checked button, which emits nothing, and the recursion ends.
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
    // The sidebar is narrow at the smallest window: a long heading takes a second line.
    cardHeading->setWordWrap(true);
    cardLayout->addWidget(cardHeading);
    cardBody = styledLabel(QString(), QStringLiteral("body"));
    // It may name a camera, whose name is the driver's text, never markup.
    cardBody->setTextFormat(Qt::PlainText);
    // Reserves the height for a short or empty body too, so the button below moves less when the
    // text changes.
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
    setDecorative(emblem);
    searchRow->addWidget(emblem);
    searchRow->addWidget(styledLabel(QStringLiteral("ПОИСК ПО СНИМКУ"), QStringLiteral("eyebrow")),
                         1);
    searchLayout->addLayout(searchRow);
    identify = new SearchButton(QStringLiteral("Что я вижу\nв микроскоп?"));
    identify->setObjectName(QStringLiteral("identify"));
    // The face breaks the question over two lines; the spoken name has it without the line break.
    identify->setAccessibleName(QStringLiteral("Что я вижу в микроскоп?"));
    identify->setMinimumHeight(70);
    identify->setCursor(Qt::PointingHandCursor);
    searchLayout->addWidget(identify);
    searchHint = styledLabel(QString(), QStringLiteral("muted"));
    searchHint->setMinimumHeight(36);
    searchLayout->addWidget(searchHint);
    column->addWidget(searchCard);

    // Tip card.
    auto* tipPanel = new MicrocosmPanel;
    // Kept as a plain QWidget pointer, because fitHeight only shows or hides it.
    tipCard = tipPanel;
    tipPanel->setObjectName(QStringLiteral("tipCard"));
    auto* tipLayout = new QVBoxLayout(tipPanel);
    tipLayout->setContentsMargins(18, 15, 18, 16);
    tipLayout->setSpacing(8);
    auto* tipRow = new QHBoxLayout;
    tipRow->setContentsMargins(0, 0, 0, 0);
    tipRow->addWidget(styledLabel(QStringLiteral("ПОПРОБУЙТЕ СЕГОДНЯ"), QStringLiteral("eyebrow")),
                      1);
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
    // The first tip is fetched here; later ones arrive through the changed signal connected below.
    tipLabel = styledLabel(tips.currentTip(), QStringLiteral("homeTipText"));
    tipLabel->setStyleSheet(Palette::styleSheet(QStringLiteral("font-size:13px;color:@body;")));
    tipLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    fitTipLabel();
    tipLayout->addWidget(tipLabel);
    column->addWidget(tipPanel);

    // Takes the spare height, so the cards stay at the top and the footer at the bottom.
    column->addStretch();
    footer = styledLabel(QStringLiteral("Большой мир становится ближе."), QStringLiteral("muted"));
    column->addWidget(footer);

    connect(&tips, &HomeTips::changed, this,
            [this](const QString& text) { tipLabel->setText(text); });
    connect(connectButton, &QPushButton::clicked, this, [this] { this->bench.toggleView(); });
    connect(identify, &QPushButton::clicked, this, [this] { this->bench.toggleSearch(); });

    // The rail must exist before applyExpanded runs, since that shows or hides it. Adding it to
    // the layout also gives it the sidebar as parent; a widget shown without a parent would open
    // as a window of its own.
    buildRail();
    outer->addWidget(rail);
    connect(&bench.settings(), &Settings::changed, this, [this](const QString& key) {
        if (key == QLatin1String("sidebarExpanded"))
            applyExpanded(this->bench.settings().sidebarExpanded());
    });
    // Applied from the other state, so that one of the two is hidden whichever it is.
    expanded = !bench.settings().sidebarExpanded();
    // With true stored, expanded was just set to false, so applyExpanded(true) gets past its
    // equality check, hides the rail and sets the width to 280. Called with the value expanded
    // already had, it would return at once and leave both forms in place. lastHeight is still 0
    // here, so the tip card and footer stay hidden until fitHeight brings a real height.
    applyExpanded(!expanded);
}

void Sidebar::buildRail() {
    rail = new QWidget;
    rail->setObjectName(QStringLiteral("sidebarRail"));
    auto* column = new QVBoxLayout(rail);
    column->setContentsMargins(6, 0, 6, 0);
    column->setSpacing(8);
    railExpand = railButton(QStringLiteral("sidebarExpand"),
                            lineIcon(QStringLiteral("panel"), QColor(Palette::iconInk), 24),
                            QString::fromUtf8(kExpandText));
    connect(railExpand, &QToolButton::clicked, this,
            [this] { bench.settings().setSidebarExpanded(true); });
    // The icon is a placeholder: railStateTone is still empty, so the first render draws the real
    // tone, and it fills in the tooltip and the name as well.
    railState =
        railButton(QStringLiteral("railState"), stateIcon(QStringLiteral("wait")), QString());
    // The whole card is a click away.
    connect(railState, &QToolButton::clicked, this,
            [this] { bench.settings().setSidebarExpanded(true); });
    // Gets its icon from render, when the icon name first differs from the empty connectIconName.
    railConnect = railButton(QStringLiteral("railConnect"), QIcon(), QString());
    connect(railConnect, &QToolButton::clicked, this, [this] { bench.toggleView(); });
    railSearch = railButton(QStringLiteral("railSearch"),
                            lineIcon(QStringLiteral("search"), QColor(Palette::searchEmblem), 24),
                            QStringLiteral("Что я вижу в микроскоп?"));
    connect(railSearch, &QToolButton::clicked, this, [this] { bench.toggleSearch(); });
    for (QToolButton* b : {railExpand, railState, railConnect, railSearch})
        column->addWidget(b, 0, Qt::AlignHCenter);
    column->addStretch();
}

QList<QAbstractButton*> Sidebar::railButtons() const {
    // Keep this order equal to the one in which buildRail adds the buttons, since callers are
    // promised top to bottom.
    return {railExpand, railState, railConnect, railSearch};
}

// Reached from the constructor and from the settings signal. A call with the current value changes
// nothing and leaves the focus alone.
void Sidebar::applyExpanded(bool on) {
    if (on == expanded)
        return;
    // The keyboard stays on the same control where the control moves.
    QWidget* focused = focusWidget();
    // Noted before either form is hidden, because hiding the widget that has the focus makes Qt
    // move the focus elsewhere.
    const bool hadFocus = focused && isAncestorOf(focused);
    expanded = on;
    full->setVisible(on);
    rail->setVisible(!on);
    setFixedWidth(on ? kFullWidth : kRailWidth);
    // Applies the height last given to fitHeight to the cards that are coming back into view.
    if (on)
        fitHeight(lastHeight);
    // The focus goes to the button that undoes the switch: the narrowing button after widening,
    // the widening button after narrowing. The first is found by its object name, so that name
    // must stay the same as in the constructor.
    if (hadFocus)
        (on ? static_cast<QWidget*>(findChild<QToolButton*>(QStringLiteral("sidebarCollapse")))
            : static_cast<QWidget*>(railExpand))
            ->setFocus(Qt::OtherFocusReason);
}

// The tip label keeps the height of the tallest tip, so the sidebar does not jump when the tip
// changes.
void Sidebar::fitTipLabel() {
    // The label is measured with a font of its own, so the 13 pixels must match the label's style
    // sheet, and 244 must match the text width inside the card. The 1000 only gives the wrapped
    // text room to grow. If the tallest tip measures 48, the label is fixed at 50.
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

void Sidebar::render(const ControlState& s) {
    modeButton->setChecked(true);
    searchCard->setVisible(true);
    identify->setEnabled(s.identifyEnabled);
    identify->setText(s.identifyText);
    identify->setToolTip(s.identifyTip);
    showDisabledReason(identify, s.unavailableReason);
    searchHint->setText(s.searchHint);
    connectButton->setEnabled(s.connectEnabled);
    connectButton->setText(s.connectText);
    showDisabledReason(connectButton, s.connectReason);
    // Icons are redrawn only when the name changes. Both buttons share the one remembered name, so
    // they must be updated together, each in its own ink.
    if (connectIconName != s.connectIcon) {
        connectIconName = s.connectIcon;
        connectButton->setIcon(lineIcon(s.connectIcon, QColor(Palette::body), 24));
        railConnect->setIcon(lineIcon(s.connectIcon, QColor(Palette::iconInk), 24));
    }
    cardHeading->setText(s.heading);
    cardBody->setText(s.body);

    // A problem wins even if the status starts with the filled circle; that circle means live only
    // when there is no problem, and everything else is waiting.
    const QString tone = s.problem                            ? QStringLiteral("problem")
                         : s.status.startsWith(QChar(0x25CF)) ? QStringLiteral("live")
                                                              : QStringLiteral("wait");
    if (tone != railStateTone) {
        railStateTone = tone;
        railState->setIcon(stateIcon(tone));
    }
    // With no body the heading stands alone, so the tooltip does not end in an empty line.
    const QString state = s.body.isEmpty() ? s.heading : s.heading + QLatin1Char('\n') + s.body;
    railState->setToolTip(state);
    // Rendered on every state change: names only when they differ (each is an event).
    SpokenState::setName(railState, QStringLiteral("Ваш микроскоп: %1").arg(s.heading));
    // While the rail is hidden, SpokenState keeps the name and description aside and applies the
    // latest ones when the button is shown.
    SpokenState::setDescription(railState, s.body);
    railConnect->setEnabled(s.connectEnabled);
    SpokenState::setName(railConnect, s.connectText);
    railConnect->setToolTip(s.connectText);
    showDisabledReason(railConnect, s.connectReason);
    railSearch->setEnabled(s.identifyEnabled);
    // The rail button has no caption, so an empty tip falls back to the question and does not
    // leave the icon unexplained.
    railSearch->setToolTip(s.identifyTip.isEmpty() ? QStringLiteral("Что я вижу в микроскоп?")
                                                   : s.identifyTip);
    showDisabledReason(railSearch, s.unavailableReason);
}

// From 800 up both extras show, from 740 to 799 only the footer, below 740 neither: a height of
// 768 keeps the footer and drops the tip card. The height is stored for applyExpanded.
void Sidebar::fitHeight(int height) {
    lastHeight = height;
    tipCard->setVisible(height > 799);
    footer->setVisible(height > 739);
}
