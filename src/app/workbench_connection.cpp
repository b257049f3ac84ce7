// The connection flow: the camera list and its selection, connecting, the automatic connection,
// the capture's messages, cameras coming and going, and what is remembered per camera.
#include <cstring>

#include "app/camera_identity.h"
#include "app/camera_selection.h"
#include "app/capture_notice.h"
#include "app/command_line.h"
#include "app/developer_log.h"
#include "app/platform_ui.h"
#include "app/workbench.h"
#include "camera_controls/control_replay.h"
#include "camera_controls/native_camera_controls.h"

// Keeps the camera list, the selected index and the running capture in step. A refresh reads Qt's
// camera list, settles the selection, refills the formats and rechecks device access before
// publishing. connectSource() copies the selection into connectedCameraId and connectedCameraKey;
// failures, list changes and stored controls then work from that pair, so they still refer to the
// connected camera after the selection moves. autoConnectDone, checkPending and the retry state
// govern whether a connection may start by itself, so the user's start, stop and check actions
// update them before they touch the capture.
void Workbench::refreshDevices() {
    setCameras(QMediaDevices::videoInputs());
    checkCameraAccess();
    publish();
}

// Replaces the list and settles the selection again. The selected id has to be read before devices
// is overwritten, because selected is a bare index and the same number may mean another camera in
// the new list.
void Workbench::setCameras(const QList<QCameraDevice>& list) {
    QByteArray remembered = hasCamera() ? devices.at(selected).id() : QByteArray();
    // The preferred camera takes the place of the current selection once, on the first list that
    // contains it. Until then the flag stays set; afterwards ordinary refreshes keep whatever is
    // selected.
    if (preferredPending && CameraSelection::contains(CameraRecord::from(list), preferred)) {
        remembered = preferred;
        preferredPending = false;
    }
    devices = list;
    // devices and records are indexed by the same selected value, so they must be rebuilt together
    // and in the same order.
    records = CameraRecord::from(devices);
    const CameraSelection::Stored stored{remembered, storedSettings.cameraKey(),
                                         storedSettings.cameraId(),
                                         storedSettings.acceptedCamera()};
    selected = CameraSelection::choose(records, stored, [](const CameraRecord& camera) {
        return CameraSelection::recognised(camera, PlatformUi::sysfsRootDefault());
    });
    fillFormats();
    emit camerasChanged();
}

// Rebuilds the format list for the selected camera and looks up its stored mode. It must run after
// selected is updated, since both camera() and cameraKey() depend on it.
void Workbench::fillFormats() {
    // A refill is not the user's choice of mode: nothing is stored from here.
    formats.clear();
    mode = -1;
    modeUnavailable = false;
    if (!hasCamera())
        return;
    formats = camera().videoFormats();
    QList<CameraRecord::Mode> modes;
    for (const QCameraFormat& format : std::as_const(formats))
        modes.append(CameraRecord::Mode::from(format));
    const QString stored = storedSettings.cameraMode(cameraKey());
    mode = CameraSelection::findMode(modes, stored);
    // A stored mode that the camera no longer offers falls back to automatic (mode below 0) and is
    // flagged. An empty stored value also gives automatic, but without the flag, because nothing
    // was lost.
    modeUnavailable = !stored.isEmpty() && mode < 0;
}

// Saves the selection for later runs. With no camera the stored id becomes empty while the stored
// key and the accepted camera stay as they were.
void Workbench::storeChoice() {
    storedSettings.setCameraId(hasCamera() ? devices.at(selected).id() : QByteArray());
    if (!hasCamera())
        return;
    const QString key = CameraIdentity::key(records, selected, storedSettings);
    storedSettings.setCameraKey(key);
    // Choosing a camera replaces an earlier "use this camera": a camera that is not recognised
    // becomes the accepted one, the microscope itself needs none.
    const bool recognised =
        CameraSelection::recognised(records.at(selected), PlatformUi::sysfsRootDefault());
    storedSettings.setAcceptedCamera(recognised ? QString() : key);
}

