#pragma once

#include <QDialog>
#include <QList>
#include <QMessageBox>
#include <QTimer>

#include <functional>
#include <optional>

#include "measurement/calibration.h"
#include "measurement/measurement_frame.h"
#include "measurement/measurement_mark.h"

class CalibrationPreview;
class CalibrationStore;
class MeasurementCanvas;
class QComboBox;
class DecimalSpinBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;

// Calibrates a whole set of 3 to 5 objectives in one pass against a stage micrometer, or only the
// objective in use, keeping the rest of the set. Nothing is written before the last page, where
// the work is stored at once; Cancel leaves the previous calibrations untouched.
class CalibrationWizard : public QDialog {
    Q_OBJECT
public:
    // What the first page starts with; the user may switch until the first frame is frozen.
    enum class Scope { Set, SingleObjective };

    // Answers a Yes/No question; the default asks the user with a message box (No preselected).
    using Question = std::function<QMessageBox::StandardButton(
        QWidget* parent, const QString& title, const QString& text)>;
    // Tells the user something worth a pause; the default shows a message box.
    using Notice = std::function<void(QWidget* parent, const QString& title, const QString& text)>;

    // What the user did for one objective.
    struct Draft {
        MeasurementFrame frame;
        QList<MeasurementMark> marks;
        double referenceValue = 0;
        int unitIndex = 0;
        std::optional<Calibration> calibration;
    };

    // objective is the one in use: the one a single-objective calibration is for.
    CalibrationWizard(CalibrationStore& store, FrameSource frameSource, int objective,
                      QWidget* parent = nullptr, Scope scope = Scope::Set);
    ~CalibrationWizard() override;

    // The objective being worked on; after a successful save, the last objective of the set.
    int objective() const;
    Scope scope() const { return m_scope; }
    // What the store had to say beyond the save itself (where an unreadable file was moved);
    // empty when nothing.
    QString saveNotice() const { return m_saveNotice; }

    // Escape, "Отмена" and the close button end here: confirmed objectives are not thrown away
    // without asking. While the set is being saved they wait for its outcome.
    void reject() override;
    // The program is ended from outside: no question is asked, the objectives confirmed so far
    // are kept as a draft beside the calibration file, and the wizard closes.
    void closeForSignal();
    // A draft left by such an ending is offered to resume; done once when the wizard first
    // shows, and callable earlier. True when the user took it up.
    bool offerDraft();
    // The set is on its way to the disk; the page stays until the store answers.
    bool isSaving() const { return m_saveTicket != 0; }

    Question askQuestion;
    // Asks "Продолжить незавершённую калибровку?"; Yes resumes, No starts afresh.
    Question askResume;
    Notice tell;

private:
    // The pages of the stack, in their order there; every objective walks Prepare, Sharp and
    // Marking, and the set ends on Review.
    enum class Page { Prepare, Sharp, Marking, Review };

    void buildFrame();
    QWidget* buildPreparePage();
    QWidget* buildScopeChoice();
    QWidget* buildSharpPage();
    QWidget* buildMarkingPage();
    QWidget* buildReviewPage();
    void connectEditors();
    void fitToScreen();

    Page page() const;
    // False when the choice is already fixed; a scope given is taken over with it.
    bool configureObjectives(std::optional<Scope> scope = std::nullopt);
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
    QString scaleWarning() const;
    void updatePreview();
    void showRefusal(const QString& reason);
    void saveSet();
    void showEvent(QShowEvent* event) override;
    void saveFinished(quint64 ticket, bool ok, const QString& error, const QString& notice);

    Scope m_scope = Scope::Set;
    int m_objectiveInUse = 0;
    QString m_saveNotice;
    quint64 m_saveTicket = 0;  // of the save under way
    bool m_draftOffered = false;
    QString m_refusal;         // the distance field's last refusal while it is shown
    QString m_markingProblem;  // why the marks cannot be checked, while it is shown

    QList<Draft> drafts;
    QList<int> chosenObjectives;
    QGroupBox* scopeSelection = nullptr;
    QRadioButton* scopeSet = nullptr;
    QRadioButton* scopeSingle = nullptr;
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
    DecimalSpinBox* referenceLength = nullptr;
    QComboBox* referenceUnits = nullptr;
    QLabel* progressLabel = nullptr;
    QLabel* stepLabel = nullptr;
    QLabel* problemLabel = nullptr;
    QLabel* objectiveTitle = nullptr;
    QLabel* scopeExplanation = nullptr;
    QLabel* frameStatus = nullptr;
    QLabel* markingHint = nullptr;
    QLabel* reviewLabel = nullptr;
    QLabel* reviewTitle = nullptr;
    QLabel* reviewNote = nullptr;
    QLabel* fileProblemLabel = nullptr;
    CalibrationPreview* preview = nullptr;
    MeasurementCanvas* canvas = nullptr;
    QPushButton* backButton = nullptr;
    QPushButton* cancelButton = nullptr;
    QPushButton* nextButton = nullptr;
    QPushButton* freezeButton = nullptr;
};
