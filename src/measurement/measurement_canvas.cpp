/*
 * Shows a still image on which the user places, drags and removes measuring marks, and renders the
 * same marks into a captioned picture. Marks are kept in image pixels, and imageTransform and
 * imagePoint convert to and from the widget. A left press either grabs a mark's end for
 * mouseMoveEvent to drag or goes to addPoint, which gathers unfinishedPoints until completeMark
 * turns them into a placed mark. Selection, drag and open counter are indexes into placedMarks, so
 * code that inserts or removes marks has to reset them. Undo covers removals and restamps, not
 * added or moved points.
 */
#include "measurement/measurement_canvas.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineF>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "measurement/measurement_labels.h"
#include "measurement/measurement_result.h"
#include "visual/palette.h"

namespace {

constexpr double maxZoom = 8;
constexpr double hitRadius = 12;      // widget pixels around a mark's end
// The reach is hitRadius divided by the root of the zoom: 12 at zoom 1 and 6 at zoom 4. At zoom 8
// it would shrink to about 4.2, and this floor holds it at 6.
constexpr double minimumGrab = 6;     // the grab radius zoomed in: dense points stay apart
// Also keeps two clicks on one spot from making a segment without length.
constexpr double minimumSegment = 2;  // image pixels between two clicks of a mark
constexpr int undoDepth = 50;

const QString crossingNotice = QStringLiteral("Контур пересекает сам себя");

// Widths grow with the labels' font, so that a mark on a large photo stays as visible as on
// screen; 14 and 16 pixels give the screen's widths of 4 and 2.
int innerWidth(int fontPixelSize) {
    return std::max(2, qRound(fontPixelSize / 8.0));
}

// At least 2 wider than the inner line, so that the halo shows on both sides of it. A font of 29
// pixels gives 4 inside and 7 outside.
int outerWidth(int fontPixelSize) {
    return innerWidth(fontPixelSize) + std::max(2, qRound(fontPixelSize / 10.0));
}

// A short stroke across the end of a segment, so that its extent reads even where the line meets
// a line of the specimen.
void drawTick(QPainter& painter, QPointF end, QPointF neighbour, double halfLength) {
    // Points that coincide have no direction, and the division by the length below would fail on
    // them.
    const QLineF along(neighbour, end);
    if (along.length() <= 0)
        return;
    const QPointF unit = (end - neighbour) / along.length();
    // The unit vector turned by a quarter turn. The stroke reaches halfLength to either side, so a
    // value of 6 draws it 12 long.
    const QPointF across(-unit.y() * halfLength, unit.x() * halfLength);
    painter.drawLine(end - across, end + across);
}

// Qt's angles run counter-clockwise from three o'clock on a screen whose y points down.
double screenAngle(QPointF from, QPointF to) {
    // The result lies between -180 and 180. A point straight above has a smaller y, and the minus
    // sign turns that into +90.
    return std::atan2(-(to.y() - from.y()), to.x() - from.x()) * 180 / M_PI;
}

// Picks the point a label belongs to, in the coordinates of the points passed in. An angle takes
// its vertex, the second point; a polygon the mean of its vertices, which need not be its centre
// of area; a counter its newest point.
QPointF labelAnchor(MeasurementMark::Kind kind, const QList<QPointF>& at) {
    if (at.isEmpty())
        return QPointF();
    switch (kind) {
        case MeasurementMark::Angle:
            return at.size() > 1 ? at.at(1) : at.first();
        case MeasurementMark::Polygon: {
            QPointF sum;
            for (const QPointF& p : at)
                sum += p;
            return sum / at.size();
        }
        case MeasurementMark::Counter:
            return at.last();
        // The middle of the middle segment, so that the label stays on the line however it bends:
        // four points use the second and third. With two points the plain midpoint below does the
        // same.
        case MeasurementMark::Polyline:
            if (at.size() > 2)
                return (at.at(at.size() / 2 - 1) + at.at(at.size() / 2)) / 2;
            [[fallthrough]];
        default:
            return (at.first() + at.last()) / 2;
    }
}

}  // namespace

MeasurementCanvas::MeasurementCanvas(QWidget* parent) : QWidget(parent) {
    setMinimumSize(300, 200);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The keys handled in keyPressEvent arrive only while the widget has focus, and this lets it
    // take focus by Tab as well as by click.
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAccessibleName(
        QStringLiteral("Изображение для разметки: две точки, концы можно передвигать"));
    setToolTip(
        QStringLiteral("Две точки — измерение. Потяните за конец, чтобы исправить. "
                       "Колёсико — увеличение; правая кнопка мыши — сдвиг."));
}

// A new image starts from nothing: the old marks are in the old image's pixels, so they go
// together with their undo steps. The scale, the tool and the stamp stay as they were.
void MeasurementCanvas::setImage(const QImage& image) {
    frameImage = image;
    zoomFactor = 1;
    pan = QPointF();
    clear();
    emit zoomChanged(1);
}

void MeasurementCanvas::setTool(MeasurementMark::Kind tool, bool reference) {
    canvasNotice.clear();
    currentTool = tool;
    measuringReference = reference;
    // Points gathered for the previous tool cannot be finished by the new one, so they are
    // dropped; placed marks stay.
    cancelPending();
    update();
}

void MeasurementCanvas::setScale(double micronsPerPixel, bool millimetres) {
    // Zero stands for "no scale". NaN, infinity and negative values end up there too, and markText
    // then asks for calibration instead of giving a length.
    pixelScale = std::isfinite(micronsPerPixel) && micronsPerPixel > 0 ? micronsPerPixel : 0;
    inMillimetres = millimetres;
    update();
}

