#pragma once

#include <QWidget>

// A plain widget that paints its style-sheet background with the microcosm field over it.
class MicrocosmShell : public QWidget {
    Q_OBJECT
public:
    explicit MicrocosmShell(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
