#pragma once

#include <QPushButton>
#include <QTimer>

// Takes a picture that only decorates (the search card's magnifier beside its heading) out of
// what a screen reader reads: it has nothing to say that the words beside it do not.
void setDecorative(QWidget* picture);

// The large painted "what do I see" button: green face, two-line caption, search icon and a
// slow light band sweeping down while the button is usable and in sight: the sweep rests while
// the button is hidden (its card, or the minimised window) or its window is not the active one,
// and goes on from where it stood.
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
    bool event(QEvent* event) override;

private:
    void updateAnimation();

    QTimer timer;
    double phase = -0.25;
    // Between a show and a hide event; unlike isVisible() this also follows the window system's
    // own hiding, as when the window is minimised.
    bool shown = false;
};