// Keeps the zoom between 1 and maxZoom. At 1 the whole image fits, so the shift is dropped and the
// image returns to the centre. NaN fails every comparison, hence its own test.
void MeasurementCanvas::setZoom(double zoom) {
    if (zoom > maxZoom) {
        zoomFactor = maxZoom;
    } else if (zoom <= 1 || std::isnan(zoom)) {
        zoomFactor = 1;
        pan = QPointF();
    } else {
        zoomFactor = zoom;
    }
    update();
    emit zoomChanged(zoomFactor);
}

// Unlike removeAll this cannot be undone: the steps are discarded and numbering starts again at 1.
void MeasurementCanvas::clear() {
    placedMarks.clear();
    cancelPending();
    dragVertex = -1;
    undoSteps.clear();
    nextNumber = 1;
    select(-1, -1);
    update();
    emit changed();
}

void MeasurementCanvas::setStamp(int objective) {
    // Zero means that no objective is set, and completeMark then leaves new marks without number,
    // objective or scale of their own.
    stamp = std::max(0, objective);
}

// A mark's own scale wins over the canvas's, so a later setScale does not change marks that carry
// one. Marks without one follow pixelScale.
double MeasurementCanvas::scaleOf(const MeasurementMark& mark) const {
    return mark.micronsPerPixel.value_or(pixelScale);
}

void MeasurementCanvas::pushUndo(const UndoStep& step) {
    undoSteps.append(step);
    // The oldest step goes first once there are more than undoDepth.
    while (undoSteps.size() > undoDepth)
        undoSteps.removeFirst();
}

// Assigns an objective and its scale to marks already placed, and returns how many were touched.
// With onlyUnscaled it fills in just the marks of that objective that have no usable scale: of
// marks with objective and scale 10 / 0, 10 / 0.5 and 20 / 0, a call for 10 changes the first and
// returns 1. Otherwise every mark is changed and the stamp for new ones follows.
int MeasurementCanvas::restamp(int objective, double micronsPerPixel, bool onlyUnscaled) {
    UndoStep step;
    // The stamp is recorded before it may change below, so that undo can bring it back.
    step.stamp = stamp;
    for (MeasurementMark& mark : placedMarks) {
        if (onlyUnscaled && (mark.objective != objective || scaleOf(mark) > 0))
            continue;
        // The copy has to be taken before the two assignments, as undo reads the old objective and
        // scale from it.
        step.restamped.append(mark);
        mark.objective = objective;
        mark.micronsPerPixel = micronsPerPixel;
    }
    if (!onlyUnscaled)
        stamp = std::max(0, objective);
    if (!step.restamped.isEmpty())
        pushUndo(step);
    update();
    emit changed();
    return int(step.restamped.size());
}

// A snapshot for showSheet to bring back later. It leaves out the image, which the caller must
// supply again, as well as the zoom, the selection and unfinished points.
MeasurementCanvas::Sheet MeasurementCanvas::sheet() const {
    return Sheet{placedMarks, undoSteps, nextNumber, stamp};
}

void MeasurementCanvas::showSheet(const QImage& image, const Sheet& sheet) {
    // Must come first, because setImage clears the marks, undo steps and numbering that the next
    // lines restore. Listeners therefore get changed twice, the first time with no marks.
    setImage(image);
    placedMarks = sheet.marks;
    undoSteps = sheet.undo;
    nextNumber = sheet.nextNumber;
    stamp = sheet.stamp;
    update();
    emit changed();
}

// An unfinished mark is dropped first, and no undo step is kept for it. Otherwise the selected
// mark goes or, with none selected, the last in the list.
void MeasurementCanvas::removeSelected() {
    if (hasPendingPoint()) {
        cancelPending();
    } else if (!placedMarks.isEmpty()) {
        const int index = selectedMark >= 0 && selectedMark < placedMarks.size()
                              ? selectedMark
                              : placedMarks.size() - 1;
        UndoStep step;
        step.stamp = stamp;
        step.removed.append(placedMarks.takeAt(index));
        step.removedAt.append(index);
        pushUndo(step);
        // Taking a mark out shifts the indexes after it, so an index kept here could point at
        // another mark.
        openCounter = -1;
        dragVertex = -1;
        select(-1, -1);
    }
    update();
    emit changed();
}

void MeasurementCanvas::removeAll() {
    cancelPending();
    if (!placedMarks.isEmpty()) {
        // One step holds the whole list, so a single undo brings everything back. nextNumber is
        // left alone, and numbers of removed marks are not given out again.
        UndoStep step;
        step.stamp = stamp;
        for (int i = 0; i < placedMarks.size(); ++i) {
            step.removed.append(placedMarks.at(i));
            step.removedAt.append(i);
        }
        pushUndo(step);
        placedMarks.clear();
        dragVertex = -1;
        select(-1, -1);
    }
    update();
    emit changed();
}

