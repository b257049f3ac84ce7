#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QString>

#include <functional>
#include <optional>

#include "measurement/calibration_store.h"
#include "measurement/measurement_canvas.h"
#include "measurement/measurement_frame.h"
#include "measurement/measurement_result.h"

class QComboBox;
class QLabel;
class QLayout;
class QPushButton;
class MeasurementTable;

// The modal window for measuring on a frozen frame. Measuring is possible only while the
// selected objective is the one the frame was frozen with; real sizes appear only while a
// calibration exists for it under the frame's conditions.
class MeasurementDialog : public QDialog {
    Q_OBJECT
public:
    // Answers a Yes/No question; the default asks the user with a message box (No preselected).
    using Question = std::function<QMessageBox::StandardButton(
        QWidget* parent, const QString& title, const QString& text)>;
    // Asks where to save a file, proposing a path; an empty answer means the user cancelled.
    using FileChooser =
        std::function<QString(QWidget* parent, const QString& title, const QString& proposedPath)>;
    // Runs the calibration wizard modally for the one objective given; returns the objective
    // when its calibration was saved, nothing when the user cancelled.
    using WizardRunner = std::function<std::optional<int>(
        CalibrationStore& store, const FrameSource& frameSource, int objective, QWidget* parent)>;
    // Asks whether to keep unsaved measurements on closing: Save, Discard or Cancel (stay).
    using CloseQuestion = std::function<QMessageBox::StandardButton(
        QWidget* parent, const QString& title, const QString& text)>;

    MeasurementDialog(CalibrationStore& store, FrameSource frameSource,
                      const MeasurementFrame& frame, const QString& photoDir, int objective,
                      QWidget* parent = nullptr);

    int objective() const;
    void refreshScale();
    void save();
    void calibrate();
    // The results table: to the clipboard as tab-separated text, into a CSV file.
    void copyTable();
    void saveTable();
    // The frozen frame, and on request the annotated one beside it, as TIFF files with their
    // scale for ImageJ; needs the calibration the frame is measured with.
    void saveTiff();
    // "Очистить": asks first when more than one measurement would go.
    void clearMarks();
    // Ends the window without a question, keeping open measurements as a draft that the next
    // opening offers; for a closing signal, when nobody is there to answer.
    void closeForSignal();
    // Offers the measurements a signal left, once; true when they were taken up. Called by
    // itself when the window is first shown.
    bool offerDraft();
    // Whether closing would lose measurements: some are held and not saved since the last change.
    bool hasUnsavedMeasurements() const;
    // The frames held: the shown one's index, and showing another with its marks.
    int frameCount() const { return int(sheets.size()); }
    int shownFrame() const { return shown; }
    void showFrame(int index);
    void done(int result) override;

    // The recalibrate button works only once a wizard runner is given.
    void setWizardRunner(WizardRunner runner);
    // Draws the scale bar on the saved photo; without one the photo has no bar.
    void setScaleBarPainter(MeasurementCanvas::ScaleBarPainter painter);
    // Names the camera in the conditions beside the CSV table; "USB" until it is given.
    void setCameraName(const QString& name) { cameraName = name; }
    Question askQuestion;
    CloseQuestion askToSave;
    FileChooser chooseTableFile;
    FileChooser chooseTiffFile;

    const MeasurementFrame& frame() const { return frozenFrame; }
    int frameObjective() const;
    QString statusText() const;
    QString frameText() const;
    QString hintText() const;
    // What is wrong with the calibration file, or empty.
    QString problemText() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // One frozen frame and what was measured on it; the shown one's marks live in the canvas.
    struct Sheet {
        MeasurementFrame frame;
        MeasurementCanvas::Sheet marks;
        QString photoName;
    };

    QLayout* buildToolRow();
    QLayout* buildWorkArea();
    QLayout* buildZoomRow();
    QLayout* buildCalibrationRow();
    QLayout* buildActionRow();
    void connectEditors();
    void fitToScreen();
    void takeNewFrame();
    void showCalibrationFileProblem();
    std::optional<Calibration> applicableCalibration() const;
    QList<MeasurementResult> currentResults() const;
    QStringList counterClasses() const;
    // Every frame's rows, and which frame and mark each row is.
    QList<MeasurementResult> allResults(QList<QPair<int, int>>* owners = nullptr) const;
    QList<MeasurementMark> marksOf(int sheet) const;
    bool hasMarks() const;
    void keepShownSheet();
    void changeObjective();
    void updateFrameList();
    // The table with its summary and conditions beside it; true when all three were written.
    bool saveTableTo(const QString& path, const QDateTime& now);
    // A frame's photo with its marks, drawn apart when it is not the one shown.
    QImage annotatedSheet(int sheet, const Calibration& calibration, const QString& caption) const;
    // Saved: closing asks no more until the measurements change.
    void markSaved();

    CalibrationStore& store;
    FrameSource frameSource;
    WizardRunner runWizard;
    MeasurementFrame frozenFrame;
    QString photoDir;
    QList<Sheet> sheets;
    int shown = 0;
    // Changes to the measurements since they were last saved, and whether the window ends for a
    // signal (no question then).
    bool unsaved = false;
    bool endingForSignal = false;
    bool draftOffered = false;
    bool showingSheet = false;
    MeasurementCanvas::ScaleBarPainter scaleBarPainter;
    QString cameraName = QStringLiteral("USB");
    // The base name of the last photo saved of this frame, which the table's file takes up.
    QString photoName;

    QComboBox* objectiveList = nullptr;
    QComboBox* frameList = nullptr;
    QComboBox* unitList = nullptr;
    QComboBox* counterClassList = nullptr;
    QList<QColor> counterColours;
    MeasurementCanvas* canvas = nullptr;
    MeasurementTable* table = nullptr;
    QLabel* problemLine = nullptr;
    QLabel* statusLine = nullptr;
    QLabel* frameLine = nullptr;
    QLabel* hintLine = nullptr;
    QLabel* zoomLabel = nullptr;
    QLabel* summaryLine = nullptr;
    QPushButton* saveButton = nullptr;
    QPushButton* tiffButton = nullptr;
    QPushButton* recalibrateButton = nullptr;
    QPushButton* copyButton = nullptr;
    QPushButton* saveTableButton = nullptr;
};
