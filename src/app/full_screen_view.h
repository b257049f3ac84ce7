#pragma once

#include <QTimer>
#include <QWidget>

class QLabel;
class QPushButton;
class QToolButton;

// Full screen with the image alone: the image card's content on black over the whole window,
// and a small bar (zoom, photo, record, exit) that shows while the pointer moves and hides a few
// seconds after it stops. The content is lent for the time and given back to its place in the
// card.
class FullScreenView : public QWidget {
    Q_OBJECT
public:
    explicit FullScreenView(QWidget* window);

    static constexpr int barHideMs = 3000;

    // Takes `content` out of its layout (a placeholder keeps its place) and shows it alone.
    void enter(QWidget* content);
    // Puts the content back where it was and hides this view.
    void leave();
    bool isActive() const { return content != nullptr; }

    // The bar appears and its hiding starts anew.
    void showBar();
    void hideBar();
    QWidget* bar() const { return barWidget; }
    const QTimer& barTimer() const { return hideTimer; }

    QLabel* zoomLabel() const { return zoomText; }
    QToolButton* zoomOutButton() const { return zoomOut; }
    QToolButton* zoomInButton() const { return zoomIn; }
    QPushButton* photoButton() const { return photo; }
    QPushButton* recordButton() const { return record; }
    QPushButton* exitButton() const { return exit; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeBar();

    QWidget* content = nullptr;
    QWidget* placeholder = nullptr;
    QWidget* barWidget = nullptr;
    QLabel* zoomText = nullptr;
    QToolButton* zoomOut = nullptr;
    QToolButton* zoomIn = nullptr;
    QPushButton* photo = nullptr;
    QPushButton* record = nullptr;
    QPushButton* exit = nullptr;
    QTimer hideTimer;
};
