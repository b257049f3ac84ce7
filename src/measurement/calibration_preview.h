#pragma once

#include <QImage>
#include <QWidget>

// The plain image view of the wizard's sharp-frame page: the live or frozen frame fitted into a
// light rounded card, or a waiting text while there is no frame. The wizard assigns `image`
// directly and calls update().
class CalibrationPreview : public QWidget {
    Q_OBJECT
public:
    explicit CalibrationPreview(QWidget* parent = nullptr);

    QImage image;

    // Where the image is drawn for the current widget size; empty without an image.
    QRect targetRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};