// Reverts the latest removal or restamp and selects the first mark it touched.
void MeasurementCanvas::undo() {
    if (undoSteps.isEmpty())
        return;
    const UndoStep step = undoSteps.takeLast();
    // The insertions below shift indexes, so an open counter must be closed before them.
    cancelPending();
    int first = -1;
    // A numbered mark goes back among the others by its number, whatever was made or removed
    // since; an unnumbered one (the wizard's) to the place it had. In ascending order every
    // mark finds the place it had among the others.
    for (qsizetype k = 0; k < step.removed.size(); ++k) {
        const MeasurementMark& mark = step.removed.at(k);
        // The list may have become shorter since, so the old place is limited to its present end.
        qsizetype at = std::min<qsizetype>(step.removedAt.value(k), placedMarks.size());
        // Walks past smaller numbers: with marks 1, 3 and 4 present, mark 2 stops at index 1. An
        // unnumbered mark ends the walk as well.
        if (mark.number > 0) {
            at = 0;
            while (at < placedMarks.size() && placedMarks.at(at).number > 0 &&
                   placedMarks.at(at).number < mark.number)
                ++at;
        }
        placedMarks.insert(at, mark);
        first = first < 0 ? int(at) : std::min(first, int(at));
    }
    // Only the objective and the scale go back, not the whole saved copy, so that points moved
    // since the restamp stay where the user put them.
    for (const MeasurementMark& before : step.restamped) {
        for (int i = 0; i < placedMarks.size(); ++i) {
            MeasurementMark& mark = placedMarks[i];
            if (mark.number != before.number)
                continue;
            mark.objective = before.objective;
            mark.micronsPerPixel = before.micronsPerPixel;
            first = first < 0 ? i : first;
        }
    }
    // Every step carries the stamp of its time, so undoing a removal sets it back too.
    stamp = step.stamp;
    select(first >= 0 && first < placedMarks.size() ? first : -1, -1);
    update();
    emit changed();
}

// Ends what is being placed, on Enter or a double click, or when addPoint sees the outline closed.
// A polyline needs two points and a polygon three; with fewer the points stay and wait for more.
void MeasurementCanvas::finishPending() {
    if (openCounter >= 0) {
        // The counter has been among the placed marks since its first click. Closing it only makes
        // the next click start another.
        openCounter = -1;
    } else if (currentTool == MeasurementMark::Polyline && unfinishedPoints.size() >= 2) {
        completeMark(MeasurementMark::path(MeasurementMark::Polyline, unfinishedPoints));
    } else if (currentTool == MeasurementMark::Polygon && unfinishedPoints.size() >= 3) {
        // Its area would be one lobe less the other: the outline stays open to be corrected.
        if (polygonCrossesItself(unfinishedPoints))
            canvasNotice = crossingNotice;
        else
            completeMark(MeasurementMark::path(MeasurementMark::Polygon, unfinishedPoints));
    }
    update();
}

void MeasurementCanvas::setSelectedIndex(int index) {
    select(index >= 0 && index < placedMarks.size() ? index : -1, -1);
}

// Moves the selected point by whole image pixels, whatever the zoom, and stops at the frame's
// edge: in an image 1920 wide, x stays at 1919 when nudged right.
void MeasurementCanvas::nudgeSelected(int dx, int dy) {
    if (frameImage.isNull() || selectedMark < 0 || selectedMark >= placedMarks.size())
        return;
    const MeasurementMark& mark = placedMarks.at(selectedMark);
    if (selectedMarkVertex < 0 || selectedMarkVertex >= mark.vertexCount())
        return;
    const QPointF p = mark.vertices().at(selectedMarkVertex) + QPointF(dx, dy);
    if (!moveVertex(selectedMark, selectedMarkVertex,
                    QPointF(std::clamp(p.x(), 0.0, frameImage.width() - 1.0),
                            std::clamp(p.y(), 0.0, frameImage.height() - 1.0))))
        return;
    update();
    emit changed();
}

// Replaces the marks without emitting changed or selectionChanged: the selection is written
// directly rather than through select. A selected index outside the list becomes "none".
void MeasurementCanvas::restoreMarks(const QList<MeasurementMark>& marks, int selected) {
    placedMarks = marks;
    selectedMark = selected >= 0 && selected < marks.size() ? selected : -1;
    selectedMarkVertex = -1;
    dragVertex = -1;
    unfinishedPoints.clear();
    openCounter = -1;
    undoSteps.clear();
    // Numbering goes on after the highest number present, even across gaps: marks 1, 2 and 5 make
    // the next one 6.
    nextNumber = 1;
    for (const MeasurementMark& mark : marks)
        nextNumber = std::max(nextNumber, mark.number + 1);
    update();
}

// The length from a to b in image pixels, given only when exactly one mark is present; 0 means
// there is no single reference to calibrate by.
double MeasurementCanvas::referencePixels() const {
    return placedMarks.size() == 1 ? QLineF(placedMarks.first().a, placedMarks.first().b).length()
                                   : 0;
}

QTransform MeasurementCanvas::imageTransform() const {
    QTransform transform;
    if (frameImage.isNull())
        return transform;
    const double w = frameImage.width();
    const double h = frameImage.height();
    // The smaller ratio lets the whole image fit with at least 10 pixels free on each side. A
    // widget of 820 × 620 and an image of 1600 × 1200 give 0.5.
    const double fit = std::min((width() - 20) / w, (height() - 20) / h);
    // Qt applies the last call to a point first: the image's centre moves to the origin, is scaled
    // there, and then goes to the widget's centre plus the shift. In another order zooming would
    // not keep to the centre.
    transform.translate(width() / 2.0 + pan.x(), height() / 2.0 + pan.y());
    transform.scale(zoomFactor * fit, zoomFactor * fit);
    transform.translate(-w / 2, -h / 2);
    return transform;
}

// The way back from widget to image. Clicks pass clamp as false and get nothing outside the image,
// while drags pass true and get the nearest point on its edge. Without an image there is no point
// either way.
std::optional<QPointF> MeasurementCanvas::imagePoint(QPointF widgetPoint, bool clamp) const {
    if (frameImage.isNull())
        return std::nullopt;
    bool invertible = false;
    const QTransform inverse = imageTransform().inverted(&invertible);
    if (!invertible)
        return std::nullopt;
    const QPointF p = inverse.map(widgetPoint);
    // The last pixel's index, not the width, is the limit, so a point never lies beyond the last
    // column or row.
    const double right = frameImage.width() - 1;
    const double bottom = frameImage.height() - 1;
    if (clamp)
        return QPointF(std::clamp(p.x(), 0.0, right), std::clamp(p.y(), 0.0, bottom));
    if (p.x() < 0 || p.y() < 0 || p.x() > right || p.y() > bottom)
        return std::nullopt;
    return p;
}

