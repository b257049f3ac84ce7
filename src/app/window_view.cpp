// Image-only full screen of the main window, and the manual page that fits what it shows.
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>

#include "app/full_screen_view.h"
#include "app/right_column.h"
#include "app/spoken_state.h"
#include "app/window.h"
#include "capture/preview.h"

// The view is created on the first switch to full screen and kept afterwards, so its existence
// alone does not mean it is showing.
bool Window::imageOnly() const {
    return fullView && fullView->isActive();
}

void Window::toggleFullScreen() {
    if (imageOnly()) {
        leaveFullScreen();
        return;
    }
    // Built and connected once, then reused: connecting again at each entry would make one click
    // act several times.
    if (!fullView) {
        fullView = new FullScreenView(this);
        // The column's button is asked again at the click, because the bar's own enabled state is
        // only a copy from the last sync.
        connect(fullView->zoomOutButton(), &QToolButton::clicked, this, [this] {
            if (rightColumn->viewControl(RightColumn::ViewControl::ZoomOut)->isEnabled())
                rightColumn->changeZoom(-Preview::zoomStep);
        });
        connect(fullView->zoomInButton(), &QToolButton::clicked, this, [this] {
            if (rightColumn->viewControl(RightColumn::ViewControl::ZoomIn)->isEnabled())
                rightColumn->changeZoom(Preview::zoomStep);
        });
        // Passed on as a click of the column's button, so the bar follows the same path, and
        // click() does nothing while that button is disabled.
        connect(fullView->photoButton(), &QPushButton::clicked, rightColumn->photoControl(),
                &QPushButton::click);
        connect(fullView->recordButton(), &QPushButton::clicked, rightColumn->recordControl(),
                &QPushButton::click);
        connect(fullView->exitButton(), &QPushButton::clicked, this, &Window::leaveFullScreen);
    }
    rightColumn->hideCameraPanel();
    // Read before showFullScreen() changes it. The full-screen bit is masked out, so a maximized
    // window is remembered as just maximized.
    stateBeforeFullScreen = windowState() & ~Qt::WindowFullScreen;
    rightColumn->livePreview()->setBare(true);
    fullView->enter(rightColumn->pageStack());
    centralWidget()->hide();
    showFullScreen();
    // Has to follow enter(), since the sync returns at once while the view is inactive.
    syncFullScreenBar();
    fullView->zoomLabel()->setText(rightColumn->zoomText());
    rightColumn->livePreview()->setFocus();
}

// The two halves are independent: the picture goes back if the view is active, and the window
// state is restored only if the window is still full screen.
void Window::leaveFullScreen() {
    if (imageOnly()) {
        fullView->leave();
        rightColumn->livePreview()->setBare(false);
        centralWidget()->show();
    }
    if (!isFullScreen())
        return;
    if (stateBeforeFullScreen & Qt::WindowMaximized)
        showMaximized();
    else
        showNormal();
}

// Copies one way, from the column's controls to the bar, so it has to run again whenever those
// change.
void Window::syncFullScreenBar() {
    if (!imageOnly())
        return;
    fullView->photoButton()->setEnabled(rightColumn->photoControl()->isEnabled());
    fullView->recordButton()->setEnabled(rightColumn->recordControl()->isEnabled());
    fullView->recordButton()->setText(rightColumn->recordControl()->text());
    SpokenState::setName(fullView->recordButton(), rightColumn->recordSpokenName());
    fullView->zoomOutButton()->setEnabled(
        rightColumn->viewControl(RightColumn::ViewControl::ZoomOut)->isEnabled());
    fullView->zoomInButton()->setEnabled(
        rightColumn->viewControl(RightColumn::ViewControl::ZoomIn)->isEnabled());
}

int Window::contextManualPage() const {
    // "Подключение по USB" while the guide is shown, "Просмотр и измерения" over the image.
    return rightColumn->showingGuide() ? 2 : 4;
}
