#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QString>

#include <functional>
#include <optional>

#include "measurement/calibration_store.h"
#include "measurement/measurement_frame.h"

class QComboBox;
class QLabel;
class QLayout;
class QPushButton;
class MeasurementCanvas;

// The modal window for measuring on a frozen frame. Measuring is possible only while the
// selected objective is the one the frame was frozen with; real sizes appear only while a
// calibration exists for it under the frame's conditions.
class MeasurementDialog : public QDialog {
    Q_OBJECT
public:
    // Answers a Yes/No question; the default asks the user with a message box (No preselected).
    using Question = std::function<QMessageBox::StandardButton(
        QWidget* parent, const QString& title, const QString& text)>;
    // Runs the calibration wizard modally; returns its objective when a set was saved, nothing
    // when the user cancelled.
    using WizardRunner = std::function<std::optional<int>(
        CalibrationStore& store, const FrameSource& frameSource, int objective, QWidget* parent)>;

    MeasurementDialog(CalibrationStore& store, FrameSource frameSource,
                      const MeasurementFrame& frame, const QString& photoDir, int objective,
                      QWidget* parent = nullptr);

    int objective() const;
    void refreshScale();
    void save();
    void calibrate();

    // The recalibrate button works only once a wizard runner is given.
    void setWizardRunner(WizardRunner runner);
    Question askQuestion;

    const MeasurementFrame& frame() const { return m_frame; }
    int frameObjective() const { return m_frameObjective; }
    QString statusText() const;
    QString frameText() const;
    QString hintText() const;

private:
    QLayout* buildToolRow();
    QLayout* buildZoomRow();
    QLayout* buildCalibrationRow();
    QLayout* buildActionRow();
    void connectEditors();
    void fitToScreen();
    void takeNewFrame();

    CalibrationStore& m_store;
    FrameSource m_frameSource;
    WizardRunner m_runWizard;
    MeasurementFrame m_frame;
    QString m_photoDir;
    int m_frameObjective = 0;

    QComboBox* m_objectiveList = nullptr;
    QComboBox* m_unitList = nullptr;
    MeasurementCanvas* m_canvas = nullptr;
    QLabel* m_statusLine = nullptr;
    QLabel* m_frameLine = nullptr;
    QLabel* m_hintLine = nullptr;
    QLabel* m_zoomLabel = nullptr;
    QPushButton* m_saveButton = nullptr;
    QPushButton* m_recalibrateButton = nullptr;
};