// Present only while an end is being dragged, as dragVertex is -1 at other times. The index checks
// matter because dragVertex and selectedMark are kept apart from the list.
std::optional<Loupe> MeasurementCanvas::loupe() const {
    if (dragVertex < 0 || selectedMark < 0 || selectedMark >= placedMarks.size() ||
        frameImage.isNull())
        return std::nullopt;
    const QList<QPointF> vertices = placedMarks.at(selectedMark).vertices();
    if (dragVertex >= vertices.size())
        return std::nullopt;
    // m11 can stand for the whole scale because imageTransform scales both axes alike and never
    // rotates.
    return Loupe::at(vertices.at(dragVertex), dragPointer, imageTransform().m11(), QSizeF(size()));
}

QString MeasurementCanvas::markText(const MeasurementMark& mark) const {
    if (measuringReference)
        return QStringLiteral("Выбранный отрезок");
    // Angles and counts do not depend on the size of a pixel, so they have a value even before
    // calibration.
    const bool scaleFree =
        mark.kind == MeasurementMark::Angle || mark.kind == MeasurementMark::Counter;
    const double scale = scaleOf(mark);
    if (!scaleFree && scale <= 0)
        return QStringLiteral("Нужна калибровка");
    const QString text = valueText(measurementResult(mark, 0, scale, inMillimetres));
    return mark.kind == MeasurementMark::Diameter ? QStringLiteral("Ø ") + text : text;
}

// Draws for both the live view and the export. The points are mapped here instead of setting the
// transform on the painter, so that line widths, handles and text keep their size at any zoom.
void MeasurementCanvas::drawMarks(QPainter& painter, const QTransform& transform,
                                  const QRectF& clip, int fontPixelSize, bool handles) const {
    painter.save();
    painter.setClipRect(clip);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QFont font(QStringLiteral("Segoe UI"));
    font.setPixelSize(fontPixelSize);
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);

    for (int i = 0; i < placedMarks.size(); ++i) {
        const MeasurementMark& mark = placedMarks.at(i);
        QList<QPointF> at;
        for (const QPointF& p : mark.vertices())
            at.append(transform.map(p));
        const bool selected = i == selectedMark;
        // The wizard's single reference segment needs no number.
        drawMark(painter, mark, at, fontPixelSize, selected);
        // Counted points are drawn as filled dots already, so they get no handles on top.
        if (handles && mark.kind != MeasurementMark::Counter) {
            const QColor colour(selected ? Palette::markSelected : Palette::mark);
            painter.setPen(QPen(QColor(Palette::handleRim), 2, Qt::SolidLine, Qt::SquareCap));
            painter.setBrush(colour);
            for (const QPointF& p : at)
                painter.drawEllipse(p, 6.0, 6.0);
        }
    }
    // Over every mark, each where it covers no other label and no mark's end.
    QList<Label> labels;
    // Boxes and labels are paired by index below, which relies on the boxes coming back in the
    // order of the labels.
    const QList<QRectF> boxes = placedLabels(transform, clip, fontPixelSize, &labels);
    for (int i = 0; i < boxes.size(); ++i) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(Palette::markLabel));
        painter.drawRoundedRect(boxes.at(i), 5, 5);
        painter.setPen(Qt::white);
        painter.drawText(boxes.at(i), Qt::AlignCenter, labels.at(i).text);
    }
    painter.restore();
}

