/*
 * Paints a rounded card and on it either the centred image or, while there is none, a waiting
 * text.
 */
#include "measurement/calibration_preview.h"

#include <QPainter>

#include "visual/palette.h"

CalibrationPreview::CalibrationPreview(QWidget* parent) : QWidget(parent) {}

QRect CalibrationPreview::targetRect() const {
    if (image.isNull())
        return {};
    // Leaves 8 pixels on each side; expandedTo stops a widget under 16 pixels from giving a
    // negative size. A 1280x720 image in a 656x400 widget gets 640x384 of room, becomes 640x360
    // and lands at (8, 20).
    const QSize target = image.size().scaled(
        QSize(width() - 16, height() - 16).expandedTo(QSize(0, 0)), Qt::KeepAspectRatio);
    return QRect(QPoint((width() - target.width()) / 2, (height() - target.height()) / 2), target);
}

void CalibrationPreview::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(Palette::previewCard));
    painter.drawRoundedRect(QRectF(0, 0, width(), height()), 12, 12);
    if (image.isNull()) {
        // The card was drawn without a pen, and text needs one to show.
        painter.setPen(QColor(Palette::dialogMuted));
        painter.drawText(rect().adjusted(22, 18, -22, -18), Qt::AlignCenter | Qt::TextWordWrap,
                         QStringLiteral("Ждём изображение микроскопа.\nКадры вернутся сами: "
                                        "подождите или закройте мастер."));
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(targetRect(), image);
}