// Applies a camera picked from the list; an index outside the list is ignored. Picking the camera
// already selected still stores it, which can make it the accepted one, but neither refills the
// formats nor restarts the view.
void Workbench::chooseCamera(int index) {
    if (index < 0 || index >= devices.size())
        return;
    const bool changed = index != selected;
    selected = index;
    if (changed)
        fillFormats();
    // An explicit choice ends the wait for the preferred camera; otherwise the next refresh could
    // move the selection back to it.
    preferredPending = false;
    storeChoice();
    emit camerasChanged();
    if (changed)
        restartWithChoice();
    publish();
}

void Workbench::restartWithChoice() {
    // Only a running view of another choice is restarted; a recording or a series keeps its
    // camera (the lists are off then).
    if (!liveCapture.isRunning() || liveCapture.source() != Capture::Source::Usb ||
        recorder.isActive() || recorder.isStopping() || timeLapse.isRunning())
        return;
    // Clears the attempts spent on the previous choice, so a failure after the restart begins with
    // a full count.
    stopRetrying();
    liveCapture.stop();
    log(QStringLiteral("Просмотр перезапускается с новым выбором камеры или качества."));
    notify(QStringLiteral("Переключаемся на новый выбор…"), false);
    // The ended session's camera holds the device until the event loop has deleted it.
    restartTimer.start();
}

// Selects a format by its index, with -1 meaning automatic. Any index outside the list becomes -1
// as well: with three formats, 2 picks the last one and 3 gives automatic. The comparison uses
// this normalised value, so going from -1 to 3 is no change and restarts nothing.
void Workbench::chooseMode(int index) {
    const bool changed = (index >= 0 && index < formats.size() ? index : -1) != mode;
    mode = index >= 0 && index < formats.size() ? index : -1;
    if (changed)
        restartWithChoice();
    // Automatic is stored as an empty string, which fillFormats() reads back as "no mode stored"
    // rather than as a mode that has gone missing.
    storedSettings.setCameraMode(
        cameraKey(), mode >= 0
                         ? CameraSelection::modeKey(CameraRecord::Mode::from(formats.at(mode)))
                         : QString());
    // The user has now decided on a mode, so the next connection must not announce that the stored
    // one was unavailable.
    modeUnavailable = false;
}

bool Workbench::hasCamera() const {
    return selected >= 0 && selected < devices.size();
}

QCameraDevice Workbench::camera() const {
    return hasCamera() ? devices.at(selected) : QCameraDevice();
}

// A null format stands for automatic mode; connectSource() passes it on to the capture as it is.
QCameraFormat Workbench::format() const {
    return mode >= 0 && mode < formats.size() ? formats.at(mode) : QCameraFormat();
}

QString Workbench::cameraKey() const {
    return hasCamera() ? CameraIdentity::key(records, selected, storedSettings) : QString();
}

bool Workbench::isRecognised(int index) const {
    return index >= 0 && index < records.size() &&
           CameraSelection::recognised(records.at(index), PlatformUi::sysfsRootDefault());
}

// Wider than isRecognised(): a camera the user accepted earlier counts too. The accepted key is
// looked up in the present list, so the match follows the camera's identity and not its old
// position.
bool Workbench::isMicroscope(int index) const {
    if (index < 0 || index >= records.size())
        return false;
    if (isRecognised(index))
        return true;
    const QString accepted = storedSettings.acceptedCamera();
    return !accepted.isEmpty() && CameraIdentity::find(records, accepted) == index;
}

// Returns the first camera that is neither recognised nor accepted, or -1. With a recognised
// camera at 0 and an unknown one at 1 the result is 1; once the unknown one is accepted, it is -1.
int Workbench::otherCamera() const {
    for (int i = 0; i < records.size(); ++i)
        if (!isMicroscope(i))
            return i;
    return -1;
}