// Expects points already mapped to the painter's coordinates. Each shape is drawn twice, first as
// a wide halo and then narrower in its own colour, so that it reads on light and dark parts alike.
void MeasurementCanvas::drawMark(QPainter& painter, const MeasurementMark& mark,
                                 const QList<QPointF>& at, int fontPixelSize, bool selected) const {
    if (at.isEmpty())
        return;
    // Selection wins over a counter's group colour. A group without an entry in groupColours takes
    // the common colour.
    const QColor colour = selected ? QColor(Palette::markSelected)
                          : mark.kind == MeasurementMark::Counter && mark.group >= 0 &&
                                  mark.group < groupColours.size()
                              ? groupColours.at(mark.group)
                              : QColor(Palette::mark);
    const double tick = std::max(6.0, fontPixelSize / 2.0);
    const double dot = std::max(5.0, fontPixelSize * 0.4);

    const auto shapes = [&](const QColor& penColour, int width, bool fill) {
        painter.setPen(QPen(penColour, width, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin));
        // A brush left from earlier drawing would otherwise fill the circle of a diameter and hide
        // what is under it.
        painter.setBrush(Qt::NoBrush);
        switch (mark.kind) {
            case MeasurementMark::Distance:
            case MeasurementMark::Diameter: {
                const QPointF a = at.first(), b = at.last();
                painter.drawLine(a, b);
                drawTick(painter, a, b, tick);
                drawTick(painter, b, a, tick);
                if (mark.kind == MeasurementMark::Diameter) {
                    const double radius = QLineF(a, b).length() / 2;
                    painter.drawEllipse((a + b) / 2, radius, radius);
                }
                break;
            }
            case MeasurementMark::Angle:
                if (at.size() == 3) {
                    const QPointF v = at.at(1);
                    painter.drawLine(v, at.at(0));
                    painter.drawLine(v, at.at(2));
                    // The arc takes at most half of the shorter side and at most three font sizes.
                    // Sides of 200 and 60 at font 14 allow 100, 30 and 42, so the radius is 30.
                    const double radius =
                        std::min({QLineF(v, at.at(0)).length() / 2,
                                  QLineF(v, at.at(2)).length() / 2, 3.0 * fontPixelSize});
                    const double start = screenAngle(v, at.at(0));
                    double span = screenAngle(v, at.at(2)) - start;
                    // From 170 to -170 degrees the plain difference is -340, and the remainder
                    // makes it 20.
                    span = std::remainder(span, 360.0);  // the short way round
                    // drawArc counts in sixteenths of a degree.
                    painter.drawArc(QRectF(v.x() - radius, v.y() - radius, 2 * radius, 2 * radius),
                                    qRound(start * 16), qRound(span * 16));
                }
                break;
            case MeasurementMark::Polyline:
                painter.drawPolyline(at.data(), at.size());
                if (at.size() >= 2) {
                    drawTick(painter, at.first(), at.at(1), tick);
                    drawTick(painter, at.last(), at.at(at.size() - 2), tick);
                }
                break;
            case MeasurementMark::Polygon: {
                QColor shade = colour;
                shade.setAlpha(48);
                // The inside is shaded in the second pass only, and thinly, so that the specimen
                // shows through.
                painter.setBrush(fill ? QBrush(shade) : QBrush(Qt::NoBrush));
                painter.drawPolygon(at.data(), at.size());
                break;
            }
            case MeasurementMark::Counter:
                painter.setBrush(fill ? QBrush(penColour) : QBrush(Qt::NoBrush));
                for (const QPointF& p : at)
                    painter.drawEllipse(p, dot, dot);
                break;
        }
    };
    // The halo must come first, or it would cover the coloured line.
    shapes(QColor(Palette::markHalo), outerWidth(fontPixelSize), false);
    shapes(colour, innerWidth(fontPixelSize), true);

    // Every counted point carries its own ordinal, smaller than the labels.
    if (mark.kind == MeasurementMark::Counter) {
        // The smaller font must not outlast this block: drawMarks later writes the labels with the
        // painter's font, into boxes measured for the larger one.
        painter.save();
        QFont small = painter.font();
        small.setPixelSize(std::max(10, fontPixelSize * 4 / 5));
        painter.setFont(small);
        const QFontMetricsF metrics(small);
        for (int k = 0; k < at.size(); ++k) {
            const QString ordinal = QString::number(k + 1);
            const QRectF box(at.at(k).x() + dot, at.at(k).y() - dot - metrics.height(),
                             metrics.horizontalAdvance(ordinal) + 6, metrics.height());
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(Palette::markLabel));
            painter.drawRoundedRect(box, 3, 3);
            painter.setPen(Qt::white);
            painter.drawText(box, Qt::AlignCenter, ordinal);
        }
        painter.restore();
    }
}

// Gives a label's text and the box it would like to have; placedLabels settles the final place
// among the others.
MeasurementCanvas::Label MeasurementCanvas::labelFor(const MeasurementMark& mark, int number,
                                                     const QList<QPointF>& at,
                                                     const QFontMetricsF& metrics,
                                                     int fontPixelSize) const {
    const QString value = markText(mark);
    const QString text = onlyNumbers && number > 0 ? QString::number(number)
                         : number > 0 ? QStringLiteral("%1 · %2").arg(number).arg(value)
                                      : value;
    const double dot = std::max(5.0, fontPixelSize * 0.4);
    // The screen's 10-pixel padding, growing with the font on a large photo.
    const double padding = std::max(10.0, fontPixelSize * 0.6);
    QPointF anchor = labelAnchor(mark.kind, at);
    bool centred = false;
    if (mark.kind == MeasurementMark::Angle && at.size() == 3) {
        // Outside the opening, behind the vertex, where neither side nor the arc runs.
        const QLineF first(at.at(1), at.at(0)), second(at.at(1), at.at(2));
        // The unit vectors along the two sides add up to one that points into the opening, so
        // going against it leads outside. Sides in a straight line cancel out, and the fallback
        // puts the label above the vertex.
        QPointF bisector =
            first.unitVector().p2() - first.p1() + second.unitVector().p2() - second.p1();
        const double length = std::hypot(bisector.x(), bisector.y());
        bisector = length > 1e-9 ? bisector / length : QPointF(0, 1);
        // Half the larger side of the text plus padding and a gap. A text 60 wide with padding 10
        // is centred 48 pixels from the vertex.
        const double reach =
            std::max(metrics.horizontalAdvance(text), metrics.height()) / 2 + padding + 8;
        anchor = at.at(1) - bisector * reach;
        centred = true;
    } else if (mark.kind == MeasurementMark::Counter) {
        // Below the last point, so that its ordinal stays in sight.
        anchor += QPointF(0, metrics.height() + padding + 2 * dot + 9);
    }
    // Above and to the right of its anchor, or centred on it.
    const double boxHeight = metrics.height() + padding;
    const double boxWidth = metrics.horizontalAdvance(text) + 1.6 * padding;
    // For a counter these offsets cancel those added above, which leaves the box's top 2 * dot
    // below the last point: 11.2 pixels at font 14.
    const QPointF corner = centred ? anchor - QPointF(boxWidth / 2, boxHeight / 2)
                                   : anchor + QPointF(9, -boxHeight - 9);
    return Label{text, QRectF(corner, QSizeF(boxWidth, boxHeight))};
}

