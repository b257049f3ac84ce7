#pragma once

#include <QList>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <optional>

#include "app/control_state.h"
#include "measurement/calibration.h"

class CameraPanel;
class ConnectionGuide;
class Preview;
class QAbstractButton;
class QAction;
class QBoxLayout;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class SeriesPanel;
class ShareWindow;
class Workbench;

// The main window's right column: the connection guide or the live image with its view bar
// (zoom, objective and scale bar, mirror, camera panel, stacking, rotation, full screen), the
// action row (photo, video, series, measuring) and the notice line. It keeps the view's state
// (which page shows, the zoom label, the scale looked up for the live frame) and passes the
// photo, video and connection commands to the workbench; what belongs to the whole window
// (full screen, dialogs, the manual) it asks for by signal.
class RightColumn : public QWidget {
    Q_OBJECT
public:
    enum class ViewControl {
        ZoomOut = 0,
        ZoomIn = 1,
        Fit = 2,
        Rotate = 3,
        Stacking = 4,
        Panorama = 5
    };

    explicit RightColumn(Workbench& bench, QWidget* parent = nullptr);

    // `in` is what `state` was computed from.
    void render(const ControlState& state, const ControlState::Inputs& in);
    // The notice line; does not write to the journal.
    void notify(const QString& text, bool error);
    // The text with each absolute file path cut to the file's name.
    static QString shortNotice(const QString& text);
    void showGuide();
    void showView();
    bool showingGuide() const { return guideShown; }
    void hideCameraPanel();
    void changeZoom(double step);
    // The image, the view bar and the action row only, on tighter margins: the card's heading
    // and the notice line hide.
    void setFocusLayout(bool on);
    QString zoomText() const;
    // Puts a widget of the window's (the first-run hint) with the notice line, just above it:
    // under the picture, never between the header and the picture.
    void placeWithNotice(QWidget* widget);
    // The view bar and the action row share one row.
    bool actionsBesideViewBar() const { return actionsBesideBar; }
    // The calibration of the chosen objective for the live frame, as the view bar found it.
    const std::optional<Calibration>& liveCalibration() const { return shownCalibration; }

    // For the window's full screen and keys.
    Preview* livePreview() const { return preview; }
    QStackedWidget* pageStack() const { return pages; }
    QPushButton* photoControl() const { return photoButton; }
    QPushButton* recordControl() const { return recordButton; }
    // What a reader hears for the record button ("Остановить запись, идёт 00:03"), also while
    // the button is hidden behind the full-screen view, which names its own button the same.
    QString recordSpokenName() const { return recordSpoken; }
    QPushButton* shareControl() const { return shareButton; }
    QAbstractButton* viewControl(ViewControl which) const;
    QToolButton* mirrorControl() const { return mirrorButton; }
    QAction* mirrorHorizontalToggle() const { return mirrorHorizontalAction; }
    QAction* mirrorVerticalToggle() const { return mirrorVerticalAction; }

signals:
    // The guide or the image came to the front.
    void pageShown();
    // The image left the front (the session ended, the guide came back).
    void imageLost();
    void zoomTextChanged(const QString& text);
    void manualRequested(int page);
    void stackingRequested();
    void panoramaRequested();
    void focusLayoutRequested();
    void fullScreenRequested();
    void measureRequested();
    void calibrationRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void connectParts();
    void buildViewTools(QBoxLayout* bar);
    // The view bar and the actions in one row where they fit, else the actions under the bar;
    // one row of actions where it fits, else the windows' buttons in a row under the camera's.
    void fitRows();
    int actionsOneRow() const;
    void showStateNote();
    void connectView();
    void updateZoomLabel();
    void refreshScale(bool force);
    void applyMirror();
    // Shows a setting that changed, whoever changed it.
    void settingChanged(const QString& key);

    Workbench& bench;
    bool guideShown = true;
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
    QToolButton* focusButton = nullptr;
    QAction* mirrorHorizontalAction = nullptr;
    QAction* mirrorVerticalAction = nullptr;
    QAction* mirrorMediaAction = nullptr;
    QAction* photoScaleBarAction = nullptr;
    QPushButton* photoButton = nullptr;
    QPushButton* recordButton = nullptr;
    SeriesPanel* seriesPanel = nullptr;  // "Серия": the time-lapse series and its progress
    QPushButton* measureButton = nullptr;
    QPushButton* calibrationButton = nullptr;
    QPushButton* shareButton = nullptr;  // «Показать классу»; while sharing, how many watch
    ShareWindow* shareWindow = nullptr;  // made at the first start of sharing
    QLabel* notice = nullptr;
    QList<QWidget*> focusHidden;  // what the focus layout hides
    QBoxLayout* actionRows = nullptr;
    QBoxLayout* tools = nullptr;
    QBoxLayout* viewHalves = nullptr;
    QBoxLayout* viewHalf = nullptr;
    QBoxLayout* toolRow = nullptr;
    QBoxLayout* actionRowBelow = nullptr;
    QBoxLayout* noticeRow = nullptr;
    QWidget* stateGroup = nullptr;
    QLabel* eyebrow = nullptr;
    QFrame* stateNote = nullptr;
    QLabel* noteHeading = nullptr;
    QLabel* noteBody = nullptr;
    bool noteWanted = false;
    bool focused = false;
    bool actionsBesideBar = true;
    QBoxLayout* secondaryActions = nullptr;
    QList<QWidget*> viewControls;
    QString recordIconName;
    QString recordSpoken;
    QString guideProblemShown;  // the problem card's text last put on the guide
    // What the calibration of the selected objective for the live frame was looked up for: a
    // change of any of these looks it up again.
    QString scaleLookedUpFor;
    QSize scaledFrameSize;  // the camera frame size the scale and the zoom label were set for
    QTimer scaleTimer;
    std::optional<Calibration> shownCalibration;
};