// Searches by the connected id, because the selection may already point to another camera. The
// name is empty once the connected camera has left the list.
QString Workbench::currentCameraName() const {
    for (const QCameraDevice& device : devices)
        if (device.id() == connectedCameraId)
            return device.description().trimmed();
    return QString();
}

void Workbench::checkCameraAccess() {
    QList<QByteArray> listed;
    for (const QCameraDevice& device : std::as_const(devices))
        listed.append(device.id());
    const QList<CameraAccess::Denied> denied = CameraAccess::deniedNodes(listed);
    // The previous refusals are collected before deniedCameras is replaced, so that a node is
    // reported when it first appears among them and not on every refresh. A node that drops out
    // and is refused again later is reported anew.
    QList<QByteArray> before;
    for (const CameraAccess::Denied& d : std::as_const(deniedCameras))
        before.append(d.node);
    deniedCameras = denied;
    for (const CameraAccess::Denied& d : denied) {
        if (before.contains(d.node))
            continue;
        // The name can be null for an error number the C library does not know, hence the "?" in
        // the log line.
        const char* name = ::strerrorname_np(d.error);
        qCWarning(lcApp).noquote()
            << "camera node" << d.node << "cannot be opened:" << (name ? name : "?")
            << ::strerror(d.error);
        // The system's English words are in the developer log above.
        log(d.error == EACCES || d.error == EPERM
                ? QStringLiteral("Камера %1 не открывается: нет прав доступа к устройству.")
                      .arg(QString::fromLocal8Bit(d.node))
                : QStringLiteral("Камера %1 не открывается: ошибка системы %2.")
                      .arg(QString::fromLocal8Bit(d.node))
                      .arg(d.error));
        // Said only while nothing else can be viewed: the card says it as well.
        if (!hasCamera())
            notify(Capture::accessDeniedText(QString::fromLocal8Bit(d.node)), true);
    }
}

// chooseCamera() also stores the camera as accepted, since otherCamera() returns just those that
// are not recognised. From then on isMicroscope() holds for it.
void Workbench::useOtherCamera() {
    const int other = otherCamera();
    if (other < 0)
        return;
    chooseCamera(other);
    log(QStringLiteral("Выбрана камера «%1» вместо микроскопа.")
            .arg(camera().description().trimmed()));
    connectSource();
}

// Looks up the camera named on the command line and makes it the preferred one. The first refresh
// fills records for the search; the second lets setCameras() act on the preference. If the camera
// is not found, the selection stays as the first refresh left it.
bool Workbench::setStartCamera(const QByteArray& wanted) {
    refreshDevices();
    // The stable identity names the camera wherever it is plugged in; the session needs its node.
    const int index = CommandLine::findCamera(records, wanted);
    if (index < 0) {
        // Not there: the program goes on with its own choice, and says so.
        startCameraMissing = CommandLine::unknownCameraText(wanted);
        qCWarning(lcApp).noquote() << "camera" << wanted << "from the command line not found";
        log(startCameraMissing);
        notify(startCameraMissing, true);
        return false;
    }
    const QByteArray id = records.at(index).id;
    startCamera = id;
    preferred = id;
    preferredPending = true;
    refreshDevices();
    return true;
}

