#include "capture/preview.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRegion>
#include <QTransform>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <optional>

#include "capture/capture_log.h"
#include "visual/brand_typography.h"
#include "visual/scale_bar.h"

Preview::Preview(QWidget* parent) : QWidget(parent) {
    setMinimumSize(400, 260);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Focus by click or Tab, so that Space can take a photo while the image has the focus.
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
}

void Preview::setSurround(const QColor& colour) {
    surround = colour;
    setAttribute(Qt::WA_OpaquePaintEvent, bare || (colour.isValid() && colour.alpha() == 255));
    update();
}

void Preview::setBare(bool on) {
    bare = on;
    setSurround(surround);
}

void Preview::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor dark = bare ? QColor(Qt::black) : QColor(0x14, 0x20, 0x2b);
    if (!bare) {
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
    }
    if (frameImage.isNull()) {
        painter.fillRect(rect(), dark);
        paintPlaceholder(painter);
        framePainted = false;
        return;
    }
    // This runs for every camera frame. An opaque frame hides whatever lies under it, so the
    // dark fill goes only where the frame leaves something visible: filling the whole widget
    // first took about half the GUI thread's time of a full-screen repaint.
    QRegion bars(rect());
    if (!frameImage.hasAlphaChannel())
        bars -= hiddenByFrame();
    for (const QRect& part : bars)
        painter.fillRect(part, dark);
    paintFrame(painter);
    paintScaleBar(painter);
    if (!framePainted) {
        // When the picture first replaced the placeholder: how long a start takes to show the
        // camera is read from this line.
        framePainted = true;
        qCInfo(lcCapture).nospace()
            << "first frame painted, " << frameImage.width() << "x" << frameImage.height() << " of "
            << extent().width() << "x" << extent().height();
    }
}

double Preview::fitScale() const {
    if (frameImage.isNull())
        return 1;
    const bool quarterTurn = rotationDegrees % 180 != 0;
    const QSize size = extent();
    const double effectiveWidth = quarterTurn ? size.height() : size.width();
    const double effectiveHeight = quarterTurn ? size.width() : size.height();
    return qMin(width() / effectiveWidth, height() / effectiveHeight);
}

double Preview::pixelZoom() const {
    return 1 / (fitScale() * devicePixelRatioF());
}

double Preview::maxZoom() const {
    return std::max(4.0, pixelZoom());
}

double Preview::pixelShare() const {
    return fitScale() * zoomFactor * devicePixelRatioF();
}

QTransform Preview::linearPart() const {
    const double scale = fitScale() * zoomFactor;
    QTransform transform;
    transform.scale(scale, scale);
    transform.rotate(rotationDegrees);
    transform.scale(mirroredHorizontally ? -1 : 1, mirroredVertically ? -1 : 1);
    return transform;
}

QTransform Preview::transformFor(const QPointF& centreShift) const {
    const QPointF centre = QPointF(extent().width() / 2.0, extent().height() / 2.0) + centreShift;
    QTransform transform;
    transform.translate(width() / 2.0, height() / 2.0);
    transform = QTransform::fromTranslate(-centre.x(), -centre.y()) * linearPart() * transform;
    return transform;
}

QTransform Preview::imageTransform() const {
    return transformFor(clampedShift(shift));
}

// The frame's centre may move off the widget centre as far as the enlarged frame reaches beyond
// the widget on that side, and further by the bar the frame may leave there. A fitted frame
// leaves bars on one axis, and a wheel step keeps the point under the pointer, so a step near the
// frame's edge keeps that edge nearly where it was: centring the frame, or holding it to the
// widget's edges, slid the point away. A bar may therefore stay as wide as a zoom or a pan left
// it, and never wider than at fit; it only closes until the next fit.
QPointF Preview::clampedShift(const QPointF& wanted) const {
    if (frameImage.isNull())
        return {};
    const QTransform linear = linearPart();
    const QRectF shown = linear.mapRect(QRectF(QPointF(0, 0), QSizeF(extent())));
    const auto allowed = [this](double kept, double shownLength, double widgetLength) {
        const double centred = std::max(0.0, (widgetLength - shownLength) / 2);
        const double fitted = std::max(0.0, (widgetLength - shownLength / zoomFactor) / 2);
        return std::max(centred, std::min(kept, fitted));
    };
    const double overX = (shown.width() - width()) / 2;
    const double overY = (shown.height() - height()) / 2;
    const double left = allowed(keptBars.left(), shown.width(), width());
    const double right = allowed(keptBars.right(), shown.width(), width());
    const double top = allowed(keptBars.top(), shown.height(), height());
    const double bottom = allowed(keptBars.bottom(), shown.height(), height());
    const QPointF offset = linear.map(-wanted);
    const QPointF clamped(std::clamp(offset.x(), -(right + overX), left + overX),
                          std::clamp(offset.y(), -(bottom + overY), top + overY));
    bool invertible = false;
    const QTransform back = linear.inverted(&invertible);
    return invertible ? -back.map(clamped) : QPointF();
}