QList<QRectF> MeasurementCanvas::placedLabels(const QTransform& transform, const QRectF& clip,
                                              int fontPixelSize, QList<Label>* labels) const {
    // Must stay the same font as in drawMarks, since the boxes measured here are filled with text
    // there.
    QFont font(QStringLiteral("Segoe UI"));
    font.setPixelSize(fontPixelSize);
    font.setWeight(QFont::DemiBold);
    const QFontMetricsF metrics(font);
    // The larger of a counted point and a segment's tick.
    const double end =
        std::max(std::max(5.0, fontPixelSize * 0.4), std::max(6.0, fontPixelSize / 2.0));
    QList<QRectF> wanted;
    QList<QRectF> ends;
    // A mark without a number of its own is labelled by its place in the list, counting from 1.
    for (int i = 0; i < placedMarks.size(); ++i) {
        const MeasurementMark& mark = placedMarks.at(i);
        QList<QPointF> at;
        for (const QPointF& p : mark.vertices()) {
            at.append(transform.map(p));
            // The ends of every mark are collected before any label is placed, so labels also
            // avoid marks that come later in the list.
            ends.append(keepClear(at.last(), end));
        }
        // The wizard's single reference segment needs no number.
        const Label label =
            labelFor(mark, measuringReference ? 0 : (mark.number > 0 ? mark.number : i + 1), at,
                     metrics, fontPixelSize);
        wanted.append(label.box);
        if (labels)
            labels->append(label);
    }
    return placeLabels(wanted, ends, clip.adjusted(2, 2, -2, -2));
}

QList<QRectF> MeasurementCanvas::labelBoxes() const {
    if (frameImage.isNull())
        return {};
    const QTransform transform = imageTransform();
    // The same clip and font size as in paintEvent, so that the boxes returned are those seen on
    // the screen.
    const QRectF clip = QRectF(rect()).intersected(transform.mapRect(QRectF(frameImage.rect())));
    return placedLabels(transform, clip, 14, nullptr);
}

void MeasurementCanvas::setCounterGroup(int group) {
    // Choosing the current group again must not close the counter being filled. Another group
    // closes it, as a counter belongs to a single group.
    if (group == currentGroup)
        return;
    currentGroup = group;
    openCounter = -1;
    update();
}

void MeasurementCanvas::setCounterColours(const QList<QColor>& colours) {
    groupColours = colours;
    update();
}

void MeasurementCanvas::setNumbersOnly(bool numbers) {
    onlyNumbers = numbers;
    update();
}

