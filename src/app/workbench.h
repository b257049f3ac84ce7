#pragma once

#include <QCameraDevice>
#include <QCameraFormat>
#include <QList>
#include <QMediaDevices>
#include <QObject>
#include <QTimer>

#include <optional>

#include "app/camera_access.h"
#include "app/camera_record.h"
#include "app/control_state.h"
#include "app/journal.h"
#include "app/settings.h"
#include "capture/capture.h"
#include "files/ordered_writer.h"
#include "measurement/calibration.h"
#include "measurement/calibration_store.h"
#include "measurement/measurement_frame.h"
#include "recording/video_recording.h"
#include "search/image_search.h"
#include "series/time_lapse.h"
#include "share/share_service.h"

// The microscope's work, apart from any window: the settings, the journal, the calibrations, the
// camera list and the capture, the recorder, the image search, the photo writer and the
// time-lapse series, and the rules of connecting, starting by itself, retrying after a stall and
// coming back after an unplug. It lives as long as the program, longer than the window that shows
// it: the window renders what `stateChanged` announces and passes the user's commands on as plain
// calls.
class Workbench : public QObject {
    Q_OBJECT

public:
    // What the automatic connection decided when it was due; reported every time, so that a
    // test can tell "not connected" from "not yet".
    enum class AutoStart {
        Connected,         // connecting to the microscope or the camera asked for
        NotRecognised,     // a camera is there but not known to be the microscope
        NothingToConnect,  // no camera at all
        Denied,            // only cameras the user may not open
        Disabled,          // the program or the user does not want it
        AlreadyDecided,    // connected or stopped before; a re-plug decides afresh
        Running,           // a session is under way
        CheckOpen,         // the user is checking the camera in the settings
    };
    Q_ENUM(AutoStart)

    // With `autoConnectAllowed` false nothing connects to a camera on its own.
    explicit Workbench(bool autoConnectAllowed, QObject* parent = nullptr);
    ~Workbench() override;

    Settings& settings() { return storedSettings; }
    const Settings& settings() const { return storedSettings; }
    Journal& journal() { return eventJournal; }
    CalibrationStore& calibrations() { return calibrationStore; }
    Capture& capture() { return liveCapture; }
    const Capture& capture() const { return liveCapture; }
    VideoRecording& recording() { return recorder; }
    ImageSearch& search() { return imageSearch; }
    TimeLapse& series() { return timeLapse; }
    // The live image for a class; started only by the user.
    ShareService& share() { return classroomShare; }

    // What the controls are computed from; the view adds whether it shows the guide.
    ControlState::Inputs controlInputs() const;
    // Runs the checks made at every update (a recording without frames) and announces the state.
    void publish();

    // The notice line's text (not written to the journal) and one journal line.
    void notify(const QString& text, bool error);
    void log(const QString& message);
    // The latest notice, for a view that comes after it; empty when none has been given.
    QString lastNotice() const { return noticeText; }
    bool lastNoticeIsError() const { return noticeError; }

    // The camera list. A refill is not a choice of the user: the camera selected before stays
    // selected if it is still there, else the stored camera, else the first recognised
    // microscope.
    void refreshDevices();
    const QList<QCameraDevice>& cameraDevices() const { return devices; }
    const QList<CameraRecord>& cameraRecords() const { return records; }
    bool hasCamera() const;
    // The index of the selected camera in cameraDevices(); -1 when none.
    int selectedIndex() const { return hasCamera() ? selected : -1; }
    // The selected camera; a null device when nothing is selected.
    QCameraDevice camera() const;
    // The selected camera's stable identity; empty when nothing is selected.
    QString cameraKey() const;
    // Recognised as the microscope (its USB identity or its name).
    bool isRecognised(int index) const;
    // Recognised, or accepted by the user as the microscope.
    bool isMicroscope(int index) const;
    bool knownMicroscope() const { return isMicroscope(selectedIndex()); }
    // The first listed camera that is not the microscope; -1 when there is none.
    int otherCamera() const;
    // Selects the camera at `index` as the user's own choice: stored, and remembered as the
    // microscope where it is not recognised as one.
    void chooseCamera(int index);
    // The selected camera's modes, and the one chosen (-1: the automatic choice).
    const QList<QCameraFormat>& cameraFormats() const { return formats; }
    int selectedMode() const { return mode; }
    // The mode at `index` of cameraFormats() as the user's choice, stored; -1 for automatic.
    void chooseMode(int index);
    // The selected mode; a null format for the automatic choice.
    QCameraFormat format() const;
    // The selected camera had a stored mode it no longer offers (the automatic one is used).
    bool storedModeUnavailable() const { return modeUnavailable; }

