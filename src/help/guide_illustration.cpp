/*
 * Paints a rounded card over the whole widget, with an icon at fixed coordinates and a caption
 * below it; step 3 selects the "search" icon and any other value the "usb" one. The step is a
 * plain field, so a new value shows only at the next repaint.
 */
#include "help/guide_illustration.h"

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>

#include "visual/line_icon.h"
#include "visual/palette.h"

GuideIllustration::GuideIllustration(QWidget* parent) : QWidget(parent) {}

void GuideIllustration::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(Palette::guideIllustration));
    painter.drawRoundedRect(QRectF(rect()), 15, 15);

    const bool ready = step == 3;
    // Both corner points belong to the QRect, so the box is 115 - 48 + 1 = 68 pixels wide and
    // equally high, the size asked of the icon.
    lineIcon(ready ? QStringLiteral("search") : QStringLiteral("usb"),
             QColor(Palette::guideIllustrationInk), 68)
        .paint(&painter, QRect(QPoint(48, 39), QPoint(115, 106)), Qt::AlignCenter, QIcon::Normal);

    QFont font(QStringLiteral("Segoe UI"));
    font.setPointSize(9);
    painter.setFont(font);
    painter.setPen(QColor(Palette::guideIllustrationText));
    painter.drawText(
        QRect(QPoint(8, 120), QPoint(155, 153)), Qt::AlignCenter | Qt::TextWordWrap,
        ready ? QStringLiteral("Пора исследовать!") : QStringLiteral("USB → компьютер"));
}
