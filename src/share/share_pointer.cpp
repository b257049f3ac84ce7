/*
 * Translates mouse events on the preview into frame positions for the sharing service. Moves and
 * changes of the view go through follow(), which inverts the current image transform, while
 * leaving or hiding the view withdraws the marker directly. Events are only observed and still
 * reach the view.
 */
#include "share/share_pointer.h"

#include <QCursor>
#include <QEvent>
#include <QMouseEvent>

#include "capture/preview.h"
#include "share/share_service.h"

SharePointerFollower::SharePointerFollower(ShareService& service, Preview* view)
    : QObject(view), service(service), view(view) {
    view->installEventFilter(this);
    // Turned on with the pointer already resting on the image, or the image zoomed or panned
    // under a resting pointer: the spot it rests on now, without waiting for a move.
    const auto followResting = [this] {
        if (this->view->underMouse())
            follow(this->view->mapFromGlobal(QCursor::pos()));
    };
    connect(&service, &ShareService::pointerModeChanged, this, followResting);
    connect(view, &Preview::viewChanged, this, followResting);
}

bool SharePointerFollower::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view) {
        switch (event->type()) {
            case QEvent::MouseMove:
                follow(static_cast<QMouseEvent*>(event)->position());
                break;
            case QEvent::Leave:
            case QEvent::Hide:
                service.hidePointer();
                break;
            default:
                break;
        }
    }
    return QObject::eventFilter(watched, event);
}

// Does nothing while pointer mode is off. With a frame of 1920×1080 drawn at half size from the
// widget's corner, widget point (100, 50) becomes (200, 100). A null image, an uninvertible
// transform or a point outside the frame hides the marker.
void SharePointerFollower::follow(const QPointF& widgetPoint) {
    if (!service.pointerMode())
        return;
    const QSize frame = view->frameSize().isEmpty() ? view->image().size() : view->frameSize();
    bool invertible = false;
    const QPointF at = view->imageTransform().inverted(&invertible).map(widgetPoint);
    if (view->image().isNull() || !invertible || !QRectF(QPointF(), QSizeF(frame)).contains(at))
        service.hidePointer();
    else
        service.pointAt(at, frame);
}
