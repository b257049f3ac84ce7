#pragma once

#include <QImage>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QTransform>
#include <QWidget>

#include <functional>
#include <optional>

#include "measurement/measurement_loupe.h"
#include "measurement/measurement_mark.h"

class QFontMetricsF;
class QPainter;

// Shows one frozen frame fitted to the widget, lets the user place, drag, nudge and delete marks,
// zoom with the wheel and pan with the right or middle button, and labels the marks with real
// values once it has a scale. In reference mode it holds at most one segment.
//
// A distance, diameter or angle is done when its last point is placed; a polyline or polygon
// when the user double-clicks, presses Enter or (polygon) clicks its first point again; a
// counter gathers clicks until Enter, Escape or another tool.
class MeasurementCanvas : public QWidget {
    Q_OBJECT
public:
    // Draws the scale bar onto the exported photo; frame is the image's rectangle in it.
    using ScaleBarPainter =
        std::function<void(QPainter& painter, const QRect& frame, double micronsPerPixel)>;

    explicit MeasurementCanvas(QWidget* parent = nullptr);

    void setImage(const QImage& image);
    void setTool(MeasurementMark::Kind tool, bool reference);
    void setScale(double micronsPerPixel, bool millimetres);
    void setZoom(double zoom);
    // Starts over: no marks and nothing to undo.
    void clear();
    // From now on each new mark gets the next number and this objective with the canvas's
    // current scale; 0 (the default) leaves marks unstamped, measured with the current scale.
    void setStamp(int objective);
    int stampObjective() const { return stamp; }
    // Gives the marks (all, or only those measured without a scale) the objective and scale,
    // as one step that undo takes back; the number of marks changed.
    int restamp(int objective, double micronsPerPixel, bool onlyUnscaled);
    // The user's removals; both can be undone.
    void removeSelected();
    void removeAll();
    bool canUndo() const { return !undoSteps.isEmpty(); }
    // A step undo takes back: marks removed, or the objective and scale marks had before.
    struct UndoStep {
        QList<MeasurementMark> removed;
        QList<int> removedAt;  // where each removed mark stood
        QList<MeasurementMark> restamped;
        int stamp = 0;
    };
    // Everything the canvas holds of one frame, to put it aside while another frame is shown.
    struct Sheet {
        QList<MeasurementMark> marks;
        QList<UndoStep> undo;
        int nextNumber = 1;
        int stamp = 0;
    };
    Sheet sheet() const;
    // Shows the image with its marks, at the fitted zoom; nothing pending.
    void showSheet(const QImage& image, const Sheet& sheet);
    void undo();
    // Ends a polyline or polygon under construction, or the counter being clicked.
    void finishPending();
    // -1 for none.
    void setSelectedIndex(int index);
    // Moves the selected point by whole image pixels, within the frame.
    void nudgeSelected(int dx, int dy);
    // Brings back marks without emitting changed(); selected is -1 for none.
    void restoreMarks(const QList<MeasurementMark>& marks, int selected);
    void setScaleBarPainter(ScaleBarPainter painter) { scaleBarPainter = std::move(painter); }
    // The class the next counted points go to, and the colours of the classes (index = class);
    // without colours every counter has the marks' colour. A change of class ends the count
    // under way, so that the next click starts a counter of its own.
    void setCounterGroup(int group);
    int counterGroup() const { return currentGroup; }
    void setCounterColours(const QList<QColor>& colours);
    // Labels with the marks' numbers alone, for a crowded frame; the table keeps the values.
    void setNumbersOnly(bool numbers);
    bool numbersOnly() const { return onlyNumbers; }
    // What the canvas tells over the frame, e.g. why an outline does not close; empty for none.
    QString notice() const { return canvasNotice; }
    // The labels' boxes as the screen shows them, in widget coordinates, in the marks' order.
    QList<QRectF> labelBoxes() const;

    double referencePixels() const;
    QTransform imageTransform() const;
    std::optional<QPointF> imagePoint(QPointF widgetPoint, bool clamp) const;
    QString markText(const MeasurementMark& mark) const;
    void drawMarks(QPainter& painter, const QTransform& transform, const QRectF& clip,
                   int fontPixelSize, bool handles) const;
    // The frame at full resolution with its numbered marks, the scale bar and a caption footer;
    // null without an image, a scale or a mark.
    QImage annotated(const QString& caption) const;
    // The size of the exported photo's labels and caption for a frame of that size.
    static int exportFontPixelSize(QSize frame);

    const QList<MeasurementMark>& marks() const { return placedMarks; }
    double zoom() const { return zoomFactor; }
    const QImage& image() const { return frameImage; }
    double scale() const { return pixelScale; }
    bool millimetres() const { return inMillimetres; }
    MeasurementMark::Kind tool() const { return currentTool; }
    bool referenceMode() const { return measuringReference; }
    int selectedIndex() const { return selectedMark; }
    int selectedVertex() const { return selectedMarkVertex; }
    bool hasPendingPoint() const { return !unfinishedPoints.isEmpty(); }
    const QList<QPointF>& pendingPoints() const { return unfinishedPoints; }
    bool counting() const { return openCounter >= 0; }
    QPointF panOffset() const { return pan; }
    // The magnifier, while a point is being dragged.
    std::optional<Loupe> loupe() const;

signals:
    void changed();
    void zoomChanged(double zoom);
    void selectionChanged(int index);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void select(int index, int vertex);
    // A point moved by a drag or a nudge; refused, with the notice, when a polygon would cross
    // itself.
    bool moveVertex(int markIndex, int vertex, QPointF point);
    // A mark's label: its text and the box it would take standing alone.
    struct Label {
        QString text;
        QRectF box;
    };
    Label labelFor(const MeasurementMark& mark, int number, const QList<QPointF>& at,
                   const QFontMetricsF& metrics, int fontPixelSize) const;
    QList<QRectF> placedLabels(const QTransform& transform, const QRectF& clip, int fontPixelSize,
                               QList<Label>* labels) const;
    void addPoint(QPointF point, QPointF widgetPosition);
    void completeMark(MeasurementMark mark);
    void pushUndo(const UndoStep& step);
    double scaleOf(const MeasurementMark& mark) const;
    void cancelPending();
    void drawMark(QPainter& painter, const MeasurementMark& mark, const QList<QPointF>& at,
                  int fontPixelSize, bool selected) const;
    void drawPending(QPainter& painter, const QTransform& transform) const;

    QImage frameImage;
    QList<MeasurementMark> placedMarks;
    QList<QPointF> unfinishedPoints;
    int openCounter = -1;
    MeasurementMark::Kind currentTool = MeasurementMark::Distance;
    bool measuringReference = false;
    bool inMillimetres = false;
    bool panning = false;
    int selectedMark = -1;
    int selectedMarkVertex = -1;
    int dragVertex = -1;
    QPointF dragPointer;
    double pixelScale = 0;  // microns per image pixel; 0 without a calibration
    double zoomFactor = 1;
    QPointF pan;
    QPointF lastPanPosition;
    QList<UndoStep> undoSteps;
    int nextNumber = 1;
    int stamp = 0;
    ScaleBarPainter scaleBarPainter;
    QString canvasNotice;
    bool onlyNumbers = false;
    int currentGroup = 0;
    QList<QColor> groupColours;
};
