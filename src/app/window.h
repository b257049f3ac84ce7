#pragma once

#include <QList>
#include <QMainWindow>
#include <QTimer>

#include "app/window_dialogs.h"
#include "app/workbench.h"
#include "help/home_tips.h"
#include "measurement/measurement_frame.h"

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

// The program's only top-level window: a view of the workbench, which outlives it. It keeps
// every control in step with the workbench's state and passes clicks and keys on to it.
class Window : public QMainWindow {
    Q_OBJECT

public:
    explicit Window(Workbench& bench);
    ~Window() override;

    Workbench& workbench() { return bench; }
    void setStartCamera(const QByteArray& id) { bench.setStartCamera(id); }
    // The session ends or the terminal closes: the window closes as its close button would,
    // without asking anything and also when finishing the video fails.
    void closeForSignal();

    // The notice line under the action row; does not write to the journal.
    void notify(const QString& text, bool error);
    // One journal line, "HH:mm:ss  message".
    void log(const QString& message) { bench.log(message); }
    void exportLog();

    void showManual(int page);
    void showGuide();
    void showView();
    void updateOptionalPanels();

    // Brings every control up to date with the workbench.
    void updateControls() { bench.publish(); }
    void connectSource() { bench.connectSource(); }
    void refreshDevices() { bench.refreshDevices(); }
    bool knownMicroscope() const { return bench.knownMicroscope(); }

    // Photos and video.
    void savePhoto() { bench.savePhoto(); }
    // Test seam: waits until every photo handed to the writer is on the disk and reported.
    void finishPhotos() { bench.finishPhotos(); }
    void openPhotos();
    void toggleRecording() { bench.toggleRecording(); }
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
    void setRetryInterval(int ms) { bench.setRetryInterval(ms); }
    // The live view (window_view.cpp, window_shortcuts.cpp): zoom, mirror, the scale, full screen.
    void toggleFullScreen();
    void leaveFullScreen();
    bool imageOnly() const;
    // The manual page that fits what the window shows.
    int contextManualPage() const;
    // The frame as a photo is saved: mirrored if so chosen, with the scale bar and the scale's
    // text chunks where a calibration applies.
    QImage photoPicture(const QImage& frame) const { return bench.photoPicture(frame); }
    // The frame mirrored like the view when the mirror applies to photos and video.
    QImage mirroredForMedia(const QImage& frame) const { return bench.mirroredForMedia(frame); }

    // Read access for the measuring windows and for tests.
    Capture& liveCapture() { return bench.capture(); }
    ImageSearch& imageSearch() { return bench.search(); }
    const QString& photoFolder() const { return bench.photoFolder(); }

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
    // Applies ControlState to the widgets.
    void render();
    void connectionProblem(const QString& text);
    void changeZoom(double step);
    void showAbout();
    void fitTipLabel();
    void buildViewTools(QBoxLayout* bar);
    void connectView();
    void createShortcuts();
    bool editingText() const;
    void updateZoomLabel();
    void refreshScale(bool force);
    void applyMirror();
    void syncFullScreenBar();

    Workbench& bench;
    HomeTips tips;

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
    // What the calibration of the selected objective for the live frame was looked up for: a
    // change of any of these looks it up again.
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
    QSize scaledFrameSize;  // the camera frame size the scale and the zoom label were set for
    QTimer scaleTimer;
};
