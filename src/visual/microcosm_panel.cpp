/*
 * Paints the frame first, then tiles the field over it, clipped to corners of radius 16 and
 * anchored to the top-level window.
 */
#include "visual/microcosm_panel.h"

#include <QPainter>
#include <QPainterPath>

#include "visual/microcosm.h"

MicrocosmPanel::MicrocosmPanel(QWidget* parent) : QFrame(parent) {}

void MicrocosmPanel::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 16, 16);
    painter.setClipPath(clip);
    Microcosm::field(painter, rect(), mapTo(window(), QPoint(0, 0)));
}
