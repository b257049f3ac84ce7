#pragma once

#include <QList>
#include <QMainWindow>

#include <functional>

#include "app/window_dialogs.h"
#include "app/workbench.h"
#include "measurement/measurement_frame.h"

class FullScreenView;
class ManualDialog;
class QAction;
class QBoxLayout;
class QFrame;
class RightColumn;
class SettingsDialog;
class Sidebar;

// The program's only top-level window: a view of the workbench, which outlives it. It keeps
// every control in step with the workbench's state and passes clicks and keys on to it.
class Window : public QMainWindow {
    Q_OBJECT

public:
    explicit Window(Workbench& bench);
    ~Window() override;

    Workbench& workbench() { return bench; }
    bool setStartCamera(const QByteArray& id) { return bench.setStartCamera(id); }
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
    // The live frame as a TIFF with its scale for ImageJ and Fiji, with the calibration of the
    // objective chosen for measuring; the file chooser is the window's own.
    void saveScaledTiff();
    void toggleRecording() { bench.toggleRecording(); }
    void showStacking();
    // «Панорама» over the live frames; the mosaic saved as a photograph (window_panorama.cpp).
    void showPanorama();
    // Test seam: writes the mosaic's TIFF beside its PNG; empty for the real writer.
    std::function<bool(const QImage&, const QString&, double, QString*)> writePanoramaTiff;

    // Measuring windows.
    MeasurementFrame measurementFrame() const { return bench.measurementFrame(); }
    MeasurementFrame scaleFrame() const { return bench.scaleFrame(); }
    void showMeasurements();
    void showCalibration();

    // Settings dialog.
    void showCameraSettings();

    // How long to wait before connecting again after a stall or a failed start (5 s).
    void setRetryInterval(int ms) { bench.setRetryInterval(ms); }
    // Image-only full screen (window_view.cpp).
    void toggleFullScreen();
    void leaveFullScreen();
    bool imageOnly() const;
    // The image, the view bar and the action row alone, in the window as it is (not full
    // screen); remembered in the settings.
    void toggleFocusLayout();
    bool focusLayout() const { return focused; }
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
    void buildHint();
    void connectParts();
    // Applies ControlState to the widgets.
    void render();
    void showAbout();
    void createShortcuts();
    bool editingText() const;
    void syncFullScreenBar();
    void applyFocusLayout(bool on);

    Workbench& bench;
    QFrame* hint = nullptr;
    QBoxLayout* root = nullptr;
    QList<QWidget*> headerParts;
    QAction* focusAction = nullptr;
    bool focused = false;
    // The first-run hint is due but waits for the focus layout to end.
    bool hintWaiting = false;
    Sidebar* sidebar = nullptr;
    RightColumn* rightColumn = nullptr;
    SettingsDialog* settingsDialog = nullptr;
    ManualDialog* manual = nullptr;
    FullScreenView* fullView = nullptr;
    Qt::WindowStates stateBeforeFullScreen;
};
