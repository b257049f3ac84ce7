// The connection flow of the main window: the camera list, connecting, the automatic connection,
// the capture's messages, cameras coming and going, and the state of every control.
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <cstring>

#include "app/camera_selection.h"
#include "app/capture_notice.h"
#include "app/control_state.h"
#include "app/developer_log.h"
#include "app/platform_ui.h"
#include "app/settings_dialog.h"
#include "app/window.h"
#include "camera_controls/camera_panel.h"
#include "capture/preview.h"
#include "help/connection_guide.h"
#include "visual/line_icon.h"
#include "visual/palette.h"
#include "visual/search_button.h"

// The dialog's list is filled first because checkCameraAccess compares against it; the controls
// come last, as they show both the list and the denied cameras.
void Window::refreshDevices() {
    settingsDialog->setCameras(QMediaDevices::videoInputs());
    checkCameraAccess();
    updateControls();
}

// Asks which camera nodes outside the dialog's list are denied, and reports those that the
// previous check did not have.
void Window::checkCameraAccess() {
    QList<QByteArray> listed;
    for (const QCameraDevice& device : settingsDialog->cameraDevices())
        listed.append(device.id());
    const QList<CameraAccess::Denied> denied = CameraAccess::deniedNodes(listed);
    // Taken before deniedCameras is replaced. If node A was denied last time and A and B are now,
    // B alone is reported. A node that drops out for one check is reported again when it comes
    // back.
    QList<QByteArray> before;
    for (const CameraAccess::Denied& d : std::as_const(deniedCameras))
        before.append(d.node);
    deniedCameras = denied;
    for (const CameraAccess::Denied& d : denied) {
        if (before.contains(d.node))
            continue;
        // A GNU extension that gives the symbolic name, such as EACCES, and null for an unknown
        // number; hence the "?" in both texts.
        const char* name = ::strerrorname_np(d.error);
        qCWarning(lcApp).noquote()
            << "camera node" << d.node << "cannot be opened:" << (name ? name : "?")
            << ::strerror(d.error);
        log(QStringLiteral("Камера %1 не открывается: %2 (%3).")
                .arg(QString::fromLocal8Bit(d.node), QString::fromLocal8Bit(::strerror(d.error)),
                     QString::fromLatin1(name ? name : "?")));
        // Said only while nothing else can be viewed: the card says it as well.
        if (!settingsDialog->hasCamera())
            notify(Capture::accessDeniedText(QString::fromLocal8Bit(d.node)), true);
    }
}

bool Window::knownMicroscope() const {
    return settingsDialog->isMicroscope(settingsDialog->selectedIndex());
}

// Switches from the missing microscope to another listed camera. A negative index means there is
// none, and nothing happens.
void Window::useOtherCamera() {
    const int other = settingsDialog->otherCamera();
    if (other < 0)
        return;
    // Has to come before the journal line and connectSource, as both read the selected camera back
    // from the dialog.
    settingsDialog->chooseCamera(other);
    log(QStringLiteral("Выбрана камера «%1» вместо микроскопа.")
            .arg(settingsDialog->camera().description().trimmed()));
    connectSource();
}

// The preference is set before the refresh, so that the new list can already follow it. An id that
// is not found stays in startCamera, and maybeAutoConnect can still match it when the camera turns
// up later.
void Window::setStartCamera(const QByteArray& id) {
    startCamera = id;
    settingsDialog->setPreferredCamera(id);
    refreshDevices();
    if (!settingsDialog->hasCamera() || settingsDialog->camera().id() != id)
        log(QStringLiteral("Камера %1 из командной строки пока не найдена.")
                .arg(QString::fromLocal8Bit(id)));
}

void Window::connectSource() {
    // Set even when no camera is found, so an attempt by hand also ends the automatic ones.
    // camerasChanged clears it when the current camera is not in the list.
    autoConnectDone = true;
    if (!settingsDialog->hasCamera()) {
        notify(QStringLiteral(
                   "Микроскоп ещё не найден. Проверьте кабель или выберите камеру в настройках."),
               true);
        return;
    }
    const QCameraDevice device = settingsDialog->camera();
    currentCameraId = device.id();
    currentCameraKey = settingsDialog->cameraKey();
    // A camera given on the command line is not stored, so the remembered choice survives such a
    // run.
    if (currentCameraId != startCamera) {
        settings.setCameraId(currentCameraId);
        settings.setCameraKey(currentCameraKey);
    }
    // A null format stands for the automatic mode; it is logged as such and passed on unchanged.
    const QCameraFormat format = settingsDialog->format();
    // Told once per camera and run, when its first image arrives (the ready notice would hide
    // anything said earlier).
    modeNoticePending =
        settingsDialog->storedModeUnavailable() && !modeNoticeShown.contains(currentCameraKey);
    log(QStringLiteral("Подключение: %1, режим %2")
            .arg(device.description().trimmed(),
                 format.isNull() ? QStringLiteral("автоматический")
                                 : CameraSelection::modeText(CameraRecord::Mode::from(format))));
    qCInfo(lcApp).noquote() << "connecting to" << device.id() << device.description()
                            << (format.isNull() ? QStringLiteral("automatic mode")
                                                : QStringLiteral("%1x%2 %3 fps")
                                                      .arg(format.resolution().width())
                                                      .arg(format.resolution().height())
                                                      .arg(format.maxFrameRate()));
    // Started after the current camera and the pending notice are set, because captureMessage and
    // updateControls read them.
    capture.startUsb(device, format);
    updateControls();
}

