#pragma once

#include <QFrame>

// A frame (the home tip card) with the microcosm field inside its rounded corners.
class MicrocosmPanel : public QFrame {
    Q_OBJECT
public:
    explicit MicrocosmPanel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