void Workbench::connectSource() {
    // Set even when there is no camera, so the automatic connection does not try again after this
    // attempt. camerasListChanged() clears it when the connected camera is not in the list.
    autoConnectDone = true;
    if (!hasCamera()) {
        notify(QStringLiteral(
                   "Микроскоп ещё не найден. Проверьте кабель или выберите камеру в настройках."),
               true);
        return;
    }
    const QCameraDevice device = camera();
    connectedCameraId = device.id();
    connectedCameraKey = cameraKey();
    // A camera asked for on the command line is meant for this run, so connecting to it leaves the
    // remembered camera alone.
    if (connectedCameraId != startCamera) {
        storedSettings.setCameraId(connectedCameraId);
        storedSettings.setCameraKey(connectedCameraKey);
    }
    const QCameraFormat chosen = format();
    // Told once per camera and run, when its first image arrives (the ready notice would hide
    // anything said earlier).
    modeNoticePending = modeUnavailable && !modeNoticeShown.contains(connectedCameraKey);
    log(QStringLiteral("Подключение: %1, режим %2")
            .arg(device.description().trimmed(),
                 chosen.isNull() ? QStringLiteral("автоматический")
                                 : CameraSelection::modeText(CameraRecord::Mode::from(chosen))));
    qCInfo(lcApp).noquote() << "connecting to" << device.id() << device.description()
                            << (chosen.isNull() ? QStringLiteral("automatic mode")
                                                : QStringLiteral("%1x%2 %3 fps")
                                                      .arg(chosen.resolution().width())
                                                      .arg(chosen.resolution().height())
                                                      .arg(chosen.maxFrameRate()));
    liveCapture.startUsb(device, chosen);
    publish();
}

// Starts or stops the view. With nothing selected but an unaccepted camera present, starting means
// accepting that camera.
void Workbench::toggleView() {
    if (!liveCapture.isRunning() && !hasCamera() && otherCamera() >= 0) {
        useOtherCamera();
        return;
    }
    if (!liveCapture.isRunning()) {
        connectSource();
        return;
    }
    // A stop by the user must hold: without this flag and the end of the retries, the view could
    // come back by itself.
    autoConnectDone = true;
    stopRetrying();
    liveCapture.stop();
    log(QStringLiteral("Просмотр остановлен пользователем."));
    notify(QStringLiteral("Просмотр остановлен. Можно подключиться снова."), false);
    publish();
}

void Workbench::checkConnection() {
    refreshDevices();
    if (!liveCapture.isRunning())
        connectSource();
}

// Opens a camera check. The running state is read before the capture is stopped, because
// finishCameraCheck() uses it to decide whether to resume. While checkPending is set,
// autoStartDecision() answers CheckOpen.
void Workbench::beginCameraCheck() {
    const bool wasRunning = liveCapture.isRunning();
    checkPending = true;
    resumeAfterCheck = wasRunning;
    autoConnectDone = true;
    imageSearch.cancel();
    stopRetrying();
    if (wasRunning) {
        liveCapture.stop();
        // The ready notice from before would say the opposite of what the user now sees.
        notify(QStringLiteral("Просмотр остановлен на время проверки камеры."), false);
    }
    log(wasRunning ? QStringLiteral("Проверка камеры: просмотр остановлен.")
                   : QStringLiteral("Проверка камеры."));
    refreshDevices();
}

// Ends the check and connects if the user confirmed the camera or a view was running before.
// Without a check in progress it just publishes, so a repeated call does not connect twice.
void Workbench::finishCameraCheck(bool confirmed) {
    if (!checkPending) {
        publish();
        return;
    }
    const bool resume = resumeAfterCheck;
    checkPending = false;
    resumeAfterCheck = false;
    if (confirmed || resume)
        connectSource();
    else
        publish();
}

// Decides without changing anything, and the first matching condition wins. An open check
// therefore outranks the setting, and a disabled setting is reported even while a view is running.
Workbench::AutoStart Workbench::autoStartDecision() const {
    if (checkPending)
        return AutoStart::CheckOpen;
    if (!autoConnectAllowed || !storedSettings.autoConnect())
        return AutoStart::Disabled;
    if (liveCapture.isRunning())
        return AutoStart::Running;
    if (autoConnectDone)
        return AutoStart::AlreadyDecided;
    // Naming a camera on the command line is consent enough: it is connected even if it is not a
    // known microscope, provided it is the one selected.
    const bool asked = !startCamera.isEmpty() && hasCamera() && camera().id() == startCamera;
    if (asked || knownMicroscope())
        return AutoStart::Connected;
    if (hasCamera() || otherCamera() >= 0)
        return AutoStart::NotRecognised;
    // Refused devices are given as the reason only when no camera at all can be offered.
    return deniedCameras.isEmpty() ? AutoStart::NothingToConnect : AutoStart::Denied;
}

