#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>

// The live image: the latest frame fitted into a rounded dark frame, enlarged by the view zoom
// and turned by the view rotation; a placeholder drawing while there is no frame. Its owner sets
// the fields and repaints it.
class Preview : public QWidget {
    Q_OBJECT
public:
    explicit Preview(QWidget* parent = nullptr);

    QImage image;          // the frame to show; null shows the placeholder
    double zoom = 1.0;     // 1.0 … 4.0 relative to the fitted size
    int rotation = 0;      // degrees clockwise: 0, 90, 180 or 270
    bool waiting = false;  // a session runs but no frame has come yet

    // The colour behind the rounded corners, when the owner knows it is plain. The view then paints
    // every one of its pixels itself (Qt::WA_OpaquePaintEvent), so a new frame does not repaint the
    // widgets underneath as well. Invalid (the default): the corners stay see-through.
    void setSurround(const QColor& colour);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor surround;
    double frameScale() const;
    // The widget pixels that the opaque frame paints over completely.
    QRegion hiddenByFrame() const;
    void paintFrame(QPainter& painter);
    void paintPlaceholder(QPainter& painter);
};
