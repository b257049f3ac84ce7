#include "measurement/measurement_canvas.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineF>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "visual/palette.h"

namespace {

constexpr double maxZoom = 8;
constexpr double hitRadius = 12;      // widget pixels around a mark's end
constexpr double minimumSegment = 2;  // image pixels between the two clicks of a mark

double clampOrLow(double value, double low, double high) {
    // An empty range (the box does not fit) falls back to the low edge.
    if (high < low)
        return low;
    return std::clamp(value, low, high);
}

}  // namespace

MeasurementCanvas::MeasurementCanvas(QWidget* parent) : QWidget(parent) {
    setMinimumSize(300, 200);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAccessibleName(
        QStringLiteral("Изображение для разметки: две точки, концы можно передвигать"));
    setToolTip(
        QStringLiteral("Две точки — измерение. Потяните за конец, чтобы исправить. "
                       "Колёсико — увеличение; правая кнопка мыши — сдвиг."));
}

void MeasurementCanvas::setImage(const QImage& image) {
    m_image = image;
    m_zoom = 1;
    m_pan = QPointF();
    clear();
    emit zoomChanged(1);
}

void MeasurementCanvas::setTool(MeasurementMark::Kind tool, bool reference) {
    m_tool = tool;
    m_referenceMode = reference;
    m_pending = false;
    update();
}

void MeasurementCanvas::setScale(double micronsPerPixel, bool millimetres) {
    m_scale = std::isfinite(micronsPerPixel) && micronsPerPixel > 0 ? micronsPerPixel : 0;
    m_millimetres = millimetres;
    update();
}

void MeasurementCanvas::setZoom(double zoom) {
    if (zoom > maxZoom) {
        m_zoom = maxZoom;
    } else if (zoom <= 1 || std::isnan(zoom)) {
        m_zoom = 1;
        m_pan = QPointF();
    } else {
        m_zoom = zoom;
    }
    update();
    emit zoomChanged(m_zoom);
}

void MeasurementCanvas::clear() {
    m_marks.clear();
    m_pending = false;
    m_selected = -1;
    m_dragEnd = -1;
    update();
    emit changed();
}

void MeasurementCanvas::removeSelected() {
    if (m_pending) {
        m_pending = false;
    } else if (!m_marks.isEmpty()) {
        const int index =
            m_selected >= 0 && m_selected < m_marks.size() ? m_selected : m_marks.size() - 1;
        m_marks.removeAt(index);
        m_selected = -1;
        m_dragEnd = -1;
    }
    update();
    emit changed();
}

void MeasurementCanvas::restoreMarks(const QList<MeasurementMark>& marks, int selected) {
    m_marks = marks;
    m_selected = selected >= 0 && selected < marks.size() ? selected : -1;
    m_dragEnd = -1;
    m_pending = false;
    update();
}

double MeasurementCanvas::referencePixels() const {
    return m_marks.size() == 1 ? QLineF(m_marks.first().a, m_marks.first().b).length() : 0;
}

QTransform MeasurementCanvas::imageTransform() const {
    QTransform transform;
    if (m_image.isNull())
        return transform;
    const double w = m_image.width();
    const double h = m_image.height();
    const double fit = std::min((width() - 20) / w, (height() - 20) / h);
    transform.translate(width() / 2.0 + m_pan.x(), height() / 2.0 + m_pan.y());
    transform.scale(m_zoom * fit, m_zoom * fit);
    transform.translate(-w / 2, -h / 2);
    return transform;
}

std::optional<QPointF> MeasurementCanvas::imagePoint(QPointF widgetPoint, bool clamp) const {
    if (m_image.isNull())
        return std::nullopt;
    bool invertible = false;
    const QTransform inverse = imageTransform().inverted(&invertible);
    if (!invertible)
        return std::nullopt;
    const QPointF p = inverse.map(widgetPoint);
    const double right = m_image.width() - 1;
    const double bottom = m_image.height() - 1;
    if (clamp)
        return QPointF(std::clamp(p.x(), 0.0, right), std::clamp(p.y(), 0.0, bottom));
    if (p.x() < 0 || p.y() < 0 || p.x() > right || p.y() > bottom)
        return std::nullopt;
    return p;
}