    // Starts with this camera (its device path or stable identity) instead of the stored one,
    // connecting to it by itself even where it is not recognised as the microscope; the choice
    // is not stored. False, with a notice, when no such camera is there: the usual choice stands.
    bool setStartCamera(const QByteArray& wanted);
    // How long to wait before connecting again after a stall or a failed start (5 s).
    void setRetryInterval(int ms);
    // The live picture stopped: no frame has reached the screen for 2 s, by the capture's
    // clock (the session goes on until the capture's own stall rule ends it).
    bool noFrames() const;
    // The retry after a stall or a failed start that is under way or waited for, from 1; 0 when
    // the program is not retrying. Of retryCount() in all.
    int retryAttempt() const;
    int retryCount() const;

    // The user's commands.
    void connectSource();
    // The main button: starts the view, offers the other camera, or stops the view.
    void toggleView();
    // Connects when nothing is running (the guide's "check" step).
    void checkConnection();
    void savePhoto();
    void toggleRecording();
    // Starts the search, or takes back the one under way.
    void toggleSearch();
    // A camera check begins: the view stops until finishCameraCheck(), which connects when the
    // user confirmed or a view was running before.
    void beginCameraCheck();
    bool cameraCheckPending() const { return checkPending; }
    void finishCameraCheck(bool confirmed);
    // Whether the program may end now; otherwise the video is being finished first and
    // `closeWanted` follows when it is (not when it failed, unless closing for a signal).
    bool readyToClose();
    // Ended from outside: close as soon as the video is finished, whether or not it succeeded.
    void closeForSignal();

    ImageSearch::Engine engine() const;
    QString engineText() const;
    void setEngine(ImageSearch::Engine engine);
    const QString& photoFolder() const { return folder; }
    void setPhotoFolder(const QString& path);
    // A folder saved into: stored as the user's choice.
    void keepPhotoFolder();

    QByteArray currentCameraId() const { return connectedCameraId; }
    QString currentCameraKey() const { return connectedCameraKey; }
    // The connected camera's name as listed; empty when it is not listed.
    QString currentCameraName() const;
    // Writes back the image parameters stored for the connected camera.
    void replayCameraControls();
    // An image parameter the user set on the connected camera, kept for its next start; and
    // back to the camera's own defaults.
    void rememberCameraControl(quint32 id, int value, bool automatic);
    void forgetCameraControls();

