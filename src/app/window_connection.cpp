// The connection flow of the main window: the camera list, connecting, the automatic connection,
// the capture's messages, cameras coming and going, and the state of every control.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>

#include "app/camera_selection.h"
#include "app/capture_notice.h"
#include "app/control_state.h"
#include "app/platform_ui.h"
#include "app/window.h"
#include "camera_controls/camera_panel.h"
#include "capture/preview.h"
#include "help/connection_guide.h"
#include "visual/line_icon.h"
#include "visual/search_button.h"

namespace {

bool recognisedCamera(const QCameraDevice& device) {
    return PlatformUi::isTessaCamera(device) ||
           PlatformUi::matchesNamePattern(device.description());
}

}  // namespace

void Window::refreshDevices() {
    const QByteArray remembered =
        cameraList->currentIndex() >= 0 ? cameraList->currentData().toByteArray() : QByteArray();
    const QByteArray stored = settings.value(QStringLiteral("cameraId")).toByteArray();

    // A refill is not a choice of the user: it must neither store `cameraId` nor refill the
    // modes on its own.
    const QSignalBlocker block(cameraList);
    devices = QMediaDevices::videoInputs();
    cameraList->clear();
    for (const QCameraDevice& device : std::as_const(devices))
        cameraList->addItem(device.description().trimmed(), device.id());

    const int index = CameraSelection::choose(
        CameraRecord::from(devices), remembered, stored, [](const CameraRecord& camera) {
            return CameraSelection::recognised(camera, PlatformUi::sysfsRootDefault());
        });
    cameraList->setCurrentIndex(index);
    refreshFormats();
    updateControls();
}

void Window::refreshFormats() {
    formatList->clear();
    formats.clear();
    formatList->addItem(QStringLiteral("Автоматически — рекомендуется"));
    const int index = cameraList->currentIndex();
    if (index < 0 || index >= devices.size())
        return;
    formats = devices.at(index).videoFormats();
    for (const QCameraFormat& format : std::as_const(formats))
        formatList->addItem(CameraSelection::modeText(CameraRecord::Mode::from(format)));
}

bool Window::knownMicroscope() const {
    const int index = cameraList->currentIndex();
    if (index < 0 || index >= devices.size())
        return false;
    return recognisedCamera(devices.at(index));
}

void Window::connectSource() {
    autoConnectDone = true;
    const int index = cameraList->currentIndex();
    if (index < 0 || index >= devices.size()) {
        notify(QStringLiteral(
                   "Микроскоп ещё не найден. Проверьте кабель или выберите камеру в настройках."),
               true);
        return;
    }
    const QCameraDevice device = devices.at(index);
    currentCameraId = device.id();
    settings.setValue(QStringLiteral("cameraId"), currentCameraId);
    const int mode = formatList->currentIndex();
    const QCameraFormat format =
        mode >= 1 && mode - 1 < formats.size() ? formats.at(mode - 1) : QCameraFormat();
    capture.startUsb(device, format);
    updateControls();
}

void Window::maybeAutoConnect() {
    if (cameraCheckPending || !autoConnectAllowed || !autoStart->isChecked() || autoConnectDone ||
        capture.isRunning() || !knownMicroscope())
        return;
    connectSource();
}

void Window::captureMessage(const QString& text) {
    log(text);
    updateControls();
    switch (CaptureNotice::classify(text, capture.isRunning())) {
        case CaptureNotice::Kind::Ready:
            notify(CaptureNotice::readyText(), false);
            break;
        case CaptureNotice::Kind::OpenFailure:
            notify(CaptureNotice::openFailureText(), true);
            guide->setProblem(CaptureNotice::openFailureText());
            guide->setStep(2);
            showGuide();
            break;
        case CaptureNotice::Kind::Error:
            notify(text, true);
            break;
        case CaptureNotice::Kind::JournalOnly:
            break;
    }
}

void Window::camerasChanged() {
    // Qt does not report a camera that vanishes while streaming (its frames just stop), so the
    // list change is where an unplugged microscope is noticed.
    const bool present = CameraSelection::contains(CameraRecord::from(QMediaDevices::videoInputs()),
                                                   currentCameraId);
    if (!present) {
        if (capture.source() == Capture::Source::Usb) {
            capture.stop();
            notify(QStringLiteral("Кабель отключён. Подключите микроскоп снова."), false);
        }
        autoConnectDone = false;
    }
    refreshDevices();
    autoConnectTimer.start(350);
}

void Window::updateControls() {
    // Reachable while the window is still being built.
    if (!statusLabel || !cameraList)
        return;

    const int index = cameraList->currentIndex();
    ControlState::Inputs in;
    in.running = capture.isRunning();
    in.fresh = capture.hasCurrentFrame();
    in.usbReady = in.fresh && capture.source() == Capture::Source::Usb && in.running;
    in.selectable = index >= 0 && index < devices.size();
    in.showingGuide = showingGuide;
    in.searchBusy = search.isBusy();
    in.recording = recording.isActive();
    in.finalising = recording.isStopping();
    in.closeAfterRecording = closeAfterRecording;
    in.elapsed = recording.elapsed();
    in.frameSize = capture.latestFrame().size();
    in.engineText = engineList->currentText();
    const ControlState s = ControlState::compute(in);

    cameraButton->setEnabled(s.cameraButtonEnabled);
    QString cameraName;
    for (const QCameraDevice& device : std::as_const(devices))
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
    engineList->setEnabled(s.engineEnabled);
    searchHint->setText(s.searchHint);

    cameraList->setEnabled(s.cameraListsEnabled);
    formatList->setEnabled(s.cameraListsEnabled);
    refreshButton->setEnabled(s.cameraListsEnabled);

    connectButton->setEnabled(s.connectEnabled);
    connectButton->setText(s.connectText);
    if (connectIconName != s.connectIcon) {
        connectIconName = s.connectIcon;
        connectButton->setIcon(lineIcon(s.connectIcon, QColor(QStringLiteral("#52666c")), 24));
    }

    recordButton->setEnabled(s.recordEnabled);
    recordButton->setText(s.recordText);
    if (recordIconName != s.recordIcon) {
        recordIconName = s.recordIcon;
        recordButton->setIcon(lineIcon(s.recordIcon, QColor(s.recordIconColor), 24));
    }
    if (recordButton->styleSheet() != s.recordStyle)
        recordButton->setStyleSheet(s.recordStyle);

    photoButton->setEnabled(s.photoEnabled);
    measureButton->setEnabled(s.measureEnabled);
    for (QWidget* control : std::as_const(viewControls))
        control->setEnabled(s.viewControlsEnabled);

    preview->waiting = s.previewWaiting;
    preview->update();

    statusLabel->setText(s.status);
    cardHeading->setText(s.heading);
    cardBody->setText(s.body);
}
