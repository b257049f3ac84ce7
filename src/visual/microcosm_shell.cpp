/*
 * Paints the style's background first and the field over it.
 */
#include "visual/microcosm_shell.h"

#include <QPainter>
#include <QStyleOption>

#include "visual/microcosm.h"

MicrocosmShell::MicrocosmShell(QWidget* parent) : QWidget(parent) {}

void MicrocosmShell::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    // A QWidget subclass gets its style-sheet background only by asking the style for it.
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    Microcosm::field(painter, rect(), mapTo(window(), QPoint(0, 0)));
}
