#include "capture/preview.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRegion>
#include <QTransform>

#include <cmath>

#include "visual/brand_typography.h"

Preview::Preview(QWidget* parent) : QWidget(parent) {
    setMinimumSize(400, 260);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void Preview::setSurround(const QColor& colour) {
    surround = colour;
    setAttribute(Qt::WA_OpaquePaintEvent, colour.isValid() && colour.alpha() == 255);
    update();
}

void Preview::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (surround.isValid()) {
        // Only the corner squares lie outside the rounded clip below.
        const int corner = 17;
        for (const QRect& square :
             {QRect(0, 0, corner, corner), QRect(width() - corner, 0, corner, corner),
              QRect(0, height() - corner, corner, corner),
              QRect(width() - corner, height() - corner, corner, corner)})
            painter.fillRect(square, surround);
    }
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 16, 16);
    painter.setClipPath(clip);
    const QColor dark(0x14, 0x20, 0x2b);
    if (image.isNull()) {
        painter.fillRect(rect(), dark);
        paintPlaceholder(painter);
        return;
    }
    // This runs for every camera frame. An opaque frame hides whatever lies under it, so the
    // dark fill goes only where the frame leaves something visible: filling the whole widget
    // first took about half the GUI thread's time of a full-screen repaint.
    QRegion bars(rect());
    if (!image.hasAlphaChannel())
        bars -= hiddenByFrame();
    for (const QRect& part : bars)
        painter.fillRect(part, dark);
    paintFrame(painter);
}

double Preview::frameScale() const {
    const bool quarterTurn = rotation % 180 != 0;
    const double effectiveWidth = quarterTurn ? image.height() : image.width();
    const double effectiveHeight = quarterTurn ? image.width() : image.height();
    return qMin(width() / effectiveWidth, height() / effectiveHeight) * zoom;
}

QRegion Preview::hiddenByFrame() const {
    const double scale = frameScale();
    QTransform transform;
    transform.translate(width() / 2.0, height() / 2.0);
    transform.scale(scale, scale);
    transform.rotate(rotation);
    const QRectF frame = transform.mapRect(
        QRectF(-image.width() / 2.0, -image.height() / 2.0, image.width(), image.height()));
    // Whole pixels well inside the frame's edge, which is antialiased and may fall between
    // pixels; the rounded corners keep their fill, since the clip lets the fill show there.
    QRect inside(QPoint(int(std::ceil(frame.left())) + 1, int(std::ceil(frame.top())) + 1),
                 QPoint(int(std::floor(frame.right())) - 2, int(std::floor(frame.bottom())) - 2));
    inside &= rect().adjusted(1, 1, -1, -1);
    QRegion hidden(inside);
    const int corner = 17;
    hidden -= QRect(0, 0, corner, corner);
    hidden -= QRect(width() - corner, 0, corner, corner);
    hidden -= QRect(0, height() - corner, corner, corner);
    hidden -= QRect(width() - corner, height() - corner, corner, corner);
    return hidden;
}

void Preview::paintFrame(QPainter& painter) {
    const double scale = frameScale();

    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(width() / 2.0, height() / 2.0);
    painter.scale(scale, scale);
    painter.rotate(rotation);
    painter.drawImage(QPointF(-image.width() / 2.0, -image.height() / 2.0), image);
    painter.restore();
}

void Preview::paintPlaceholder(QPainter& painter) {
    const QPointF a(width() / 2.0, height() / 2.0 - 52);

    QRadialGradient glow(a, 180);
    glow.setColorAt(0, QColor(0x23, 0x3f, 0x4a));
    glow.setColorAt(1, QColor(0x14, 0x20, 0x2b));
    painter.fillRect(rect(), glow);

    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(0x29, 0x45, 0x50), 1));
    painter.drawEllipse(a, 80, 80);
    painter.drawEllipse(a, 61, 61);

    // A line drawing of a microscope: the tilted tube, the arm, the stage and the foot.
    painter.setPen(QPen(QColor(0x9d, 0xd4, 0xc8), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.save();
    painter.translate(a);
    painter.rotate(-25);
    painter.drawRoundedRect(QRectF(-9, -38, 18, 47), 5, 5);
    painter.drawLine(QPointF(-15, -30), QPointF(15, -30));
    painter.restore();
    painter.drawArc(QRectF(a + QPointF(-31, -27), QSizeF(63, 65)), -90 * 16, 140 * 16);
    painter.drawLine(a + QPointF(-26, 15), a + QPointF(9, 15));
    painter.drawLine(a + QPointF(2, 37), a + QPointF(2, 45));
    painter.drawLine(a + QPointF(-24, 45), a + QPointF(29, 45));

    QFont titleFont;
    if (waiting) {
        titleFont = QFont(QStringLiteral("Segoe UI"));
        titleFont.setPointSize(18);
        titleFont.setWeight(QFont::DemiBold);
    } else {
        titleFont = QFont(BrandTypography::family());
        titleFont.setPixelSize(26);
        titleFont.setWeight(QFont::Normal);
    }
    painter.setFont(titleFont);
    painter.setPen(QColor(0xee, 0xf5, 0xf5));
    painter.drawText(QRectF(12, a.y() + 92, width() - 24, 55), Qt::AlignCenter,
                     waiting ? QStringLiteral("Знакомимся с микроскопом…")
                             : QStringLiteral("Мир маленьких открытий"));

    QFont subtitleFont(QStringLiteral("Segoe UI"));
    subtitleFont.setPointSize(11);
    painter.setFont(subtitleFont);
    painter.setPen(QColor(0xa4, 0xb7, 0xc0));
    painter.drawText(
        QRectF(28, a.y() + 145, width() - 56, 54), Qt::AlignHCenter | Qt::TextWordWrap,
        waiting ? QStringLiteral("Ещё немного — здесь появится изображение")
                : QStringLiteral("Подключите Тессу кабелем USB и выберите камеру в настройках"));
}
