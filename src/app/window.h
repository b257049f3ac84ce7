#pragma once

#include <QList>
#include <QMainWindow>
#include <QMediaDevices>
#include <QThreadPool>
#include <QTimer>

#include <optional>
#include "app/camera_access.h"

#include "app/journal.h"
#include "app/settings.h"
#include "app/window_dialogs.h"
#include "capture/capture.h"
#include "help/home_tips.h"
#include "measurement/calibration.h"
#include "measurement/calibration_store.h"
#include "measurement/measurement_frame.h"
#include "recording/video_recording.h"
#include "search/image_search.h"

class CameraPanel;
class ConnectionGuide;
class FullScreenView;
class ManualDialog;
class Preview;
class QAction;
class QBoxLayout;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class SearchButton;
class SeriesPanel;
class SettingsDialog;

// The program's only top-level window. It owns everything that lives as long as the program and
// keeps every control in step with the capture, the recorder and the search.
class Window : public QMainWindow {
    Q_OBJECT

public:
    // With `autoConnectAllowed` false the window never connects to a camera on its own.
    explicit Window(bool autoConnectAllowed);
    ~Window() override;

    // Starts with this camera (its id) instead of the stored one, connecting to it by itself
    // even where it is not recognised as the microscope; the choice is not stored.
    void setStartCamera(const QByteArray& id);
    // The session ends or the terminal closes: the window closes as its close button would,
    // without asking anything and also when finishing the video fails.
    void closeForSignal();

    // The notice line under the action row; does not write to the journal.
    void notify(const QString& text, bool error);
    // One journal line, "HH:mm:ss  message".
    void log(const QString& message);
    void exportLog();

    void showManual(int page);
    void showGuide();
    void showView();
    void updateOptionalPanels();

    // Connection flow.
    void updateControls();
    void connectSource();
    void refreshDevices();
    void maybeAutoConnect();
    bool knownMicroscope() const;

    // Photos and video.
    void savePhoto();
    // Test seam: waits until every photo handed to the writer is on the disk and reported.
    void finishPhotos();
    void openPhotos();
    void toggleRecording();
    void showStacking();

    // Measuring windows.
    MeasurementFrame measurementFrame() const;
    // The live frame's size and channel for looking up its calibration, without decoding it:
    // the picture is of the frame's size but holds no pixels of it.
    MeasurementFrame scaleFrame() const;
    void showMeasurements();
    void showCalibration();

    // Settings dialog.
    void showCameraSettings();

    // How long to wait before connecting again after a stall or a failed start (5 s).
    void setRetryInterval(int ms);
    // The live view (window_view.cpp, window_shortcuts.cpp): zoom, mirror, the scale, full screen.
    void toggleFullScreen();
    void leaveFullScreen();
    bool imageOnly() const;
    // The manual page that fits what the window shows.
    int contextManualPage() const;
    // The frame as a photo is saved: mirrored if so chosen, with the scale bar and the scale's
    // text chunks where a calibration applies.
    QImage photoPicture(const QImage& frame) const;
    // The frame mirrored like the view when the mirror applies to photos and video.
    QImage mirroredForMedia(const QImage& frame) const;

    // Read access for the measuring windows and for tests.
    Capture& liveCapture() { return capture; }
    ImageSearch& imageSearch() { return search; }
    const QString& photoFolder() const;

    // File choosers, message boxes and the desktop's URL handler.
    WindowDialogs dialogs = WindowDialogs::system();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildHeader(QBoxLayout* into);
    void buildHint(QBoxLayout* into);
    QWidget* buildSidebar();
    QWidget* buildRightColumn();
    void connectParts();
    void captureMessage(const QString& text);
    void checkCameraAccess();
    void useOtherCamera();
    // Recovery after a stall or a failed start; what a recording shows without frames.
    void connectRecovery();
    void stopRetrying();
    void sessionFailed(const QString& reason);
    void sessionRecovered();
    void retryNow();
    void checkRecordingFrames();
    QString withEndReason(const QString& recorderText);
    void camerasChanged();
    // Takes the photo in the camera's largest mode when the settings ask for it; false when the
    // photo is to be taken at the streaming size.
    bool saveFullResolutionPhoto(const QString& path);
    void writePhoto(const QImage& picture, const QString& path, bool namingSize);
    void changeZoom(double step);
    void showAbout();
    void fitTipLabel();
    void connectMemory();
    void replayCameraControls();
    void buildViewTools(QBoxLayout* bar);
    void connectView();
    void createShortcuts();
    bool editingText() const;
    void updateZoomLabel();
    void refreshScale(bool force);
    void applyMirror();
    void syncFullScreenBar();