QString MeasurementCanvas::markText(const MeasurementMark& mark) const {
    if (m_referenceMode)
        return QStringLiteral("Выбранный отрезок");
    if (m_scale <= 0)
        return QStringLiteral("Нужна калибровка");
    const QLocale russian(QLocale::Russian);
    const double microns = m_scale * QLineF(mark.a, mark.b).length();
    const QString number = m_millimetres
                               ? russian.toString(microns / 1000, 'f', 3) + QStringLiteral(" мм")
                               : russian.toString(microns, 'f', 2) + QStringLiteral(" мкм");
    return mark.kind == MeasurementMark::Diameter ? QStringLiteral("Ø ") + number : number;
}

void MeasurementCanvas::drawMarks(QPainter& painter, const QTransform& transform,
                                  const QRectF& clip, int fontPixelSize, bool handles) const {
    painter.save();
    painter.setClipRect(clip);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QFont font(QStringLiteral("Segoe UI"));
    font.setPixelSize(fontPixelSize);
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    const QFontMetrics metrics(font);
    const int outer = fontPixelSize > 24 ? fontPixelSize / 5 : 4;
    const int inner = fontPixelSize > 29 ? fontPixelSize / 10 : 2;

    for (int i = 0; i < m_marks.size(); ++i) {
        const MeasurementMark& mark = m_marks.at(i);
        const QPointF a = transform.map(mark.a);
        const QPointF b = transform.map(mark.b);
        const QPointF middle = (a + b) / 2;
        const double length = QLineF(a, b).length();
        const QColor colour(i == m_selected ? Palette::markSelected : Palette::mark);

        const auto shapes = [&](const QColor& penColour, int width) {
            painter.setPen(QPen(penColour, width, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin));
            painter.setBrush(Qt::NoBrush);
            painter.drawLine(a, b);
            if (mark.kind == MeasurementMark::Diameter)
                painter.drawEllipse(middle, length / 2, length / 2);
        };
        shapes(QColor(Palette::markHalo), outer);
        shapes(colour, inner);

        if (handles) {
            painter.setPen(QPen(QColor(Palette::handleRim), 2, Qt::SolidLine, Qt::SquareCap));
            painter.setBrush(colour);
            painter.drawEllipse(a, 6.0, 6.0);
            painter.drawEllipse(b, 6.0, 6.0);
        }

        const QString text = markText(mark);
        const double boxHeight = metrics.height() + 10;
        const double boxWidth = metrics.horizontalAdvance(text) + 16;
        const double left =
            clampOrLow(middle.x() + 9, clip.left() + 2, clip.right() - boxWidth - 2);
        const double top =
            clampOrLow(middle.y() - boxHeight - 9, clip.top() + 2, clip.bottom() - boxHeight - 2);
        const QRectF box(left, top, boxWidth, boxHeight);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(Palette::markLabel));
        painter.drawRoundedRect(box, 5, 5);
        painter.setPen(Qt::white);
        painter.drawText(box, Qt::AlignCenter, text);
    }
    painter.restore();
}

QImage MeasurementCanvas::annotated(const QString& caption) const {
    if (m_image.isNull() || m_scale <= 0 || m_marks.isEmpty())
        return QImage();
    const int w = m_image.width();
    const int h = m_image.height();
    const int f = w < 1530 ? 16 : w / 90;
    const int footer = w < 1530 ? 70 : std::max(70, 3 * f);

    QImage result(w, h + footer, QImage::Format_ARGB32_Premultiplied);
    if (result.isNull())
        return result;
    result.fill(QColor(Palette::captionBand));
    QPainter painter(&result);
    painter.drawImage(0, 0, m_image);
    drawMarks(painter, QTransform(), QRectF(0, 0, w, h), f, false);

    QFont font(QStringLiteral("Segoe UI"));
    font.setPixelSize(f);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(QPoint(16, h + 8), QPoint(w - 17, h + footer - 9)),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, caption);
    painter.end();
    return result;
}