    // How photos and video look: the view's mirror, and the calibration of the objective the view
    // shows for the live frame.
    void setMirror(bool horizontal, bool vertical, bool media);
    void setLiveCalibration(const std::optional<Calibration>& calibration);
    QImage mirroredForMedia(const QImage& frame) const;
    // The frame as a photo is saved: mirrored if so chosen, with the scale bar and the scale's
    // text chunks where a calibration applies.
    QImage photoPicture(const QImage& frame) const;
    // The live frame for the measuring windows; invalid without a current frame.
    MeasurementFrame measurementFrame() const;
    // The live frame's size and channel for looking up its calibration, without decoding it:
    // the picture is of the frame's size but holds no pixels of it.
    MeasurementFrame scaleFrame() const;
    // Test seam: waits until every photo handed to the writer is on the disk and reported.
    void finishPhotos();

signals:
    void stateChanged();
    // The camera list or its selection changed (its modes with it).
    void camerasChanged();
    void message(const QString& text, bool error);
    // The capture could not open the camera, or may not: the guide shows the problem.
    void connectionProblem(const QString& text);
    void autoConnectDecided(Workbench::AutoStart decision);
    // The video is finished after a close was asked for.
    void closeWanted();

private:
    void setCameras(const QList<QCameraDevice>& list);
    void fillFormats();
    void storeChoice();
    void checkCameraAccess();
    void useOtherCamera();
    void maybeAutoConnect();
    AutoStart autoStartDecision() const;
    void captureMessage(const QString& text);
    void camerasListChanged();
    void stopRetrying();
    void restartWithChoice();
    void sessionFailed(const QString& reason, const QString& cause, bool busy,
                       const QString& noRetryNotice);
    QString retryDurationText() const;
    void sessionRecovered();
    void retryNow();
    void checkFrames();
    QString withEndReason(const QString& recorderText);
    bool saveFullResolutionPhoto(const QString& path);
    void writePhoto(const QImage& picture, const QString& path, bool namingSize);
    void photoFailed(const QString& path, const QSize& size);

    Settings storedSettings;
    Journal eventJournal;
    CalibrationStore calibrationStore;

    QList<QCameraDevice> devices;
    QList<CameraRecord> records;  // the same cameras as plain values, with their USB identity
    int selected = -1;
    QList<QCameraFormat> formats;
    int mode = -1;
    bool modeUnavailable = false;
    QByteArray preferred;
    bool preferredPending = false;
    bool checkPending = false;
    bool resumeAfterCheck = false;
    QString folder;

    bool autoConnectAllowed = false;
    bool autoConnectDone = false;
    QByteArray connectedCameraId;
    QString connectedCameraKey;  // the stable identity of the camera of the latest connection
    bool modeNoticePending = false;
    QStringList modeNoticeShown;                // cameras whose lost mode has been told once
    QList<CameraAccess::Denied> deniedCameras;  // nodes present that the user may not open
    int retriesLeft = 0;
    bool retryStarted = false;
    bool retryBusy = false;      // the latest failure was the camera answering busy
    bool noFramesShown = false;  // "no frames" has been said for the running session
    QString recordingEndReason;  // why the capture ended under a recording, for its last notice
    QByteArray startCamera;
    QString startCameraMissing;  // the camera asked for was not there: said again once live
    bool photoQueued = false;    // a click came while a full-resolution photo was being taken
    bool closeAfterRecording = false;
    bool closingForSignal = false;
    QString noticeText;
    bool noticeError = false;

    bool mirrorHorizontal = false;
    bool mirrorVertical = false;
    bool mirrorMedia = false;
    std::optional<Calibration> liveCalibration;

    // The state and the timers come before the services: what a service signals while it is
    // being destroyed (a series finishing its video) still finds them.
    QTimer retryTimer;
    QTimer stateTimer;
    // The automatic connection, at the first turn of the event loop after start (the window is
    // shown by then) and 350 ms after a change of the camera list. A member rather than a loose
    // single shot, so that it cannot fire while the members are being destroyed (the recorder
    // may still wait for its file then).
    QTimer autoConnectTimer;
    // Connects again after the view was stopped for another camera or quality.
    QTimer restartTimer;

    // Encodes and writes every photo, the series' ones included, one at a time and in the order
    // taken, while the live view goes on (a PNG of 5 megapixels takes about a second). Before
    // the series, which must not outlive it.
    OrderedWriter photoWriter;
    QMediaDevices mediaDevices;
    Capture liveCapture;
    VideoRecording recorder;
    ImageSearch imageSearch;
    // After the capture it takes its shots from: a series' video is finished while the capture
    // is still there.
    TimeLapse timeLapse;
    // Last, so that it goes first: the frames stop reaching it before the capture goes.
    ShareService classroomShare;
};
