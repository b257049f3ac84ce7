/*
 * Moves a borrowed widget from its layout into a black view that covers the window, and later
 * returns it to the same place. While content is set, an event filter follows the window's size
 * and the pointer's moves, and each move shows the bar and restarts its hide timer. A null content
 * means inactive, and then enter is the only way to start showing anything.
 */
#include "app/full_screen_view.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "visual/line_icon.h"
#include "visual/palette.h"
#include "visual/tool_button.h"

FullScreenView::FullScreenView(QWidget* window) : QWidget(window) {
    setObjectName(QStringLiteral("fullScreenView"));
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("QWidget#fullScreenView{background:black;}"));
    // Without tracking, move events would arrive only while a mouse button is held.
    setMouseTracking(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    hide();
    window->installEventFilter(this);

    // Kept out of the layout so that it floats over the content; placeBar positions it by hand.
    barWidget = new QWidget(this);
    barWidget->setObjectName(QStringLiteral("fullScreenBar"));
    barWidget->setAttribute(Qt::WA_StyledBackground, true);
    barWidget->setStyleSheet(Palette::styleSheet(
        QStringLiteral("QWidget#fullScreenBar{background:@white;border-radius:14px;}")));
    auto* row = new QHBoxLayout(barWidget);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(6);
    zoomOut = toolButton(QStringLiteral("minus"), QStringLiteral("Уменьшить изображение"));
    row->addWidget(zoomOut);
    zoomText = new QLabel;
    zoomText->setObjectName(QStringLiteral("body"));
    zoomText->setAlignment(Qt::AlignCenter);
    zoomText->setFixedWidth(55);
    row->addWidget(zoomText);
    zoomIn = toolButton(QStringLiteral("plus"), QStringLiteral("Увеличить изображение"));
    row->addWidget(zoomIn);
    photo = new QPushButton(lineIcon(QStringLiteral("camera"), QColor(Palette::iconInk), 24),
                            QStringLiteral("Сделать фото"));
    row->addWidget(photo);
    record = new QPushButton(lineIcon(QStringLiteral("video"), QColor(Palette::iconInk), 24),
                             QStringLiteral("Записать видео"));
    row->addWidget(record);
    exit = new QPushButton(QStringLiteral("Выйти из полного экрана"));
    row->addWidget(exit);
    for (QWidget* w : {static_cast<QWidget*>(zoomOut), static_cast<QWidget*>(zoomIn),
                       static_cast<QWidget*>(photo), static_cast<QWidget*>(record),
                       static_cast<QWidget*>(exit)}) {
        w->setCursor(Qt::PointingHandCursor);
        // Keys stay with the image: Space there takes a photo rather than pressing a bar button
        // the pointer happened to leave focused.
        w->setFocusPolicy(Qt::NoFocus);
    }
    barWidget->hide();

    // Each showBar starts the count again: moves at 0 and 2 seconds hide the bar at 5 seconds,
    // unless the pointer rests on it.
    hideTimer.setSingleShot(true);
    hideTimer.setInterval(barHideMs);
    connect(&hideTimer, &QTimer::timeout, this, &FullScreenView::hideBar);
}

void FullScreenView::enter(QWidget* lent) {
    // A second enter while something is lent is ignored, as is a widget without a parent layout,
    // because leave would have no place to return it to.
    if (content || !lent || !lent->parentWidget() || !lent->parentWidget()->layout())
        return;
    placeholder = new QWidget;
    // The layout hands back the item that held the content, and with it the duty to delete it.
    delete lent->parentWidget()->layout()->replaceWidget(lent, placeholder);
    content = lent;
    // Reparents the content to this view, so its old parent's layout had to be reached before
    // this.
    layout()->addWidget(content);
    // Moves over the content go to it or its children, so they are watched to bring up the bar.
    content->installEventFilter(this);
    for (QWidget* child : content->findChildren<QWidget*>())
        child->installEventFilter(this);
    setGeometry(parentWidget()->rect());
    show();
    raise();
    showBar();
}

void FullScreenView::leave() {
    if (!content)
        return;
    hideTimer.stop();
    barWidget->hide();
    content->removeEventFilter(this);
    for (QWidget* child : content->findChildren<QWidget*>())
        child->removeEventFilter(this);
    layout()->removeWidget(content);
    // The placeholder now sits in the original layout, so its parent leads back there.
    // replaceWidget also returns the content to that parent, and the old layout item is ours to
    // delete.
    delete placeholder->parentWidget()->layout()->replaceWidget(placeholder, content);
    delete placeholder;
    placeholder = nullptr;
    // From here isActive() is false, and showBar and the event filter do nothing of their own.
    content = nullptr;
    hide();
}

void FullScreenView::showBar() {
    if (!content)
        return;
    placeBar();
    barWidget->show();
    barWidget->raise();
    hideTimer.start();
}

void FullScreenView::hideBar() {
    // Kept while the pointer rests on it, so that it does not vanish under a hesitant click.
    if (barWidget->underMouse()) {
        hideTimer.start();
        return;
    }
    barWidget->hide();
}

void FullScreenView::placeBar() {
    barWidget->adjustSize();
    const QSize size = barWidget->sizeHint();
    // Centred, 24 pixels above the bottom edge: a 400x50 bar in a 1200x800 view goes to x = 400, y
    // = 726.
    barWidget->setGeometry((width() - size.width()) / 2, height() - size.height() - 24,
                           size.width(), size.height());
}

bool FullScreenView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize && content)
        setGeometry(parentWidget()->rect());
    else if (event->type() == QEvent::MouseMove && content)
        showBar();
    // The base class returns false, so watched events still reach their own widgets.
    return QWidget::eventFilter(watched, event);
}

void FullScreenView::mouseMoveEvent(QMouseEvent* event) {
    showBar();
    QWidget::mouseMoveEvent(event);
}

void FullScreenView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A hidden bar can wait, as showBar places it before showing it.
    if (barWidget->isVisible())
        placeBar();
}