void Workbench::maybeAutoConnect() {
    // The decision is taken once and kept, because connectSource() sets autoConnectDone; asking
    // again afterwards would give another answer than the one acted on.
    const AutoStart decision = autoStartDecision();
    qCInfo(lcApp) << "automatic connection:" << decision;
    if (decision == AutoStart::Connected)
        connectSource();
    emit autoConnectDecided(decision);
}

// Turns a capture message into a notice, a retry or just a log entry. The text itself is
// classified, so the wording of the capture's messages is part of the contract here.
void Workbench::captureMessage(const QString& text) {
    log(text);
    publish();
    const CaptureNotice::Kind kind = CaptureNotice::classify(text, liveCapture.isRunning());
    if (kind == CaptureNotice::Kind::Ready)
        sessionRecovered();
    switch (kind) {
        case CaptureNotice::Kind::Ready:
            // One notice is shown per ready message, in order of importance: a series under way, a
            // lost mode, a missing start camera, then the greeting. A start camera message passed
            // over here stays for the next ready message.
            if (timeLapse.isRunning()) {
                // Back after an unplug or a stall: what matters is the series going on.
                const QString taken = timeLapse.planned() ? QStringLiteral("%1 из %2")
                                                                .arg(timeLapse.taken())
                                                                .arg(*timeLapse.planned())
                                                          : QString::number(timeLapse.taken());
                const QString text =
                    QStringLiteral("Изображение снова идёт, серия продолжается: снято %1.")
                        .arg(taken);
                log(text);
                notify(text, false);
            } else if (modeNoticePending) {
                modeNoticePending = false;
                // connectSource() checks this list, so reconnecting to the same camera does not
                // repeat the notice.
                modeNoticeShown.append(connectedCameraKey);
                const QString lost =
                    QStringLiteral("Сохранённый режим камеры недоступен, выбран автоматический.");
                log(lost);
                notify(lost, false);
            } else if (!startCameraMissing.isEmpty()) {
                // The greeting would hide that the camera asked for was not there.
                notify(startCameraMissing, true);
                startCameraMissing.clear();
            } else {
                notify(CaptureNotice::readyText(), false);
            }
            break;
        case CaptureNotice::Kind::OpenFailure: {
            // Closing other camera programs helps only where the camera said it is taken.
            const bool busy = liveCapture.failedBusy();
            const QString problem =
                busy ? CaptureNotice::openFailureText() : CaptureNotice::noPictureText();
            emit connectionProblem(problem);
            const QString cause = busy ? CaptureNotice::busyCauseText()
                                       : (text.startsWith(QStringLiteral("Кадры не получены"))
                                              ? QStringLiteral("Камера не прислала изображение.")
                                              : QStringLiteral("Камера не открылась."));
            // sessionFailed() schedules a retry or, if the camera is gone, shows the last argument
            // instead. A retry uses up one attempt when it begins, so a failed start followed by
            // six failed retries makes seven connections before it gives up.
            sessionFailed(text, cause, busy, problem);
            break;
        }
        // Missing rights are not cured by waiting, so no retry is scheduled.
        case CaptureNotice::Kind::AccessDenied:
            notify(text, true);
            emit connectionProblem(text);
            break;
        case CaptureNotice::Kind::Error:
            if (CaptureNotice::isStall(text)) {
                // Must come before the signal: it leaves retryStarted true if another attempt is
                // due and false if the camera is gone or the attempts are used up, and the text
                // below promises a reconnection only in the first case.
                sessionFailed(text, QStringLiteral("Нет кадров от камеры."), false, text);
                emit connectionProblem(retryStarted
                                           ? QStringLiteral("Нет кадров от камеры. Программа "
                                                            "подключается снова сама; проверьте "
                                                            "кабель.")
                                           : text);
            } else
                notify(text, true);
            break;
        case CaptureNotice::Kind::JournalOnly:
            break;
    }
}