void MeasurementCanvas::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    if (event->button() == Qt::RightButton || event->button() == Qt::MiddleButton) {
        m_panning = true;
        m_lastPanPosition = event->position();
        setCursor(Qt::ClosedHandCursor);
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    const std::optional<QPointF> p = imagePoint(event->position(), false);
    if (!p)
        return;

    const QTransform transform = imageTransform();
    for (int i = m_marks.size() - 1; i >= 0; --i) {
        const QPointF ends[2] = {m_marks.at(i).a, m_marks.at(i).b};
        for (int end = 0; end < 2; ++end) {
            if (QLineF(transform.map(ends[end]), event->position()).length() <= hitRadius) {
                m_selected = i;
                m_dragEnd = end;
                update();
                return;
            }
        }
    }

    if (m_pending) {
        if (QLineF(m_pendingStart, *p).length() >= minimumSegment) {
            m_marks.append(MeasurementMark{m_tool, m_pendingStart, *p});
            m_pending = false;
            m_selected = m_marks.size() - 1;
            emit changed();
        }
    } else {
        if (m_referenceMode)
            clear();
        m_pending = true;
        m_pendingStart = *p;
    }
    update();
}

void MeasurementCanvas::mouseReleaseEvent(QMouseEvent*) {
    m_dragEnd = -1;
    m_panning = false;
    if (m_referenceMode)
        setCursor(Qt::CrossCursor);
    else
        unsetCursor();
}

void MeasurementCanvas::mouseMoveEvent(QMouseEvent* event) {
    if (m_panning) {
        m_pan += event->position() - m_lastPanPosition;
        const double limitX = width() * m_zoom / 2;
        const double limitY = height() * m_zoom / 2;
        m_pan =
            QPointF(std::clamp(m_pan.x(), -limitX, limitX), std::clamp(m_pan.y(), -limitY, limitY));
        m_lastPanPosition = event->position();
        update();
        return;
    }
    if (m_dragEnd >= 0 && m_selected >= 0 && m_selected < m_marks.size()) {
        const std::optional<QPointF> p = imagePoint(event->position(), true);
        if (!p)
            return;
        MeasurementMark& mark = m_marks[m_selected];
        (m_dragEnd == 0 ? mark.a : mark.b) = *p;
        update();
        emit changed();
    }
}

void MeasurementCanvas::wheelEvent(QWheelEvent* event) {
    setZoom(m_zoom * (event->angleDelta().y() > 0 ? 1.25 : 0.8));
    event->accept();
}

void MeasurementCanvas::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
        removeSelected();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape && m_pending) {
        m_pending = false;
        update();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MeasurementCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(Palette::canvasBackground));
    if (m_image.isNull()) {
        painter.setPen(QColor(Palette::canvasText));
        painter.drawText(rect().adjusted(25, 25, -25, -25), Qt::AlignCenter | Qt::TextWordWrap,
                         QStringLiteral("Здесь появится зафиксированный кадр микроскопа"));
        return;
    }
    const QTransform transform = imageTransform();
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.setTransform(transform);
    painter.drawImage(QPointF(0, 0), m_image);
    painter.restore();

    const QRectF clip = QRectF(rect()).intersected(transform.mapRect(QRectF(m_image.rect())));
    drawMarks(painter, transform, clip, 14, true);

    if (m_pending) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(QColor(Palette::markSelected), 2));
        painter.setBrush(QColor(Palette::markSelected));
        painter.drawEllipse(transform.map(m_pendingStart), 5.0, 5.0);
    }
}
