#pragma once

#include <QPushButton>
#include <QTimer>

// The large painted "what do I see" button: green face, two-line caption, search icon and a
// slow light band sweeping down while the button is usable.
class SearchButton : public QPushButton {
    Q_OBJECT
public:
    explicit SearchButton(const QString& text, QWidget* parent = nullptr);

    // Vertical position of the light band as a fraction of the height (−0.25 … 1.25).
    double bandPhase() const { return phase; }
    bool isAnimating() const { return timer.isActive(); }
    // One animation tick: moves the band down and repaints.
    void advance();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateAnimation();

    QTimer timer;
    double phase = -0.25;
};
