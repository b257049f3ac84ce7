#pragma once

#include <QDialog>
#include <QList>
#include <QTimer>

#include <optional>

#include "measurement/calibration.h"
#include "measurement/measurement_frame.h"
#include "measurement/measurement_mark.h"

class CalibrationPreview;
class CalibrationStore;
class MeasurementCanvas;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QStackedWidget;

// Calibrates a whole set of 3 to 5 objectives in one pass against a stage micrometer. Nothing is
// written before the last page, where the complete set is stored at once; Cancel leaves the
// previous set untouched.
class CalibrationWizard : public QDialog {
    Q_OBJECT
public:
    // What the user did for one objective.
    struct Draft {
        MeasurementFrame frame;
        QList<MeasurementMark> marks;
        double referenceValue = 0;
        int unitIndex = 0;
        std::optional<Calibration> calibration;
    };

    CalibrationWizard(CalibrationStore& store, FrameSource frameSource, int objective,
                      QWidget* parent = nullptr);

    // The objective being worked on; after a successful save, the last objective of the set.
    int objective() const;

private:
    // The pages of the stack, in their order there; every objective walks Prepare, Sharp and
    // Marking, and the set ends on Review.
    enum class Page { Prepare, Sharp, Marking, Review };

    void buildFrame();
    QWidget* buildPreparePage();
    QWidget* buildSharpPage();
    QWidget* buildMarkingPage();
    QWidget* buildReviewPage();
    void connectEditors();
    void fitToScreen();

    Page page() const;
    void configureObjectives();
    void loadObjective(int index);
    void rememberDraft();
    void draftChanged();
    void go(Page page);
    void back();
    void next();
    void freeze();
    void resumePreview();
    bool compatible(const MeasurementFrame& frame) const;
    std::optional<Calibration> currentCalibration() const;
    bool objectivesUnique() const;
    void updateState();
    void updateProgress(Page page);
    void updateStepLine(Page page);
    void updateObjectiveChoice(Page page);
    void updateNextButton(Page page);
    void updateMarkingHint();
    void updateReview();
    void updatePreview();
    void saveSet();

    QList<Draft> drafts;
    QList<int> chosenObjectives;
    QGroupBox* objectiveSelection = nullptr;
    QComboBox* objectiveCount = nullptr;
    QList<QSpinBox*> objectiveSlots;
    QList<QLabel*> objectiveSlotLabels;
    int currentIndex = 0;
    bool loading = false;
    CalibrationStore& store;
    FrameSource frameSource;
    MeasurementFrame frozen;
    MeasurementFrame latest;
    QTimer previewTimer;
    QStackedWidget* pages = nullptr;
    QDoubleSpinBox* referenceLength = nullptr;
    QComboBox* referenceUnits = nullptr;
    QLabel* progressLabel = nullptr;
    QLabel* stepLabel = nullptr;
    QLabel* problemLabel = nullptr;
    QLabel* objectiveTitle = nullptr;
    QLabel* frameStatus = nullptr;
    QLabel* markingHint = nullptr;
    QLabel* reviewLabel = nullptr;
    CalibrationPreview* preview = nullptr;
    MeasurementCanvas* canvas = nullptr;
    QPushButton* backButton = nullptr;
    QPushButton* nextButton = nullptr;
    QPushButton* freezeButton = nullptr;
};