void Preview::narrowKeptBars() {
    if (frameImage.isNull())
        return;
    const QRectF shown = imageTransform().mapRect(QRectF(QPointF(0, 0), QSizeF(extent())));
    keptBars = QMarginsF(std::min(keptBars.left(), std::max(0.0, shown.left())),
                         std::min(keptBars.top(), std::max(0.0, shown.top())),
                         std::min(keptBars.right(), std::max(0.0, width() - shown.right())),
                         std::min(keptBars.bottom(), std::max(0.0, height() - shown.bottom())));
}

void Preview::zoomAt(double newZoom, const QPointF& anchor) {
    if (frameImage.isNull()) {
        zoomFactor = std::clamp(newZoom, 1.0, maxZoom());
        update();
        return;
    }
    bool invertible = false;
    const QPointF point = imageTransform().inverted(&invertible).map(anchor);
    zoomFactor = std::clamp(newZoom, 1.0, maxZoom());
    if (invertible) {
        // The new centre puts `point` back under the anchor.
        const QTransform back = linearPart().inverted(&invertible);
        if (invertible) {
            const QPointF centre =
                point - back.map(anchor - QPointF(width() / 2.0, height() / 2.0));
            shift = clampedShift(centre - QPointF(extent().width() / 2.0, extent().height() / 2.0));
            narrowKeptBars();
        }
    }
    updateCursor();
    update();
}

void Preview::zoomAtCentre(double newZoom) {
    zoomAt(newZoom, QPointF(width() / 2.0, height() / 2.0));
}

void Preview::panBy(const QPointF& delta) {
    bool invertible = false;
    const QTransform back = linearPart().inverted(&invertible);
    if (!invertible || frameImage.isNull())
        return;
    // Moving the picture by delta moves the point at the centre the other way.
    shift = clampedShift(clampedShift(shift) - back.map(delta));
    narrowKeptBars();
    update();
}

void Preview::fit() {
    zoomFactor = 1.0;
    shift = QPointF();
    keptBars = unlimitedBars;
    updateCursor();
    update();
}

void Preview::toggleFitAndPixels(const QPointF& anchor) {
    if (zoomFactor > 1.0 + 1e-9)
        fit();
    else
        zoomAt(pixelZoom(), anchor);
}

QRectF Preview::scaleBarRect() const {
    if (frameImage.isNull() || !scaleBarVisible || !(scaleMicronsPerPixel > 0))
        return {};
    const QRectF visible =
        imageTransform().mapRect(QRectF(QPointF(0, 0), QSizeF(extent()))) & QRectF(rect());
    const std::optional<ScaleBar::Length> length =
        ScaleBar::choose(fitScale() * zoomFactor / scaleMicronsPerPixel, visible.width());
    if (!length)
        return {};
    return ScaleBar::barRect(visible, *length);
}

void Preview::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    zoomFactor = std::clamp(zoomFactor, 1.0, maxZoom());
    shift = clampedShift(shift);
    emit viewChanged();
}

void Preview::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    if (frameImage.isNull() || delta == 0) {
        event->ignore();
        return;
    }
    // One notch (120) is one button step; finer wheels and touch pads move in between.
    zoomAt(zoomFactor + zoomStep * delta / 120.0, event->position());
    event->accept();
    emit viewChanged();
}

void Preview::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || frameImage.isNull()) {
        QWidget::mousePressEvent(event);
        return;
    }
    dragging = true;
    dragFrom = event->position();
    updateCursor();
    event->accept();
}

void Preview::mouseMoveEvent(QMouseEvent* event) {
    emit pointerMoved();
    if (!dragging) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    const QPointF at = event->position();
    const QPointF before = shift;
    panBy(at - dragFrom);
    dragFrom = at;
    if (shift != before)
        emit viewChanged();
    event->accept();
}

void Preview::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && dragging) {
        dragging = false;
        updateCursor();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void Preview::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || frameImage.isNull()) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    toggleFitAndPixels(event->position());
    event->accept();
    emit viewChanged();
}

void Preview::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
        if (!event->isAutoRepeat())
            emit spacePressed();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void Preview::updateCursor() {
    if (dragging)
        setCursor(Qt::ClosedHandCursor);
    else if (zoomFactor > 1.0 + 1e-9)
        setCursor(Qt::OpenHandCursor);
    else
        unsetCursor();
}