// Connects without a click, at most once until autoConnectDone is cleared. A pending camera check,
// a switched-off setting or a running capture also stops it.
void Window::maybeAutoConnect() {
    if (settingsDialog->cameraCheckPending() || !autoConnectAllowed ||
        !settingsDialog->autoConnect() || autoConnectDone || capture.isRunning())
        return;
    // The camera asked for on the command line connects even if it is not recognised as a
    // microscope; for others recognition is required.
    const bool asked = !startCamera.isEmpty() && settingsDialog->hasCamera() &&
                       settingsDialog->camera().id() == startCamera;
    if (!asked && !knownMicroscope())
        return;
    connectSource();
}

// Each message goes to the journal and refreshes the controls, then its kind decides on the
// notice, the guide and the session calls.
void Window::captureMessage(const QString& text) {
    log(text);
    updateControls();
    const CaptureNotice::Kind kind = CaptureNotice::classify(text, capture.isRunning());
    if (kind == CaptureNotice::Kind::Ready)
        sessionRecovered();
    switch (kind) {
        case CaptureNotice::Kind::Ready:
            // The lost-mode notice takes the place of the ready text, as a second notify would
            // replace the first. Remembering the camera's key keeps connectSource from raising it
            // again in this run.
            if (modeNoticePending) {
                modeNoticePending = false;
                modeNoticeShown.append(currentCameraKey);
                const QString lost =
                    QStringLiteral("Сохранённый режим камеры недоступен, выбран автоматический.");
                log(lost);
                notify(lost, false);
            } else {
                notify(CaptureNotice::readyText(), false);
            }
            break;
        // The guide gets its problem and step before it is shown. The session call receives the
        // capture's own text, not the wording shown to the user.
        case CaptureNotice::Kind::OpenFailure:
            notify(CaptureNotice::openFailureText(), true);
            guide->setProblem(CaptureNotice::openFailureText());
            guide->setStep(2);
            showGuide();
            sessionFailed(text);
            break;
        // Shown like an open failure, but not passed to sessionFailed.
        case CaptureNotice::Kind::AccessDenied:
            notify(text, true);
            guide->setProblem(text);
            guide->setStep(2);
            showGuide();
            break;
        case CaptureNotice::Kind::Error:
            notify(text, true);
            // Of the remaining errors, a stall alone counts as a failed session; the others end
            // with the notice.
            if (CaptureNotice::isStall(text))
                sessionFailed(text);
            break;
        case CaptureNotice::Kind::JournalOnly:
            break;
    }
}

void Window::camerasChanged() {
    // Qt does not report a camera that vanishes while streaming (its frames just stop), so the
    // list change is where an unplugged microscope is noticed.
    const QList<CameraRecord> cameras = CameraRecord::from(QMediaDevices::videoInputs());
    const bool present = CameraSelection::contains(cameras, currentCameraId);
    qCInfo(lcApp) << "camera list changed:" << cameras.size() << "cameras, connected one"
                  << (present ? "present" : "gone");
    // The dialog still holds the old list, as refreshDevices runs at the end, so the two can be
    // compared here. With A and B before and B and C now, A is logged as disconnected and C as
    // connected, while B is not mentioned.
    const QList<QCameraDevice> before = settingsDialog->cameraDevices();
    for (const QCameraDevice& device : before)
        if (!CameraSelection::contains(cameras, device.id()))
            log(QStringLiteral("Камера отключена: %1 (%2)")
                    .arg(device.description().trimmed(), QString::fromLocal8Bit(device.id())));
    for (const CameraRecord& camera : cameras) {
        bool known = false;
        for (const QCameraDevice& device : before)
            known = known || device.id() == camera.id;
        if (!known)
            log(QStringLiteral("Камера подключена: %1 (%2)")
                    .arg(camera.description.trimmed(), QString::fromLocal8Bit(camera.id)));
    }
    if (!present) {
        stopRetrying();
        // Only a USB capture is stopped; one from another source goes on when the camera
        // disappears.
        if (capture.source() == Capture::Source::Usb) {
            capture.stop();
            notify(QStringLiteral("Кабель отключён. Подключите микроскоп снова."), false);
        }
        // Lets the microscope connect by itself when it is plugged in again.
        autoConnectDone = false;
    }
    refreshDevices();
    // Starting a running timer restarts its wait, so a burst of changes is let settle first: with
    // changes at 0 and 200 ms it fires at 550 ms, not at 350.
    autoConnectTimer.start(350);
}