    Settings settings;
    Journal journal;
    CalibrationStore store;
    QMediaDevices mediaDevices;
    Capture capture;
    VideoRecording recording;
    bool closeAfterRecording = false;
    ImageSearch search;
    HomeTips tips;
    bool autoConnectAllowed = false;
    bool autoConnectDone = false;
    QByteArray currentCameraId;
    QString currentCameraKey;  // the stable identity of the camera of the latest connection
    bool modeNoticePending = false;
    QStringList modeNoticeShown;                // cameras whose lost mode has been told once
    QList<CameraAccess::Denied> deniedCameras;  // nodes present that the user may not open
    QTimer retryTimer;
    int retriesLeft = 0;
    bool retryStarted = false;
    bool recordingStallShown = false;
    QString recordingEndReason;  // why the capture ended under a recording, for its last notice
    QByteArray startCamera;

    // Home screen.
    QFrame* hint = nullptr;
    QWidget* sidebar = nullptr;
    QWidget* tipCard = nullptr;
    QLabel* tipLabel = nullptr;
    QLabel* footer = nullptr;
    QToolButton* modeButton = nullptr;
    QLabel* cardHeading = nullptr;
    QLabel* cardBody = nullptr;
    QPushButton* connectButton = nullptr;
    QFrame* searchCard = nullptr;
    SearchButton* identify = nullptr;
    QLabel* searchHint = nullptr;
    QLabel* statusLabel = nullptr;
    QPushButton* pageToggle = nullptr;
    QStackedWidget* pages = nullptr;
    ConnectionGuide* guide = nullptr;
    Preview* preview = nullptr;
    CameraPanel* cameraPanel = nullptr;
    QWidget* viewBar = nullptr;
    QLabel* zoomLabel = nullptr;
    QPushButton* cameraButton = nullptr;
    QComboBox* objectiveBox = nullptr;
    QToolButton* scaleBarButton = nullptr;
    QToolButton* mirrorButton = nullptr;
    QAction* mirrorHorizontalAction = nullptr;
    QAction* mirrorVerticalAction = nullptr;
    QAction* mirrorMediaAction = nullptr;
    QAction* photoScaleBarAction = nullptr;
    FullScreenView* fullView = nullptr;
    Qt::WindowStates stateBeforeFullScreen;
    // The calibration of the selected objective for the live frame, and what it was looked up
    // for: a change of any of these looks it up again.
    std::optional<Calibration> liveCalibration;
    QString scaleLookedUpFor;
    QPushButton* photoButton = nullptr;
    QPushButton* recordButton = nullptr;
    SeriesPanel* seriesPanel = nullptr;  // "Серия": the time-lapse series and its progress
    QPushButton* measureButton = nullptr;
    QPushButton* calibrationButton = nullptr;
    QLabel* notice = nullptr;
    ManualDialog* manual = nullptr;
    QString connectIconName;
    QString recordIconName;

    SettingsDialog* settingsDialog = nullptr;

    bool showingGuide = true;
    QList<QWidget*> viewControls;
    QTimer stateTimer;
    QSize scaledFrameSize;  // the camera frame size the scale and the zoom label were set for
    // Writes a full-resolution photo while the live view goes on (a PNG of 5 megapixels takes
    // about a second to encode).
    QThreadPool photoWriter;
    // The delayed automatic connection (500 ms after start, 350 ms after a change of the camera
    // list). A member rather than a loose single shot, so that it cannot fire while the members
    // are being destroyed (the recorder may still wait for its file then).
    QTimer autoConnectTimer;
};
