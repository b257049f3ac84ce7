#include "app/sidebar.h"

#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/control_state.h"
#include "app/disabled_reason.h"
#include "app/styled_label.h"
#include "app/workbench.h"
#include "visual/line_icon.h"
#include "visual/microcosm_panel.h"
#include "visual/palette.h"
#include "visual/search_button.h"

Sidebar::Sidebar(Workbench& bench, QWidget* parent) : QWidget(parent), bench(bench), tips(nullptr) {
    setObjectName(QStringLiteral("sidebar"));
    setStyleSheet(QStringLiteral("QWidget#sidebar{background:transparent;}"));
    setFixedWidth(280);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    // Microscope card.
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("card"));
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(20, 20, 20, 20);
    cardLayout->setSpacing(13);
    cardLayout->addWidget(styledLabel(QStringLiteral("ВАШ МИКРОСКОП"), QStringLiteral("eyebrow")));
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
    // The sidebar is narrow at the smallest window: a long heading takes a second line.
    cardHeading->setWordWrap(true);
    cardLayout->addWidget(cardHeading);
    cardBody = styledLabel(QString(), QStringLiteral("body"));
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
    setDecorative(emblem);
    searchRow->addWidget(emblem);
    searchRow->addWidget(styledLabel(QStringLiteral("ПОИСК ПО СНИМКУ"), QStringLiteral("eyebrow")),
                         1);
    searchLayout->addLayout(searchRow);
    identify = new SearchButton(QStringLiteral("Что я вижу\nв микроскоп?"));
    identify->setObjectName(QStringLiteral("identify"));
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
    tipLabel = styledLabel(tips.currentTip(), QStringLiteral("homeTipText"));
    tipLabel->setStyleSheet(Palette::styleSheet(QStringLiteral("font-size:13px;color:@body;")));
    tipLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    fitTipLabel();
    tipLayout->addWidget(tipLabel);
    column->addWidget(tipPanel);

    column->addStretch();
    footer = styledLabel(QStringLiteral("Большой мир становится ближе."), QStringLiteral("muted"));
    column->addWidget(footer);

    connect(&tips, &HomeTips::changed, this,
            [this](const QString& text) { tipLabel->setText(text); });
    connect(connectButton, &QPushButton::clicked, this, [this] { this->bench.toggleView(); });
    connect(identify, &QPushButton::clicked, this, [this] { this->bench.toggleSearch(); });
}

// The tip label keeps the height of the tallest tip, so the sidebar does not jump when the tip
// changes.
void Sidebar::fitTipLabel() {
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
    if (connectIconName != s.connectIcon) {
        connectIconName = s.connectIcon;
        connectButton->setIcon(lineIcon(s.connectIcon, QColor(Palette::body), 24));
    }
    cardHeading->setText(s.heading);
    cardBody->setText(s.body);
}

void Sidebar::fitHeight(int height) {
    tipCard->setVisible(height > 799);
    footer->setVisible(height > 739);
}
