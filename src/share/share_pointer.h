#pragma once

#include <QObject>

class Preview;
class ShareService;

// Follows the teacher's mouse over the live image while «Указка» is on and tells the sharing
// where it points, in the camera frame's pixels: the same spot on every pupil's screen whatever
// the teacher's zoom, pan, mirror or turn. Leaving the image, or the image leaving the screen,
// takes the marker away. Watches the view from outside, as an event filter, and dies with it.
class SharePointerFollower : public QObject {
    Q_OBJECT
public:
    SharePointerFollower(ShareService& service, Preview* view);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow(const QPointF& widgetPoint);

    ShareService& service;
    Preview* view;
};