// Gathers the inputs from the capture, the recording, the search and the dialog, computes one
// ControlState and copies it into the widgets. It runs on every capture message, so repeated calls
// must be cheap and harmless.
void Window::updateControls() {
    // Reachable while the window is still being built.
    if (!statusLabel || !settingsDialog)
        return;
    // Comes before the inputs are read, so that any change it makes to the recording shows in this
    // same pass.
    checkRecordingFrames();

    ControlState::Inputs in;
    in.running = capture.isRunning();
    in.fresh = capture.hasCurrentFrame();
    in.usbReady = capture.hasCurrentUsbFrame() && in.running;
    in.selectable = settingsDialog->hasCamera();
    in.showingGuide = showingGuide;
    in.searchBusy = search.isBusy();
    in.recording = recording.isActive();
    in.finalising = recording.isStopping();
    in.closeAfterRecording = closeAfterRecording;
    in.elapsed = recording.elapsed();
    in.frameSize = capture.frameSize();
    in.engineText = settingsDialog->engineText();
    // A camera the user chose to use is still not known to be the microscope: the card says
    // "камера" for it.
    in.microscope = !in.selectable || settingsDialog->isRecognised(settingsDialog->selectedIndex());
    // The reasons for having no camera are filled in just for that case; with a selectable one
    // these inputs keep their defaults.
    if (!in.selectable) {
        in.accessDenied = !deniedCameras.isEmpty();
        const int other = settingsDialog->otherCamera();
        if (other >= 0)
            in.otherCamera = settingsDialog->cameraDevices().at(other).description().trimmed();
    }
    const ControlState s = ControlState::compute(in);

    cameraButton->setEnabled(s.cameraButtonEnabled);
    QString cameraName;
    // The name stays empty when the current camera is no longer listed.
    for (const QCameraDevice& device : settingsDialog->cameraDevices())
        if (device.id() == currentCameraId) {
            cameraName = device.description().trimmed();
            break;
        }
    cameraPanel->setDevice(s.panelLive ? currentCameraId : QByteArray(), cameraName);
    guide->setConnectionState(in.running, in.fresh);

    pageToggle->setText(s.toggleText);
    pageToggle->setEnabled(s.toggleEnabled);
    viewBar->setVisible(s.viewBarVisible);
    modeButton->setChecked(true);
    searchCard->setVisible(true);

    identify->setEnabled(s.identifyEnabled);
    identify->setText(s.identifyText);
    identify->setToolTip(s.identifyTip);
    settingsDialog->setEngineEnabled(s.engineEnabled);
    searchHint->setText(s.searchHint);

    settingsDialog->setCameraListsEnabled(s.cameraListsEnabled);

    connectButton->setEnabled(s.connectEnabled);
    connectButton->setText(s.connectText);
    // The icon is drawn again only when its name changes, not on every pass.
    if (connectIconName != s.connectIcon) {
        connectIconName = s.connectIcon;
        connectButton->setIcon(lineIcon(s.connectIcon, QColor(Palette::body), 24));
    }

    recordButton->setEnabled(s.recordEnabled);
    recordButton->setText(s.recordText);
    if (recordIconName != s.recordIcon) {
        recordIconName = s.recordIcon;
        recordButton->setIcon(lineIcon(s.recordIcon, QColor(s.recordIconColor), 24));
    }
    // Setting a style sheet makes Qt parse it and restyle the button even when the text is the
    // same, hence the comparison.
    if (recordButton->styleSheet() != s.recordStyle)
        recordButton->setStyleSheet(s.recordStyle);

    photoButton->setEnabled(s.photoEnabled);
    measureButton->setEnabled(s.measureEnabled);
    for (QWidget* control : std::as_const(viewControls))
        control->setEnabled(s.viewControlsEnabled);

    // A plain field that does not repaint by itself, so update() has to follow.
    preview->waiting = s.previewWaiting;
    preview->update();

    statusLabel->setText(s.status);
    cardHeading->setText(s.heading);
    cardBody->setText(s.body);
}