// Shows the points of a mark still being placed. Only paintEvent calls it, so they do not get into
// the exported picture.
void MeasurementCanvas::drawPending(QPainter& painter, const QTransform& transform) const {
    if (unfinishedPoints.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    QList<QPointF> at;
    for (const QPointF& p : unfinishedPoints)
        at.append(transform.map(p));
    if (at.size() > 1) {
        painter.setPen(QPen(QColor(Palette::markSelected), 2, Qt::DashLine));
        painter.drawPolyline(at.data(), at.size());
    }
    painter.setPen(QPen(QColor(Palette::markSelected), 2));
    painter.setBrush(QColor(Palette::markSelected));
    for (const QPointF& p : at)
        painter.drawEllipse(p, 5.0, 5.0);
    painter.restore();
}

// The floor of 16 applies to small frames: 800 × 600 has a diagonal of 1000, which alone would
// give 13.
int MeasurementCanvas::exportFontPixelSize(QSize frame) {
    // A share of the frame's diagonal: 16 pixels up to about 1280 × 720, 29 at 1920 × 1080, 43 at
    // 2592 × 1944, so that labels read alike at any resolution.
    return std::max(16, qRound(std::hypot(frame.width(), frame.height()) / 75));
}

// Renders the frame at its full resolution with a caption band below. The result is a null image
// when there is no frame, scale or mark, or when the picture cannot be allocated, so callers have
// to test it.
QImage MeasurementCanvas::annotated(const QString& caption) const {
    if (frameImage.isNull() || pixelScale <= 0 || placedMarks.isEmpty())
        return QImage();
    const int w = frameImage.width();
    const int h = frameImage.height();
    const int f = exportFontPixelSize(frameImage.size());
    // At 1920 × 1080 the font is 29, so the band is 87 high and the result 1920 × 1167.
    const int footer = std::max(70, 3 * f);

    QImage result(w, h + footer, QImage::Format_ARGB32_Premultiplied);
    if (result.isNull())
        return result;
    result.fill(QColor(Palette::captionBand));
    QPainter painter(&result);
    painter.drawImage(0, 0, frameImage);
    // The picture has the frame's own pixels, so no transform is needed. The clip keeps marks and
    // labels out of the caption band.
    drawMarks(painter, QTransform(), QRectF(0, 0, w, h), f, false);

    // The scale bar: the one painter that the live view and the photos share draws it here, over
    // the frame and under its own setting.
    if (scaleBarPainter) {
        // Whatever the scale bar sets on the painter must not carry over to the caption.
        painter.save();
        scaleBarPainter(painter, QRect(0, 0, w, h), pixelScale);
        painter.restore();
    }

    QFont font(QStringLiteral("Segoe UI"));
    font.setPixelSize(f);
    painter.setFont(font);
    painter.setPen(Qt::white);
    // A QRect built from two points includes both, so w - 17 leaves 16 free columns on the right,
    // as many as on the left.
    painter.drawText(QRect(QPoint(16, h + 8), QPoint(w - 17, h + footer - 9)),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, caption);
    // Ends painting before the image is handed over, as the painter object itself lives until the
    // function returns.
    painter.end();
    return result;
}

// Tries the move on a copy and stores it only if it holds, so a polygon that would cross itself
// keeps its last good outline. The index must be valid; repainting and emitting changed are left
// to the callers.
bool MeasurementCanvas::moveVertex(int markIndex, int vertex, QPointF point) {
    MeasurementMark moved = placedMarks.at(markIndex);
    moved.setVertex(vertex, point);
    if (moved.kind == MeasurementMark::Polygon && polygonCrossesItself(moved.points)) {
        canvasNotice = crossingNotice;
        return false;
    }
    canvasNotice.clear();
    placedMarks[markIndex] = moved;
    return true;
}

void MeasurementCanvas::select(int index, int vertex) {
    // The signal reports a change of mark only; going to another point of the same mark repaints
    // without it.
    const bool moved = index != selectedMark;
    selectedMark = index;
    selectedMarkVertex = index >= 0 ? vertex : -1;
    update();
    if (moved)
        emit selectionChanged(index);
}

// Drops unfinished points, but an open counter is merely closed and keeps its points. It does not
// repaint, so callers do.
void MeasurementCanvas::cancelPending() {
    canvasNotice.clear();
    unfinishedPoints.clear();
    openCounter = -1;
}

void MeasurementCanvas::completeMark(MeasurementMark mark) {
    // The reference segment and marks made without a stamp stay unnumbered. A stamped mark stores
    // the scale even when it is 0, so a later setScale does not fill it in; restamp does.
    if (stamp > 0 && !measuringReference) {
        mark.number = nextNumber++;
        mark.objective = stamp;
        mark.micronsPerPixel = pixelScale;
    }
    placedMarks.append(mark);
    unfinishedPoints.clear();
    // The last point placed is the one to nudge.
    select(placedMarks.size() - 1, mark.vertexCount() - 1);
    emit changed();
}

// Takes a click that grabbed nothing and decides by the tool whether it extends, finishes or
// starts a mark.
void MeasurementCanvas::addPoint(QPointF point, QPointF widgetPosition) {
    canvasNotice.clear();
    if (currentTool == MeasurementMark::Counter && !measuringReference) {
        if (openCounter >= 0 && openCounter < placedMarks.size()) {
            placedMarks[openCounter].points.append(point);
            select(openCounter, placedMarks.at(openCounter).points.size() - 1);
            emit changed();
        } else {
            // Set before the mark is appended, so that the present size is exactly the index it is
            // about to get.
            openCounter = placedMarks.size();
            MeasurementMark counter = MeasurementMark::path(MeasurementMark::Counter, {point});
            counter.group = currentGroup;
            completeMark(counter);
        }
        return;
    }
    if (unfinishedPoints.isEmpty()) {
        // A new reference replaces the old one, because referencePixels accepts a single mark
        // only. The call also empties unfinishedPoints, so it has to come before the first point
        // is stored.
        if (measuringReference)
            clear();
        unfinishedPoints = {point};
        return;
    }
    // A click near the first vertex closes the outline. The distance is measured in widget pixels,
    // so the target stays equally easy to hit at any zoom.
    if (currentTool == MeasurementMark::Polygon && unfinishedPoints.size() >= 3 &&
        QLineF(imageTransform().map(unfinishedPoints.first()), widgetPosition).length() <=
            hitRadius) {
        finishPending();
        return;
    }
    if (QLineF(unfinishedPoints.last(), point).length() < minimumSegment)
        return;
    unfinishedPoints.append(point);
    // Segments end at their second point and angles at their third. Polylines and polygons go on
    // until finishPending.
    if (MeasurementMark::isSegment(currentTool) && unfinishedPoints.size() == 2)
        completeMark(
            MeasurementMark{currentTool, unfinishedPoints.at(0), unfinishedPoints.at(1), {}});
    else if (currentTool == MeasurementMark::Angle && unfinishedPoints.size() == 3)
        completeMark(MeasurementMark::path(MeasurementMark::Angle, unfinishedPoints));
}

void MeasurementCanvas::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    if (event->button() == Qt::RightButton || event->button() == Qt::MiddleButton) {
        panning = true;
        lastPanPosition = event->position();
        setCursor(Qt::ClosedHandCursor);
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    // A press outside the image neither grabs nor adds anything.
    const std::optional<QPointF> p = imagePoint(event->position(), false);
    if (!p)
        return;

    // The newest mark wins, and within a mark the nearest point, the earlier on a tie, so that a
    // dense count hands over the point meant. While counting, every plain click counts, however
    // close to a point already counted: Shift grabs one instead. Counted points of other
    // counters are grabbed only once their counter is selected, so that dense counts do not
    // catch the clicks of another tool.
    const bool grabbing = event->modifiers() & Qt::ShiftModifier;
    const bool countingClicks = currentTool == MeasurementMark::Counter && !measuringReference;
    const QTransform transform = imageTransform();
    // Zoomed in, points close together on the specimen are far apart on the screen: the reach
    // narrows, so that the point under the pointer is the one taken.
    const double grab = std::max(minimumGrab, hitRadius / std::sqrt(zoomFactor));
    for (int i = placedMarks.size() - 1; i >= 0 && (grabbing || !countingClicks); --i) {
        if (placedMarks.at(i).kind == MeasurementMark::Counter && i != selectedMark && !grabbing)
            continue;
        const QList<QPointF> vertices = placedMarks.at(i).vertices();
        int nearest = -1;
        double nearestDistance = grab;
        for (int v = 0; v < vertices.size(); ++v) {
            const double distance =
                QLineF(transform.map(vertices.at(v)), event->position()).length();
            // The first candidate may lie exactly at the reach; after that only a strictly nearer
            // point replaces it, which is what keeps the earlier one on a tie.
            if (distance < nearestDistance || (nearest < 0 && distance <= grab)) {
                nearest = v;
                nearestDistance = distance;
            }
        }
        if (nearest >= 0) {
            // dragVertex has a meaning only together with selectedMark, so the mark is selected
            // before the drag starts.
            select(i, nearest);
            dragVertex = nearest;
            dragPointer = event->position();
            update();
            return;
        }
    }
    addPoint(*p, event->position());
    update();
}

// Releasing any button ends a drag as well as a shift of the image.
void MeasurementCanvas::mouseReleaseEvent(QMouseEvent*) {
    dragVertex = -1;
    panning = false;
    if (measuringReference)
        setCursor(Qt::CrossCursor);
    else
        unsetCursor();
    update();  // the loupe goes
}

void MeasurementCanvas::mouseMoveEvent(QMouseEvent* event) {
    if (panning) {
        pan += event->position() - lastPanPosition;
        // The centre may move by half the zoomed widget: 800 wide at zoom 2 allows 800 either way,
        // so the image cannot be lost far outside the view.
        const double limitX = width() * zoomFactor / 2;
        const double limitY = height() * zoomFactor / 2;
        pan = QPointF(std::clamp(pan.x(), -limitX, limitX), std::clamp(pan.y(), -limitY, limitY));
        lastPanPosition = event->position();
        update();
        return;
    }
    if (dragVertex >= 0 && selectedMark >= 0 && selectedMark < placedMarks.size()) {
        // Clamped, so that dragging past the frame carries the point along its edge instead of
        // stopping it.
        const std::optional<QPointF> p = imagePoint(event->position(), true);
        if (!p)
            return;
        dragPointer = event->position();
        const bool moved = moveVertex(selectedMark, dragVertex, *p);
        update();
        // A refused move repaints, to show the notice, but tells listeners nothing.
        if (moved)
            emit changed();
    }
}

void MeasurementCanvas::mouseDoubleClickEvent(QMouseEvent* event) {
    // The first press of the double click placed the last vertex; the second ends the line.
    const bool path =
        currentTool == MeasurementMark::Polyline || currentTool == MeasurementMark::Polygon;
    if (event->button() == Qt::LeftButton && path && !measuringReference) {
        finishPending();
        event->accept();
        return;
    }
    // Qt sends this event in place of the second press. Passing it on keeps quick clicks from
    // being lost, for instance while counting.
    mousePressEvent(event);
}

void MeasurementCanvas::wheelEvent(QWheelEvent* event) {
    // The two factors are inverses, so between the limits one step in and one step out return to
    // the same zoom.
    setZoom(zoomFactor * (event->angleDelta().y() > 0 ? 1.25 : 0.8));
    event->accept();
}

void MeasurementCanvas::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
        removeSelected();
        event->accept();
        return;
    }
    // With nothing unfinished the key falls through to QWidget, which leaves it to the parent,
    // such as a dialog that closes on Escape.
    if (key == Qt::Key_Escape && (hasPendingPoint() || counting())) {
        cancelPending();
        update();
        event->accept();
        return;
    }
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && (hasPendingPoint() || counting())) {
        finishPending();
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::Undo) && canUndo()) {
        undo();
        event->accept();
        return;
    }
    // Arrow keys may arrive with the keypad modifier, so that one is allowed; with any other
    // modifier the key is not taken for nudging.
    const bool plain = !(event->modifiers() & ~Qt::KeypadModifier);
    if (plain && selectedMark >= 0 && selectedMarkVertex >= 0 &&
        (key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down)) {
        nudgeSelected(key == Qt::Key_Left    ? -1
                      : key == Qt::Key_Right ? 1
                                             : 0,
                      key == Qt::Key_Up     ? -1
                      : key == Qt::Key_Down ? 1
                                            : 0);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Paints from back to front: frame, marks with labels, unfinished points, notice and, on top, the
// loupe.
void MeasurementCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(Palette::canvasBackground));
    if (frameImage.isNull()) {
        painter.setPen(QColor(Palette::canvasText));
        painter.drawText(rect().adjusted(25, 25, -25, -25), Qt::AlignCenter | Qt::TextWordWrap,
                         QStringLiteral("Здесь появится зафиксированный кадр микроскопа"));
        return;
    }
    const QTransform transform = imageTransform();
    // The transform is for the image alone. It is undone before the marks, whose points drawMarks
    // maps itself.
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.setTransform(transform);
    painter.drawImage(QPointF(0, 0), frameImage);
    painter.restore();

    const QRectF clip = QRectF(rect()).intersected(transform.mapRect(QRectF(frameImage.rect())));
    drawMarks(painter, transform, clip, 14, true);
    drawPending(painter, transform);
    if (!canvasNotice.isEmpty()) {
        // Over the top of the frame, where the user looks while placing the points.
        QFont font = painter.font();
        font.setPixelSize(14);
        font.setWeight(QFont::DemiBold);
        painter.setFont(font);
        const QFontMetricsF metrics(font);
        // Centred on the visible part of the frame and sized to the text, with 14 pixels to spare
        // on each side.
        const QRectF band(clip.center().x() - metrics.horizontalAdvance(canvasNotice) / 2 - 14,
                          clip.top() + 8, metrics.horizontalAdvance(canvasNotice) + 28,
                          metrics.height() + 12);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(Palette::markLabel));
        painter.drawRoundedRect(band, 6, 6);
        painter.setPen(Qt::white);
        painter.drawText(band, Qt::AlignCenter, canvasNotice);
    }
    if (const std::optional<Loupe> magnifier = loupe())
        magnifier->paint(painter, frameImage);
}
