#pragma once

#include <QWidget>

// The small picture beside the guide's texts: a cable symbol while connecting, a magnifier once
// everything is ready.
class GuideIllustration : public QWidget {
    Q_OBJECT
public:
    explicit GuideIllustration(QWidget* parent = nullptr);

    // The guide's current step, copied on every refresh of the guide.
    int step = 0;

protected:
    void paintEvent(QPaintEvent* event) override;
};
