/*
 * Paints a push button entirely by hand, with a light band driven by a timer, and hides marked
 * pictures from assistive technology. Show, enable and window activation events lead to one
 * decision about whether the timer runs, while hiding stops it directly. Each tick moves the
 * shared phase and requests a repaint, which turns the phase into a height. Separately, marking a
 * picture sets a property that an accessibility factory checks whenever Qt needs an interface for
 * a widget.
 */
#include "visual/search_button.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "visual/line_icon.h"

namespace {

const char* const kDecorative = "decorativePicture";

// Shown on screen, invisible to assistive technology: a reader skips it while walking the tree.
class DecorativeAccessible : public QAccessibleWidget {
public:
    explicit DecorativeAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Graphic) {}
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.invisible = true;
        s.focusable = false;
        return s;
    }
    QString text(QAccessible::Text) const override { return QString(); }
};

// Returning null for an unmarked object leaves it to Qt's other factories, so ordinary widgets
// keep their usual interface.
QAccessibleInterface* decorativeAccessible(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget && widget->property(kDecorative).toBool())
        return new DecorativeAccessible(widget);
    return nullptr;
}

}  // namespace

void setDecorative(QWidget* picture) {
    // The static initialiser runs once, so marking several pictures installs the factory a single
    // time.
    static const bool installed = (QAccessible::installFactory(decorativeAccessible), true);
    Q_UNUSED(installed);
    // Must precede the query below, which may itself create the interface through the factory.
    picture->setProperty(kDecorative, true);
    // An interface made before the mark would stay cached with the picture's ordinary role.
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(picture))
        if (!dynamic_cast<DecorativeAccessible*>(made))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

SearchButton::SearchButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setMinimumHeight(70);
    // Makes Qt repaint when the pointer enters or leaves, which the hover colour in paintEvent()
    // relies on.
    setAttribute(Qt::WA_Hover);
    timer.setInterval(45);
    connect(&timer, &QTimer::timeout, this, &SearchButton::advance);
}

void SearchButton::advance() {
    // From -0.25 to 1.25 takes about 125 ticks of 45 ms, some 5.6 seconds a sweep. At height 70
    // the ends put the band's centre at -17.5 and 87.5, beyond its 10-pixel reach, so the jump
    // back is unseen.
    phase += 0.012;
    if (phase > 1.25)
        phase = -0.25;
    update();
}

void SearchButton::updateAnimation() {
    // Nobody looks at a sweep behind another window, yet it would repaint twenty times a second.
    if (shown && isVisible() && isEnabled() && isActiveWindow())
        timer.start();
    else
        timer.stop();
    update();
}

void SearchButton::showEvent(QShowEvent* event) {
    QPushButton::showEvent(event);
    // Set before updateAnimation(), which reads it and would otherwise leave the timer stopped.
    shown = true;
    updateAnimation();
}

void SearchButton::hideEvent(QHideEvent* event) {
    QPushButton::hideEvent(event);
    shown = false;
    timer.stop();
}

void SearchButton::changeEvent(QEvent* event) {
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        updateAnimation();
}

bool SearchButton::event(QEvent* event) {
    const bool handled = QPushButton::event(event);
    // Only the window itself gets ActivationChange; its visible children get these two.
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate)
        updateAnimation();
    return handled;
}

void SearchButton::paintEvent(QPaintEvent*) {
    const int w = width();
    const int h = height();
    const bool enabled = isEnabled();

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 12, 12);
    // Rounds the corners for everything painted after it, the moving band included.
    p.setClipPath(clip);

    QColor face(0x23, 0x5e, 0x58);
    if (!enabled)
        face = QColor(0xd5, 0xe4, 0xdf);
    else if (underMouse())
        face = QColor(0x1b, 0x71, 0x62);
    p.fillRect(rect(), face);

    p.setPen(enabled ? QColor(Qt::white) : QColor(0x79, 0x97, 0x8d));
    QFont font(QStringLiteral("Segoe UI"));
    font.setPointSize(11);
    font.setWeight(QFont::DemiBold);
    p.setFont(font);
    // The right edge stops one pixel short of the icon, which starts at w - 48, so wrapped text
    // cannot run under it.
    p.drawText(QRectF(QPointF(16, 12), QPointF(w - 49, h - 13)),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text());

    const QColor iconColor = enabled ? QColor(0xb3, 0xe3, 0xd2) : QColor(0x9a, 0xb3, 0xaa);
    lineIcon(QStringLiteral("search"), iconColor, 29)
        .paint(&p, QRect(w - 48, h / 2 - 15, 29, 29), Qt::AlignCenter);

    if (enabled) {
        // With height 70 and phase 0.5 the line lies at 35 and the glow spans 25 to 45. A stopped
        // timer leaves the band drawn where it was.
        const double y = h * phase;
        QLinearGradient band(QPointF(0, y - 10), QPointF(0, y + 10));
        band.setColorAt(0, QColor(110, 222, 214, 0));
        band.setColorAt(0.5, QColor(110, 222, 214, 35));
        band.setColorAt(1, QColor(110, 222, 214, 0));
        p.fillRect(QRectF(0, y - 10, w, 20), band);
        p.setPen(QPen(QColor(154, 243, 232, 85), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        p.drawLine(QPointF(8, y), QPointF(w - 8, y));
    }

    if (hasFocus()) {
        p.setPen(QPen(QColor(0x92, 0xb6, 0xa9), 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(4, 4, w - 8, h - 8), 9, 9);
    }
}