void Workbench::camerasListChanged() {
    // Qt does not report a camera that vanishes while streaming (its frames just stop), so the
    // list change is where an unplugged microscope is noticed.
    const QList<CameraRecord> cameras = CameraRecord::from(QMediaDevices::videoInputs());
    const bool present = CameraSelection::contains(cameras, connectedCameraId);
    qCInfo(lcApp) << "camera list changed:" << cameras.size() << "cameras, connected one"
                  << (present ? "present" : "gone");
    // The comparison needs the old list, which refreshDevices() replaces further down.
    const QList<QCameraDevice> before = devices;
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
        if (liveCapture.source() == Capture::Source::Usb) {
            liveCapture.stop();
            notify(QStringLiteral("Кабель отключён. Подключите микроскоп снова."), false);
        }
        // Lets the automatic connection run again when the camera is plugged back in.
        autoConnectDone = false;
    }
    // Equal size alone is not enough: if A and B become A and C, both lists hold two cameras, but
    // B is missing from the new one.
    bool sameCameras = cameras.size() == before.size();
    for (const QCameraDevice& device : before)
        sameCameras = sameCameras && CameraSelection::contains(cameras, device.id());
    refreshDevices();
    // The list is read again whenever a node appears or goes anywhere in /dev; with the same
    // cameras in it, that is no reason to put off a connection already due sooner (the first
    // one, due at start).
    if (sameCameras && autoConnectTimer.isActive() && autoConnectTimer.remainingTime() <= 350)
        return;
    // Starting the timer again pushes the connection back, so a burst of real changes leads to one
    // attempt 350 ms after the last of them. With unchanged cameras, a timer with 200 ms left is
    // left alone, while one with 2000 ms left is shortened to 350.
    autoConnectTimer.start(350);
}

// Writes the stored image parameters back to the connected camera. Nothing is opened when none are
// stored, and a failure to open is logged without ending the view.
void Workbench::replayCameraControls() {
    const QList<Settings::StoredControl> stored = storedSettings.cameraControls(connectedCameraKey);
    if (stored.isEmpty())
        return;
    QList<StoredCameraControl> list;
    for (const Settings::StoredControl& c : stored)
        list.append({c.id, c.value, c.automatic});
    // Qt set up the camera's controls afresh when it opened the camera and set its mode (turning
    // automatic white balance on, among others); by the first frame it is done with them.
    NativeCameraControls controls;
    QString error;
    if (!controls.open(connectedCameraId, &error)) {
        qCWarning(lcApp).noquote() << "stored image parameters not applied:" << error;
        log(QStringLiteral("Сохранённые настройки камеры не применены: %1").arg(error));
        return;
    }
    // Controls that could not be set are gathered by name, so one refusal is reported beside the
    // others that were applied.
    QStringList failed;
    const int written = replayControls(controls, list, &failed);
    controls.close();
    qCInfo(lcApp) << "stored image parameters applied:" << written << "of" << list.size();
    log(failed.isEmpty() ? QStringLiteral("Сохранённые настройки камеры применены.")
                         : QStringLiteral("Сохранённые настройки камеры применены, кроме: %1.")
                               .arg(failed.join(QStringLiteral(", "))));
}

// Stored under the connected camera's key, not the selected one's, so a value set on the live
// picture cannot end up with a camera that was merely picked in the list.
void Workbench::rememberCameraControl(quint32 id, int value, bool automatic) {
    storedSettings.setCameraControl(connectedCameraKey, {id, value, automatic});
}

// Removes the stored values; the next replay for this camera then finds an empty list and returns.
// The camera's present settings are not changed here.
void Workbench::forgetCameraControls() {
    storedSettings.clearCameraControls(connectedCameraKey);
}
