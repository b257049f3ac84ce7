#pragma once

#include <QColor>
#include <QImage>
#include <QMarginsF>
#include <QPointF>
#include <QTransform>
#include <QWidget>

// The live image: the latest frame fitted into a rounded dark frame, enlarged by the view zoom,
// moved by panning, mirrored and turned as the user chose; a placeholder drawing while there is
// no frame. Every setter repaints; the wheel, a drag and a double-click change zoom and pan
// themselves and report it through viewChanged().
class Preview : public QWidget {
    Q_OBJECT
public:
    explicit Preview(QWidget* parent = nullptr);

    // The frame to show; null shows the placeholder. `frameSize` is the camera frame's size,
    // where the image is the frame reduced for the screen; empty: the image's own size. Zoom,
    // pan and the transform are in the camera frame's pixels either way.
    void setImage(const QImage& image, const QSize& frameSize = QSize());
    const QImage& image() const { return frameImage; }
    QSize frameSize() const { return cameraFrameSize; }
    // Relative to the fitted size: 1.0 … maxZoom(); set as given, the pan kept.
    void setZoom(double zoom);
    double zoom() const { return zoomFactor; }
    // Degrees clockwise: 0, 90, 180 or 270.
    void setRotation(int degrees);
    int rotation() const { return rotationDegrees; }
    // A session runs but no frame has come yet.
    void setWaiting(bool waiting);
    bool isWaiting() const { return waitingForFrame; }
    // Mirroring of the camera's frame before it is turned: left and right, top and bottom.
    void setMirror(bool horizontal, bool vertical);
    bool mirrorHorizontal() const { return mirroredHorizontally; }
    bool mirrorVertical() const { return mirroredVertically; }
    // The calibrated scale of the frame, 0 when there is none; with the scale bar shown it is
    // drawn over the image.
    void setMicronsPerPixel(double micronsPerPixel);
    double micronsPerPixel() const { return scaleMicronsPerPixel; }
    void setScaleBarShown(bool shown);
    bool scaleBarShown() const { return scaleBarVisible; }

    // One step of the zoom buttons and of a wheel notch, in units of the fitted size.
    static constexpr double zoomStep = 0.25;

    // The colour behind the rounded corners, when the owner knows it is plain. The view then paints
    // every one of its pixels itself (Qt::WA_OpaquePaintEvent), so a new frame does not repaint the
    // widgets underneath as well. Invalid (the default): the corners stay see-through.
    void setSurround(const QColor& colour);
    // Image only: square corners and black bars, for full screen.
    void setBare(bool bare);
    bool isBare() const { return bare; }

    // Frame pixels to widget pixels, as painted now.
    QTransform imageTransform() const;
    // Widget pixels per frame pixel at zoom 1.
    double fitScale() const;
    // The zoom at which one frame pixel covers one screen pixel.
    double pixelZoom() const;
    // 4 × the fitted size, or the frame's own pixels where that is larger.
    double maxZoom() const;
    // Screen pixels per frame pixel as shown now: 1.0 is 100 % of the camera's pixels.
    double pixelShare() const;

    // Sets the zoom (clamped to 1 … maxZoom()) keeping the frame point under `anchor`, a widget
    // point, where it is; and pans by `delta` widget pixels. Panning stops at the frame's edges, or
    // short of them by a bar that a zoom from fit still leaves (see clampedShift()).
    void zoomAt(double newZoom, const QPointF& anchor);
    void zoomAtCentre(double newZoom);
    void panBy(const QPointF& delta);
    // Zoom 1, centred; the rotation and the mirror stay.
    void fit();
    // Between the fitted size and 100 % of the camera's pixels, around `anchor`.
    void toggleFitAndPixels(const QPointF& anchor);

    // The scale bar as painted now, in widget pixels; empty when none is shown.
    QRectF scaleBarRect() const;

signals:
    // Zoom or pan changed through the widget's own input.
    void viewChanged();
    // The pointer moved over the widget (with or without a button).
    void pointerMoved();
    // Space while the view has the focus.
    void spacePressed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QImage frameImage;
    QSize cameraFrameSize;
    double zoomFactor = 1.0;
    int rotationDegrees = 0;
    bool waitingForFrame = false;
    bool mirroredHorizontally = false;
    bool mirroredVertically = false;
    double scaleMicronsPerPixel = 0;
    bool scaleBarVisible = true;
    QColor surround;
    bool bare = false;
    // The frame point at the widget centre, as an offset from the frame's centre; kept within
    // the frame's edges, less the bars allowed, by clampedShift().
    QPointF shift;
    // The widest bar the frame may leave on each side of the widget, in widget pixels: what the
    // last zoom or pan left, at most the fitted bar (the unlimited value stands for that).
    static constexpr double unlimited = 1e9;
    static inline const QMarginsF unlimitedBars{unlimited, unlimited, unlimited, unlimited};
    QMarginsF keptBars = unlimitedBars;
    bool dragging = false;
    QPointF dragFrom;
    bool framePainted = false;  // the last paint showed a frame, not the placeholder

    QSize extent() const { return cameraFrameSize.isEmpty() ? frameImage.size() : cameraFrameSize; }
    QTransform transformFor(const QPointF& centreShift) const;
    QTransform linearPart() const;
    QPointF clampedShift(const QPointF& wanted) const;
    // After a zoom or a pan: the bars as they are now become the widest allowed.
    void narrowKeptBars();
    void updateCursor();
    // The widget pixels that the opaque frame paints over completely.
    QRegion hiddenByFrame() const;
    void paintFrame(QPainter& painter);
    void paintScaleBar(QPainter& painter);
    void paintPlaceholder(QPainter& painter);
};