QRegion Preview::hiddenByFrame() const {
    const QRectF frame = imageTransform().mapRect(QRectF(QPointF(0, 0), QSizeF(extent())));
    // Whole pixels well inside the frame's edge, which is antialiased and may fall between
    // pixels; the rounded corners keep their fill, since the clip lets the fill show there.
    QRect inside(QPoint(int(std::ceil(frame.left())) + 1, int(std::ceil(frame.top())) + 1),
                 QPoint(int(std::floor(frame.right())) - 2, int(std::floor(frame.bottom())) - 2));
    inside &= rect().adjusted(1, 1, -1, -1);
    QRegion hidden(inside);
    if (bare)
        return hidden;
    const int corner = 17;
    hidden -= QRect(0, 0, corner, corner);
    hidden -= QRect(width() - corner, 0, corner, corner);
    hidden -= QRect(0, height() - corner, corner, corner);
    hidden -= QRect(width() - corner, height() - corner, corner, corner);
    return hidden;
}

void Preview::paintFrame(QPainter& painter) {
    painter.save();
    const QSize size = extent();
    // Image pixels to widget pixels.
    const QTransform toWidget = QTransform::fromScale(double(size.width()) / frameImage.width(),
                                                      double(size.height()) / frameImage.height()) *
                                imageTransform();
    // A picture already decoded at the size shown is copied as it is: a smooth rescale of every
    // frame was most of the GUI thread's work.
    if (toWidget.type() <= QTransform::TxScale && std::abs(toWidget.m11() - 1) < 0.01 &&
        std::abs(toWidget.m22() - 1) < 0.01 && devicePixelRatioF() == 1) {
        painter.drawImage(QPointF(std::round(toWidget.dx()), std::round(toWidget.dy())),
                          frameImage);
        painter.restore();
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setTransform(imageTransform(), true);
    if (frameImage.size() == size)
        painter.drawImage(QPointF(0, 0), frameImage);
    else
        painter.drawImage(QRectF(QPointF(0, 0), QSizeF(size)), frameImage);
    painter.restore();
}

void Preview::paintScaleBar(QPainter& painter) {
    if (!scaleBarVisible || !(scaleMicronsPerPixel > 0))
        return;
    // In the corner of the part of the frame that is on screen, sized for what is visible.
    const QRectF visible =
        imageTransform().mapRect(QRectF(QPointF(0, 0), QSizeF(extent()))) & QRectF(rect());
    const std::optional<ScaleBar::Length> length =
        ScaleBar::choose(fitScale() * zoomFactor / scaleMicronsPerPixel, visible.width());
    if (length)
        ScaleBar::paint(painter, visible, *length);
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
    if (waitingForFrame) {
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
                     waitingForFrame ? QStringLiteral("Знакомимся с микроскопом…")
                                     : QStringLiteral("Мир маленьких открытий"));

    QFont subtitleFont(QStringLiteral("Segoe UI"));
    subtitleFont.setPointSize(11);
    painter.setFont(subtitleFont);
    painter.setPen(QColor(0xa4, 0xb7, 0xc0));
    painter.drawText(
        QRectF(28, a.y() + 145, width() - 56, 54), Qt::AlignHCenter | Qt::TextWordWrap,
        waitingForFrame
            ? QStringLiteral("Ещё немного — здесь появится изображение")
            : QStringLiteral("Подключите Тессу кабелем USB и выберите камеру в настройках"));
}

void Preview::setImage(const QImage& image, const QSize& frameSize) {
    frameImage = image;
    cameraFrameSize = frameSize;
    update();
}

void Preview::setZoom(double zoom) {
    if (zoomFactor == zoom)
        return;
    zoomFactor = zoom;
    update();
}

void Preview::setRotation(int degrees) {
    if (rotationDegrees == degrees)
        return;
    rotationDegrees = degrees;
    update();
}

void Preview::setWaiting(bool waiting) {
    if (waitingForFrame == waiting)
        return;
    waitingForFrame = waiting;
    update();
}

void Preview::setMirror(bool horizontal, bool vertical) {
    if (mirroredHorizontally == horizontal && mirroredVertically == vertical)
        return;
    mirroredHorizontally = horizontal;
    mirroredVertically = vertical;
    update();
}

void Preview::setMicronsPerPixel(double micronsPerPixel) {
    if (scaleMicronsPerPixel == micronsPerPixel)
        return;
    scaleMicronsPerPixel = micronsPerPixel;
    update();
}

void Preview::setScaleBarShown(bool shown) {
    if (scaleBarVisible == shown)
        return;
    scaleBarVisible = shown;
    update();
}
