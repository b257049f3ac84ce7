#pragma once

#include <QImage>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QTransform>
#include <QWidget>

#include <optional>

#include "measurement/measurement_mark.h"

class QPainter;

// Shows one frozen frame fitted to the widget, lets the user place, drag and delete marks, zoom
// with the wheel and pan with the right or middle button, and labels the marks with real lengths
// once it has a scale. In reference mode it holds at most one segment.
class MeasurementCanvas : public QWidget {
    Q_OBJECT
public:
    explicit MeasurementCanvas(QWidget* parent = nullptr);

    void setImage(const QImage& image);
    void setTool(MeasurementMark::Kind tool, bool reference);
    void setScale(double micronsPerPixel, bool millimetres);
    void setZoom(double zoom);
    void clear();
    void removeSelected();
    // Brings back marks without emitting changed(); selected is -1 for none.
    void restoreMarks(const QList<MeasurementMark>& marks, int selected);

    double referencePixels() const;
    QTransform imageTransform() const;
    std::optional<QPointF> imagePoint(QPointF widgetPoint, bool clamp) const;
    QString markText(const MeasurementMark& mark) const;
    void drawMarks(QPainter& painter, const QTransform& transform, const QRectF& clip,
                   int fontPixelSize, bool handles) const;
    // The frame at full resolution with its marks and a caption footer; null without an image,
    // a scale or a mark.
    QImage annotated(const QString& caption) const;

    const QList<MeasurementMark>& marks() const { return m_marks; }
    double zoom() const { return m_zoom; }
    const QImage& image() const { return m_image; }
    double scale() const { return m_scale; }
    bool millimetres() const { return m_millimetres; }
    MeasurementMark::Kind tool() const { return m_tool; }
    bool referenceMode() const { return m_referenceMode; }
    int selectedIndex() const { return m_selected; }
    bool hasPendingPoint() const { return m_pending; }
    QPointF panOffset() const { return m_pan; }

signals:
    void changed();
    void zoomChanged(double zoom);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_image;
    QList<MeasurementMark> m_marks;
    bool m_pending = false;
    QPointF m_pendingStart;
    MeasurementMark::Kind m_tool = MeasurementMark::Distance;
    bool m_referenceMode = false;
    bool m_millimetres = false;
    bool m_panning = false;
    int m_selected = -1;
    int m_dragEnd = -1;
    double m_scale = 0;
    double m_zoom = 1;
    QPointF m_pan;
    QPointF m_lastPanPosition;
};
