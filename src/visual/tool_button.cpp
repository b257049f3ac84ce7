/*
 * Builds an icon-only button whose text goes to the tooltip and the accessible name; the caller
 * must place it under an owner.
 */
#include "visual/tool_button.h"

#include <QToolButton>

#include "visual/line_icon.h"

QToolButton* toolButton(const QString& icon, const QString& text) {
    auto* button = new QToolButton;
    button->setIcon(lineIcon(icon, QColor(0x43, 0x53, 0x66), 24));
    button->setIconSize(QSize(21, 21));
    button->setFixedSize(40, 40);
    button->setToolTip(text);
    button->setAccessibleName(text);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}
