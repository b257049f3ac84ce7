/*
 * Walks the user through calibrating one objective or a set of 3 to 5: install the objective,
 * freeze a frame, mark a known distance on it, then review and save. The editors show one
 * objective at a time; loadObjective fills them from its entry in drafts and rememberDraft writes
 * them back, so leaving an objective needs rememberDraft first and go after loading. A change of
 * marks, distance or unit withdraws that objective's confirmation, and updateState then recomputes
 * texts and buttons. The finished set goes to the store in the background, and the ticket it
 * returns ties the later outcome to this wizard.
 */
#include "measurement/calibration_wizard.h"

#include <QComboBox>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QSet>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "measurement/calibration_draft.h"
#include "measurement/calibration_preview.h"
#include "measurement/calibration_store.h"
#include "measurement/decimal_spin_box.h"
#include "measurement/measurement_canvas.h"
#include "measurement/measurement_style.h"
#include "visual/palette.h"

#include <algorithm>

namespace {

// Four significant digits with a decimal comma, so 0.123456 reads "0,1235". The review table and
// both scale messages use it, which keeps their numbers comparable.
QString scaleText(double micronsPerPixel) {
    return QLocale(QLocale::Russian).toString(micronsPerPixel, 'g', 4) +
           QStringLiteral(" мкм на пиксель");
}

// The step line names the first three pages; the review page has a line of its own.
QString pageName(int page) {
    // The order must follow Page, because the index is the page number. For the review page,
    // number 3, value() runs past the end and gives an empty string instead of failing.
    static const QStringList names = {QStringLiteral("Подготовка"), QStringLiteral("Чёткий кадр"),
                                      QStringLiteral("Два деления")};
    return names.value(page);
}

// Adds an object name to a plain paragraph, so that a style sheet rule or a lookup by name can
// find the label. The leading :: picks the one-argument function outside this namespace.
QLabel* paragraph(const QString& text, const QString& objectName) {
    QLabel* label = ::paragraph(text);
    label->setObjectName(objectName);
    return label;
}

}  // namespace

// The order of the steps matters: the widgets are built first, then filled, then connected, and
// only then do configureObjectives, loadObjective and go bring up the first page. The store is
// held by reference, since a QObject cannot be copied, so it has to outlive the wizard.
CalibrationWizard::CalibrationWizard(CalibrationStore& store_, FrameSource frameSource_,
                                     int objective, QWidget* parent, Scope scope)
    : QDialog(parent),
      m_objectiveInUse(objective),
      store(store_),
      frameSource(std::move(frameSource_)) {
    // Yes means giving the calibration up. No is both the default and the escape button, so a
    // stray Enter or Esc keeps the confirmed objectives.
    askQuestion = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
                        parent);
        box.button(QMessageBox::Yes)->setText(QStringLiteral("Отменить калибровку"));
        box.button(QMessageBox::No)->setText(QStringLiteral("Продолжить калибровку"));
        box.setDefaultButton(QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
        return QMessageBox::StandardButton(box.exec());
    };
    // Enter resumes the earlier work. Esc counts as No, which offerDraft takes as starting afresh
    // and answers by removing the stored draft.
    askResume = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
                        parent);
        box.button(QMessageBox::Yes)->setText(QStringLiteral("Продолжить"));
        box.button(QMessageBox::No)->setText(QStringLiteral("Начать заново"));
        box.setDefaultButton(QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::No);
        return QMessageBox::StandardButton(box.exec());
    };
    // Blocks until the user dismisses the message, so saveFinished closes the wizard only after
    // the notice has been read.
    tell = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox::information(parent, title, text, QMessageBox::Ok);
    };
    // A single objective needs a magnification the store can keep.
    const bool singlePossible = objective >= 1 && objective <= 150;
    // An objective of 0 or 151, for example, turns a request for a single objective into a
    // calibration of the set.
    m_scope = singlePossible ? scope : Scope::Set;
    setWindowTitle(QStringLiteral("Калибровка — шаг за шагом"));
    setStyleSheet(measurementStyleSheet());
    // Every number of the program is written the Russian way; the fields follow suit, whatever
    // the system locale, so that "0,5" is read as a half.
    setLocale(QLocale(QLocale::Russian));
    resize(920, 740);
    setMinimumSize(740, 600);

    // Comes first because it creates the page stack that the four pages are added to.
    buildFrame();
    // Added in the order of Page.
    pages->addWidget(buildPreparePage());
    pages->addWidget(buildSharpPage());
    pages->addWidget(buildMarkingPage());
    pages->addWidget(buildReviewPage());

    // The stored set decides the initial choice; values go in before any connection exists.
    const QList<int> stored = store.objectives();
    // Fills the slots the stored set does not reach: a stored 4, 10, 40 gives 4, 10, 40, 60, 100
    // with the last two hidden. If the user then raises the count to 4, the fourth slot already
    // holds 60.
    const QList<int> defaults = {4, 10, 40, 60, 100};
    // The list entries are 3, 4 and 5, so the index is the size less 3: a stored set of 5 selects
    // entry 2. The bounds keep a shorter or longer list on a valid entry.
    objectiveCount->setCurrentIndex(qBound(0, int(stored.size()) - 3, 2));
    for (int i = 0; i < objectiveSlots.size(); ++i)
        objectiveSlots[i]->setValue(i < stored.size() ? stored[i] : defaults[i]);
    scopeSingle->setEnabled(singlePossible);
    (m_scope == Scope::Set ? scopeSet : scopeSingle)->setChecked(true);
    // Met when the wizard opens, so that nobody calibrates into a file that cannot take it.
    const QString problem = store.fileProblem();
    fileProblemLabel->setText(problem);
    fileProblemLabel->setVisible(!problem.isEmpty());

    // The signal reports every background save of the store, including those other windows asked
    // for; the ticket tells them apart.
    connect(&store, &CalibrationStore::saveFinished, this, &CalibrationWizard::saveFinished);
    connectEditors();
    // Builds chosenObjectives and drafts, which loadObjective reads; without it there would be no
    // objective to load.
    configureObjectives();
    loadObjective(0);
    go(Page::Prepare);
    fitToScreen();
}

// The handlers are lambdas connected with the wizard as their context object, so disconnecting by
// receiver removes them as well. An editor whose signal changes the drafts belongs in this list
// too.
CalibrationWizard::~CalibrationWizard() {
    // Hiding the children on the way out commits what is typed in the distance field; its
    // signal must not reach the drafts, which are gone by then.
    for (QObject* editor : std::initializer_list<QObject*>{referenceLength, referenceUnits, canvas,
                                                           objectiveCount, scopeSingle})
        editor->disconnect(this);
    for (QSpinBox* slot : objectiveSlots)
        slot->disconnect(this);
}

// The title, the two header lines, the page stack, the problem line and the button row.
void CalibrationWizard::buildFrame() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 18, 22, 18);
    layout->setSpacing(12);
    layout->addWidget(paragraph(QStringLiteral("Настроим измерения"), QStringLiteral("title")));
    progressLabel = new QLabel;
    // updateProgress writes coloured spans, which need rich text to be rendered.
    progressLabel->setTextFormat(Qt::RichText);
    progressLabel->setAccessibleName(QStringLiteral("Готовность объективов"));
    layout->addWidget(progressLabel);
    stepLabel = new QLabel;
    stepLabel->setObjectName(QStringLiteral("muted"));
    layout->addWidget(stepLabel);
    // The stretch of 1 below gives the page stack all spare height, so the preview and the canvas
    // grow with the window while the text and button rows keep their size.
    pages = new QStackedWidget;
    layout->addWidget(pages, 1);
    problemLabel = paragraph(QString(), QStringLiteral("problem"));
    layout->addWidget(problemLabel);
    auto* buttons = new QHBoxLayout;
    backButton = new QPushButton(QStringLiteral("Назад"));
    cancelButton = new QPushButton(QStringLiteral("Отмена"));
    nextButton = new QPushButton(QStringLiteral("Далее"));
    nextButton->setObjectName(QStringLiteral("primary"));
    // Enter in a field presses this button, which is why next() checks the enabled state itself.
    nextButton->setDefault(true);
    buttons->addWidget(backButton);
    buttons->addStretch();
    buttons->addWidget(cancelButton);
    buttons->addWidget(nextButton);
    layout->addLayout(buttons);

    // reject is virtual, so this reaches the wizard's own version. Esc and the window's close
    // button come the same way, and all three get the same question.
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(backButton, &QPushButton::clicked, this, [this] { back(); });
    connect(nextButton, &QPushButton::clicked, this, [this] { next(); });
}

// Which objective to install; on the first objective also the choice of the set.
QWidget* CalibrationWizard::buildPreparePage() {
    auto* scroll = new QScrollArea;
    // The content follows the width of the view, so that long paragraphs wrap and only the height
    // has to scroll.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Tab goes through the fields themselves (the page scrolls to each); a stop on the page
    // would show nothing.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* prepare = new QWidget;
    auto* prepareLayout = new QVBoxLayout(prepare);
    prepareLayout->setSpacing(16);
    objectiveTitle = paragraph(QString(), QStringLiteral("title"));
    prepareLayout->addWidget(objectiveTitle);
    fileProblemLabel = paragraph(QString(), QStringLiteral("fileProblem"));
    fileProblemLabel->setStyleSheet(
        QStringLiteral("color: %1;").arg(QLatin1String(Palette::problem)));
    // Lets the user select the message with the mouse and copy it.
    fileProblemLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    prepareLayout->addWidget(fileProblemLabel);
    prepareLayout->addWidget(paragraph(QStringLiteral(
        "Поверните револьвер микроскопа и установите указанный объектив. Программа не "
        "переключает его автоматически.")));
    prepareLayout->addWidget(buildScopeChoice());
    objectiveSelection = new QGroupBox(QStringLiteral("Объективы вашего микроскопа"));
    objectiveSelection->setObjectName(QStringLiteral("objectiveSelection"));
    auto* form = new QFormLayout(objectiveSelection);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    objectiveCount = new QComboBox;
    objectiveCount->setObjectName(QStringLiteral("objectiveCount"));
    // The number itself is stored as item data; configureObjectives reads that and not the entry's
    // position.
    for (int n = 3; n <= 5; ++n)
        objectiveCount->addItem(QString::number(n), n);
    form->addRow(QStringLiteral("Количество:"), objectiveCount);
    // All five slots are created at once and configureObjectives hides those beyond the chosen
    // count. A hidden slot keeps its value and shows it again when the count goes up. Object names
    // count from 1, the lists from 0.
    for (int i = 1; i <= 5; ++i) {
        auto* slot = new QSpinBox;
        slot->setObjectName(QStringLiteral("objectiveSlot%1").arg(i));
        // The same limits as the constructor's test for a single objective.
        slot->setRange(1, 150);
        slot->setSuffix(QStringLiteral("×"));
        slot->setAccessibleName(QStringLiteral("Увеличение объектива %1").arg(i));
        auto* label = new QLabel(QStringLiteral("Объектив %1:").arg(i));
        label->setBuddy(slot);
        form->addRow(label, slot);
        objectiveSlots << slot;
        objectiveSlotLabels << label;
    }
    prepareLayout->addWidget(objectiveSelection);
    // Its text follows the choice of what is calibrated (configureObjectives).
    scopeExplanation = paragraph(QString(), QStringLiteral("scopeExplanation"));
    prepareLayout->addWidget(scopeExplanation);
    prepareLayout->addWidget(paragraph(QStringLiteral(
        "Обычная экранная линейка не задаёт масштаб реального микроскопа. Если эталона пока нет, "
        "закройте мастер и продолжайте наблюдения.")));
    prepareLayout->addWidget(
        paragraph(QStringLiteral(
                      "Заменили микроскоп? Пройдите мастер заново. Весь комплект сохранится "
                      "одной кнопкой в конце. До этого прежняя калибровка остаётся без изменений."),
                  QStringLiteral("muted")));
    prepareLayout->addStretch();
    scroll->setWidget(prepare);
    return scroll;
}

// The whole set, or only the objective in use with the rest of the set kept.
QWidget* CalibrationWizard::buildScopeChoice() {
    // The two buttons share the group box as parent, so checking one unchecks the other. That is
    // why connectEditors needs to listen to scopeSingle alone.
    scopeSelection = new QGroupBox(QStringLiteral("Что калибруем"));
    scopeSelection->setObjectName(QStringLiteral("scopeSelection"));
    auto* layout = new QVBoxLayout(scopeSelection);
    scopeSet = new QRadioButton(QStringLiteral("Весь комплект объективов"));
    scopeSet->setObjectName(QStringLiteral("scopeSet"));
    // Outside 1 to 150 the label names no magnification; the constructor disables the button in
    // that case.
    const bool known = m_objectiveInUse >= 1 && m_objectiveInUse <= 150;
    scopeSingle = new QRadioButton(
        known ? QStringLiteral("Только объектив %1× — калибровки остальных объективов останутся "
                               "как были")
                    .arg(m_objectiveInUse)
              : QStringLiteral("Только один объектив"));
    scopeSingle->setObjectName(QStringLiteral("scopeSingle"));
    layout->addWidget(scopeSet);
    layout->addWidget(scopeSingle);
    return scopeSelection;
}

// The live preview and the freeze button.
QWidget* CalibrationWizard::buildSharpPage() {
    auto* sharp = new QWidget;
    auto* sharpLayout = new QVBoxLayout(sharp);
    sharpLayout->addWidget(paragraph(
        QStringLiteral("Убедитесь, что деления хорошо видны, и нажмите «Зафиксировать кадр».")));
    // The preview fetches nothing itself: loadObjective, go, freeze and updatePreview assign its
    // image and then ask for a repaint.
    preview = new CalibrationPreview;
    preview->setMinimumSize(240, 190);
    preview->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    preview->setAccessibleName(QStringLiteral("Изображение микроскопа для калибровки"));
    sharpLayout->addWidget(preview, 1);
    frameStatus = new QLabel;
    frameStatus->setObjectName(QStringLiteral("muted"));
    sharpLayout->addWidget(frameStatus);
    freezeButton = new QPushButton(QStringLiteral("Зафиксировать кадр"));
    freezeButton->setObjectName(QStringLiteral("calibrationFreeze"));
    sharpLayout->addWidget(freezeButton, 0, Qt::AlignLeft);

    // One button serves both ways, and whether a frame is frozen decides which. The methods that
    // change that state also set the button's caption.
    connect(freezeButton, &QPushButton::clicked, this, [this] {
        if (frozen.valid())
            resumePreview();
        else
            freeze();
    });
    return sharp;
}

// The frozen frame with the reference segment and its real length.
QWidget* CalibrationWizard::buildMarkingPage() {
    auto* marking = new QWidget;
    auto* markingLayout = new QVBoxLayout(marking);
    auto* hintRow = new QHBoxLayout;
    markingHint = paragraph(QString());
    auto* retake = new QPushButton(QStringLiteral("Переснять кадр"));
    retake->setObjectName(QStringLiteral("calibrationRetake"));
    hintRow->addWidget(markingHint, 1);
    hintRow->addWidget(retake);
    markingLayout->addLayout(hintRow);
    // Shows the frozen frame of the current objective. Its marks count as a measurement only when
    // there is exactly one, the segment between the two divisions (currentCalibration).
    canvas = new MeasurementCanvas;
    canvas->setObjectName(QStringLiteral("calibrationCanvas"));
    canvas->setCursor(Qt::CrossCursor);
    canvas->setTool(MeasurementMark::Distance, true);
    markingLayout->addWidget(canvas, 1);
    auto* lengthRow = new QHBoxLayout;
    auto* lengthLabel = new QLabel(QStringLiteral("Расстояние между точками:"));
    lengthRow->addWidget(lengthLabel);
    referenceLength = new DecimalSpinBox;
    lengthLabel->setBuddy(referenceLength);
    referenceLength->setObjectName(QStringLiteral("referenceLength"));
    referenceLength->setAccessibleName(QStringLiteral("Известное расстояние между делениями"));
    // Six digits before the comma: a seventh is refused where the user sees it.
    referenceLength->setRange(0, 999999.999);
    referenceLength->setDecimals(3);
    referenceLength->setValue(0);
    // Qt shows this text in place of the minimum. The minimum is 0, so 0 stands for "not entered
    // yet" and the user sees a request instead of a number.
    referenceLength->setSpecialValueText(QStringLiteral("Укажите длину"));
    // Taken as it is typed: the check button follows the digits, not the focus leaving the field.
    referenceLength->setKeyboardTracking(true);
    lengthRow->addWidget(referenceLength);
    referenceUnits = new QComboBox;
    referenceUnits->setObjectName(QStringLiteral("referenceUnits"));
    // The position carries meaning: index 1 multiplies the distance by 1000 in currentCalibration
    // and updateMarkingHint, and the drafts keep the index. A new unit has to be added in all of
    // these places.
    referenceUnits->addItems({QStringLiteral("мкм"), QStringLiteral("мм")});
    lengthRow->addWidget(referenceUnits);
    lengthRow->addStretch();
    auto* remark = new QPushButton(QStringLiteral("Отметить заново"));
    lengthRow->addWidget(remark);
    markingLayout->addLayout(lengthRow);
    // Qt on Linux gives a list's current entry ("мкм") as its name: a reader learns what the
    // list is for only from a label whose buddy it is, one beside it that only a reader meets.
    auto* unitsLabel = new QLabel(QStringLiteral("Единица расстояния"), marking);
    unitsLabel->setBuddy(referenceUnits);
    unitsLabel->hide();
    markingLayout->addWidget(paragraph(
        QStringLiteral("Точки можно передвигать. Колёсико увеличивает кадр; правая кнопка мыши "
                       "сдвигает его. Введите реальное расстояние по шкале линейки, а не число "
                       "делений."),
        QStringLiteral("muted")));

    // go shows the Sharp page with the frame still frozen and the timer stopped; resumePreview
    // then drops that frame together with this objective's draft and starts the live picture.
    connect(retake, &QPushButton::clicked, this, [this] {
        go(Page::Sharp);
        resumePreview();
    });
    // Only the canvas is told, so the frozen frame and the typed distance stay.
    connect(remark, &QPushButton::clicked, canvas, &MeasurementCanvas::clear);
    return marking;
}

// The whole set with one save button.
QWidget* CalibrationWizard::buildReviewPage() {
    // The labels start empty; updateReview fills them each time updateState runs on this page.
    auto* review = new QWidget;
    auto* reviewLayout = new QVBoxLayout(review);
    reviewTitle = paragraph(QString(), QStringLiteral("title"));
    reviewLayout->addWidget(reviewTitle);
    reviewLabel = new QLabel;
    reviewLabel->setTextFormat(Qt::RichText);
    reviewLabel->setWordWrap(true);
    reviewLayout->addWidget(reviewLabel);
    reviewNote = paragraph(QString());
    reviewLayout->addWidget(reviewNote);
    reviewLayout->addStretch();
    return review;
}

// The fields that carry values, connected once their initial values are in, and the timer.
void CalibrationWizard::connectEditors() {
    // Canvas, distance and unit all end in draftChanged, which the loading flag silences while
    // loadObjective fills them.
    connect(canvas, &MeasurementCanvas::changed, this, [this] { draftChanged(); });
    connect(referenceLength, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            [this] { draftChanged(); });
    connect(referenceUnits, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this] { draftChanged(); });
    // The field sends a reason when it refuses input, and an empty text takes the refusal back.
    connect(referenceLength, &DecimalSpinBox::refusalChanged, this,
            [this](const QString& reason) { showRefusal(reason); });
    // Ten looks at the frame source a second. go and resumePreview start the timer.
    previewTimer.setInterval(100);
    connect(&previewTimer, &QTimer::timeout, this, [this] { updatePreview(); });
    // A closed dialog can live on as an object, and it should not keep asking for frames.
    connect(this, &QDialog::finished, this, [this] { previewTimer.stop(); });
    // Called without a scope, configureObjectives keeps the present one and only reads the count
    // and the slots again.
    connect(objectiveCount, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this] { configureObjectives(); });
    for (QSpinBox* slot : objectiveSlots)
        connect(slot, qOverload<int>(&QSpinBox::valueChanged), this,
                [this] { configureObjectives(); });
    // toggled fires when the button is checked and when it is unchecked, so this one connection
    // covers both choices.
    connect(scopeSingle, &QRadioButton::toggled, this, [this](bool single) {
        // Ignored once a frame is frozen, like the rest of the choice.
        if (configureObjectives(single ? Scope::SingleObjective : Scope::Set))
            return;
        // Putting the button back would fire toggled again and re-enter this handler; the blocker
        // prevents that.
        QSignalBlocker blocker(scopeSingle);
        (m_scope == Scope::Set ? scopeSet : scopeSingle)->setChecked(true);
    });
}

// Several methods write to the problem line. An empty reason therefore clears it only while it
// still shows this refusal, so a message set by another method meanwhile is left alone. As long as
// m_refusal is set, updateMarkingHint holds back its own text.
void CalibrationWizard::showRefusal(const QString& reason) {
    if (!reason.isEmpty()) {
        problemLabel->setText(reason);
        m_refusal = reason;
    } else if (!m_refusal.isEmpty() && problemLabel->text() == m_refusal) {
        problemLabel->clear();
        m_refusal.clear();
    }
}

// Reached by the Cancel button, Esc and closing the window. Unlike closeForSignal it asks first
// and keeps no draft.
void CalibrationWizard::reject() {
    // The save cannot be taken back half way; its outcome closes the wizard or says why not.
    if (isSaving())
        return;
    // Only confirmed objectives are worth a question; a frame that was frozen but not yet
    // confirmed is dropped without one.
    const bool confirmed = std::any_of(drafts.begin(), drafts.end(),
                                       [](const Draft& d) { return d.calibration.has_value(); });
    if (confirmed &&
        askQuestion(this, QStringLiteral("Калибровка"),
                    QStringLiteral("Отменить калибровку? Отмеченные объективы не сохранятся.")) !=
            QMessageBox::Yes)
        return;
    // Cancelled on purpose: a draft from an earlier ending is no longer wanted either.
    CalibrationDraft::remove(store.path());
    // The base class version does the closing; calling reject() here would recurse.
    QDialog::reject();
}

// Writes the choice of objectives and the confirmed values to the draft file and closes. With 4,
// 10 and 40 chosen and the first two confirmed, the draft holds three objectives and two
// calibrations, and offerDraft later resumes at 40×.
void CalibrationWizard::closeForSignal() {
    // Nobody is there to answer a question; what was confirmed is kept for the next opening.
    m_draftOffered = true;
    // Updates only the frame, marks, distance and unit of the current entry; a confirmation
    // already there stays as it is.
    rememberDraft();
    CalibrationDraft draft;
    draft.singleObjective = m_scope == Scope::SingleObjective;
    draft.objectives = chosenObjectives;
    for (const Draft& d : drafts)
        if (d.calibration)
            draft.confirmed << *d.calibration;
    // Without a confirmed objective there is nothing to resume. With a save under way the store
    // finishes it before it is destroyed, so a draft would offer work that has already been handed
    // over.
    if (!draft.confirmed.isEmpty() && m_saveTicket == 0)
        CalibrationDraft::save(store.path(), draft);
    // Skips the wizard's own reject, which would ask a question and remove the draft just written.
    QDialog::reject();
}

// A window can be shown more than once, and m_draftOffered limits the offer to the first time. The
// zero timer puts the question off until the event loop runs again, so it does not block inside
// the show event.
void CalibrationWizard::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!m_draftOffered)
        QTimer::singleShot(0, this, [this] { offerDraft(); });
}

// Returns true only if an earlier draft was taken over. The choice of objectives has to be
// restored before the values, because configureObjectives replaces drafts with empty entries.
bool CalibrationWizard::offerDraft() {
    if (m_draftOffered)
        return false;
    // Set before the question opens: the message box runs its own event loop, in which another
    // show event could come in.
    m_draftOffered = true;
    const std::optional<CalibrationDraft> draft = CalibrationDraft::load(store.path());
    if (!draft)
        return false;
    if (askResume(this, QStringLiteral("Калибровка"),
                  QStringLiteral("Продолжить незавершённую калибровку?")) != QMessageBox::Yes) {
        CalibrationDraft::remove(store.path());
        return false;
    }
    // The choice of objectives is taken over as it was; frames were not kept, so the confirmed
    // objectives come back as confirmed values and the rest start from their first page.
    if (draft->singleObjective) {
        // configureObjectives builds the one-entry list from this member, so it is set first.
        m_objectiveInUse = draft->objectives.value(0);
    } else {
        // Unblocked, each change would run configureObjectives on a half-restored set.
        const QSignalBlocker countBlocker(objectiveCount);
        objectiveCount->setCurrentIndex(qBound(0, int(draft->objectives.size()) - 3, 2));
        for (int i = 0; i < draft->objectives.size() && i < objectiveSlots.size(); ++i) {
            const QSignalBlocker slotBlocker(objectiveSlots[i]);
            objectiveSlots[i]->setValue(draft->objectives[i]);
        }
    }
    {
        const QSignalBlocker scopeBlocker(scopeSingle);
        (draft->singleObjective ? scopeSingle : scopeSet)->setChecked(true);
    }
    // Refused if a frame was frozen or the wizard moved on before the answer; the work in progress
    // then wins over the draft. On success drafts has one entry for each chosen objective, which
    // the loop below relies on.
    if (!configureObjectives(draft->singleObjective ? Scope::SingleObjective : Scope::Set))
        return false;
    // The first objective without a stored value. With 4, 10, 40 chosen and 4 and 40 confirmed it
    // becomes 1, and the wizard opens at 10×.
    int firstOpen = -1;
    for (int k = 0; k < chosenObjectives.size(); ++k) {
        for (const Calibration& c : draft->confirmed)
            if (c.objective == chosenObjectives[k])
                drafts[k].calibration = c;
        if (!drafts[k].calibration && firstOpen < 0)
            firstOpen = k;
    }
    if (firstOpen < 0) {
        // Makes the last objective current, as it would be after working through the set, so that
        // Back from the review leads to its marking page.
        loadObjective(chosenObjectives.size() - 1);
        go(Page::Review);
    } else {
        loadObjective(firstOpen);
        go(Page::Prepare);
    }
    return true;
}

// Leaves a margin on small screens: with 1366 by 728 available the window becomes 920 by 683. On
// still smaller ones the minimum size of 740 by 600 set in the constructor takes over.
void CalibrationWizard::fitToScreen() {
    if (QScreen* screen = this->screen()) {
        const QRect available = screen->availableGeometry();
        resize(qMin(920, available.width() - 30), qMin(740, available.height() - 45));
    }
}

// The page stack is the only record of the current page. The cast holds as long as the constructor
// adds the pages in the order of Page.
CalibrationWizard::Page CalibrationWizard::page() const {
    return Page(pages->currentIndex());
}

// Gives 0, which is no valid magnification, if the index lies outside the list.
int CalibrationWizard::objective() const {
    return chosenObjectives.value(currentIndex);
}

// Rebuilds chosenObjectives and drafts from the scope, count and slots. On success every draft
// starts empty; a refusal returns false and changes nothing.
bool CalibrationWizard::configureObjectives(std::optional<Scope> scope) {
    // The set is fixed from the first freeze on: all frames of a set must be taken alike, and
    // changing it means starting the wizard again.
    if (currentIndex != 0)
        return false;
    if (frozen.valid())
        return false;
    // The frames of earlier objectives live in drafts, and going back to the first objective does
    // not remove them, so checking the current frame alone would not do.
    for (const Draft& draft : drafts)
        if (draft.frame.valid())
            return false;
    // Stored only after the checks, so after a refusal m_scope still holds the valid choice, from
    // which the radio buttons are restored.
    if (scope)
        m_scope = *scope;
    const int n = objectiveCount->currentData().toInt();
    for (int i = 0; i < objectiveSlots.size(); ++i) {
        objectiveSlots[i]->setVisible(i < n);
        objectiveSlotLabels[i]->setVisible(i < n);
    }
    chosenObjectives.clear();
    if (m_scope == Scope::SingleObjective)
        chosenObjectives << m_objectiveInUse;
    else
        for (int i = 0; i < n; ++i)
            chosenObjectives << objectiveSlots[i]->value();
    // drafts and chosenObjectives run in parallel: entry k of one belongs to entry k of the other,
    // and currentIndex points into both.
    drafts = QList<Draft>(chosenObjectives.size());
    objectiveTitle->setText(QStringLiteral("Установите объектив %1×").arg(objective()));
    scopeExplanation->setText(
        m_scope == Scope::SingleObjective
            ? QStringLiteral("Положите на столик объект-микрометр — линейку с известной ценой "
                             "деления. Мы настроим только объектив %1×: сделаем чёткий кадр и "
                             "отметим известное расстояние.")
                  .arg(m_objectiveInUse)
            : QStringLiteral(
                  "Положите на столик объект-микрометр — линейку с известной ценой деления. "
                  "Выберите от 3 до 5 разных увеличений (от 1× до 150×), указанных на "
                  "объективах. Мы последовательно настроим выбранные объективы: для каждого "
                  "сделаем чёткий кадр и отметим известное расстояние."));
    // Cleared before updateState, which puts the message about repeated magnifications back if it
    // still applies.
    problemLabel->clear();
    updateState();
    return true;
}

// Makes an objective current and fills the editors from its draft. It neither saves what they held
// before nor refreshes the buttons: callers run rememberDraft first if that content matters, and
// go afterwards.
void CalibrationWizard::loadObjective(int index) {
    previewTimer.stop();
    // Filling the editors sends the same signals as typing. Without the flag draftChanged would
    // withdraw the confirmation of the very objective being loaded.
    loading = true;
    currentIndex = index;
    // For an index outside the list value() gives an empty draft, so the editors are cleared.
    const Draft draft = drafts.value(index);
    frozen = draft.frame;
    latest = MeasurementFrame();
    canvas->setImage(draft.frame.image);
    canvas->restoreMarks(draft.marks, draft.marks.isEmpty() ? -1 : 0);
    referenceUnits->setCurrentIndex(draft.unitIndex);
    referenceLength->setValue(draft.referenceValue);
    preview->image = draft.frame.image;
    preview->update();
    frameStatus->clear();
    objectiveTitle->setText(
        QStringLiteral("Установите объектив %1×").arg(chosenObjectives.value(index)));
    loading = false;
}

// Copies the editors into the current entry but leaves its calibration alone; next sets that and
// draftChanged withdraws it. A freshly frozen frame reaches drafts here and not in freeze.
void CalibrationWizard::rememberDraft() {
    if (currentIndex < 0 || currentIndex >= drafts.size())
        return;
    Draft& draft = drafts[currentIndex];
    draft.frame = frozen;
    draft.marks = canvas->marks();
    draft.referenceValue = referenceLength->value();
    draft.unitIndex = referenceUnits->currentIndex();
}

// Without this, going back and moving a point would leave the old result in the set to be saved.
void CalibrationWizard::draftChanged() {
    if (loading)
        return;
    // Any change of the marks, the distance or the unit needs the objective confirmed again.
    if (currentIndex >= 0 && currentIndex < drafts.size())
        drafts[currentIndex].calibration.reset();
    updateState();
}

// The wizard's way to change page. It stops the timer first and starts it again only for a live
// Sharp page, so no other page polls the camera.
void CalibrationWizard::go(Page page) {
    previewTimer.stop();
    pages->setCurrentIndex(int(page));
    problemLabel->clear();
    m_refusal.clear();
    // Coming back to a page whose frame is already frozen shows that still picture; the early
    // return keeps the timer off.
    if (page == Page::Sharp && frozen.valid()) {
        latest = frozen;
        preview->image = frozen.image;
        preview->update();
        frameStatus->setText(QStringLiteral("Кадр зафиксирован · %1").arg(contextText(frozen)));
        freezeButton->setText(QStringLiteral("Показать живое изображение"));
        freezeButton->setEnabled(true);
        updateState();
        return;
    }
    if (page == Page::Sharp) {
        // Shows a picture at once instead of after the first 100 ms.
        updatePreview();
        previewTimer.start();
    }
    updateState();
}

// Steps one page back, and from the first page of an objective to the marking page of the one
// before: from preparing 10× to the marks of 4×. The editors are remembered first, so going
// forward again finds them as they were.
void CalibrationWizard::back() {
    rememberDraft();
    const Page shown = page();
    if (shown != Page::Prepare) {
        go(Page(int(shown) - 1));
    } else if (currentIndex > 0) {
        loadObjective(currentIndex - 1);
        go(Page::Marking);
    }
}

void CalibrationWizard::next() {
    // The default button also fires on Enter, whatever its enabled state looks like.
    if (!nextButton->isEnabled())
        return;
    const Page shown = page();
    if (shown == Page::Prepare || shown == Page::Sharp) {
        go(Page(int(shown) + 1));
    } else if (shown == Page::Marking) {
        // Calculated from the editors at this moment, so the confirmed value matches what is on
        // the screen.
        const std::optional<Calibration> calibration = currentCalibration();
        if (!calibration)
            return;
        // Both the editors and the result are stored before loadObjective changes currentIndex and
        // overwrites the fields.
        rememberDraft();
        drafts[currentIndex].calibration = calibration;
        if (currentIndex + 1 < chosenObjectives.size()) {
            loadObjective(currentIndex + 1);
            go(Page::Prepare);
        } else {
            go(Page::Review);
        }
    } else {
        saveSet();
    }
}

// Does nothing if any objective is unconfirmed, so a partial set never reaches the store. The call
// only starts the save; saveFinished closes the wizard or shows the error.
void CalibrationWizard::saveSet() {
    // One timestamp for the whole set.
    const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    QList<Calibration> set;
    for (const Draft& draft : drafts) {
        if (!draft.calibration)
            return;
        // A copy gets the timestamp, so the draft stays as confirmed and a retry after a failed
        // save gets a new time.
        Calibration calibration = *draft.calibration;
        calibration.savedAt = now;
        set << calibration;
    }
    // Off the GUI thread: the store may wait seconds for another instance's lock, and the
    // window keeps showing the camera meanwhile.
    m_saveTicket = m_scope == Scope::SingleObjective ? store.saveInBackground(set.value(0))
                                                     : store.saveSetInBackground(set);
    // Disables the buttons while the save runs.
    updateState();
}

// On success the draft file goes, a notice is shown if there is one, and the dialog is accepted.
// On failure the wizard stays on the review page with all values, ready for another try.
void CalibrationWizard::saveFinished(quint64 ticket, bool ok, const QString& error,
                                     const QString& notice) {
    if (ticket != m_saveTicket)
        return;  // another window's save of the same store
    // Cleared before updateState so that the buttons come back. The error text follows after it,
    // because updateReview writes to the same problem line and would erase it.
    m_saveTicket = 0;
    updateState();
    if (!ok) {
        problemLabel->setText(error);
        return;
    }
    CalibrationDraft::remove(store.path());
    m_saveNotice = notice;
    if (!m_saveNotice.isEmpty())
        tell(this, QStringLiteral("Калибровка сохранена"), m_saveNotice);
    accept();
}

// Takes a new frame from the source, not the one last shown, and moves on to marking. A missing or
// unfitting frame leaves the wizard on the page with a message.
void CalibrationWizard::freeze() {
    const MeasurementFrame frame = frameSource ? frameSource() : MeasurementFrame();
    if (!frame.valid()) {
        // Runs before the message is set, because updatePreview writes to the problem line itself.
        // The same order holds for the next check.
        updatePreview();
        problemLabel->setText(QStringLiteral(
            "Нет свежего кадра. Проверьте подключение и начните просмотр в основном окне."));
        return;
    }
    if (!compatible(frame)) {
        updatePreview();
        problemLabel->setText(QStringLiteral(
            "Верните прежнее подключение и размер кадра или начните мастер заново."));
        return;
    }
    previewTimer.stop();
    // Set before go, since the marking page works out its hint and button from frozen.
    frozen = latest = frame;
    preview->image = frame.image;
    preview->update();
    frameStatus->setText(
        QStringLiteral("Кадр зафиксирован · %1%2")
            .arg(contextText(frame),
                 frame.demo ? QStringLiteral(" · ВИРТУАЛЬНАЯ ЛИНЕЙКА — только демонстрация")
                            : QString()));
    freezeButton->setText(QStringLiteral("Показать живое изображение"));
    freezeButton->setEnabled(true);
    canvas->setImage(frame.image);
    // A distance typed for an earlier frame must not be taken for the new one.
    referenceLength->setValue(0);
    go(Page::Marking);
    canvas->setFocus();
}

// Throws away everything known about the current objective: frame, marks, distance and
// confirmation. The other objectives keep theirs.
void CalibrationWizard::resumePreview() {
    if (currentIndex >= 0 && currentIndex < drafts.size())
        drafts[currentIndex] = Draft();
    // Has to be emptied before updatePreview, which returns at once while a frame is frozen.
    frozen = MeasurementFrame();
    canvas->setImage(QImage());
    referenceLength->setValue(0);
    problemLabel->clear();
    updatePreview();
    previewTimer.start();
    updateState();
}

// Compares a frame with those of the other objectives by channel, image size and demo flag. If 4×
// was taken at 1280 by 960, a 640 by 480 frame for 10× is refused. Without any other frame every
// valid one fits.
bool CalibrationWizard::compatible(const MeasurementFrame& frame) const {
    if (!frame.valid())
        return false;
    // The first frozen frame fixes the conditions for the rest of the set.
    for (int k = 0; k < drafts.size(); ++k) {
        // The current objective's own old frame sets no condition, since a new one would replace
        // it.
        if (k == currentIndex)
            continue;
        const MeasurementFrame& other = drafts[k].frame;
        if (!other.valid())
            continue;
        if (frame.channel != other.channel || frame.image.size() != other.image.size() ||
            frame.demo != other.demo)
            return false;
    }
    return true;
}

// Decides both whether the check button is enabled and what next confirms. It gives nothing
// without exactly one mark, without a fitting frozen frame, or when fromReference gives nothing.
std::optional<Calibration> CalibrationWizard::currentCalibration() const {
    const QList<MeasurementMark> marks = canvas->marks();
    if (marks.size() != 1 || !compatible(frozen))
        return std::nullopt;
    // The store takes micrometres: 0,5 with mm selected becomes 500.
    const double factor = referenceUnits->currentIndex() == 1 ? 1000.0 : 1.0;
    return CalibrationStore::fromReference(chosenObjectives.value(currentIndex), frozen,
                                           marks.first().a, marks.first().b,
                                           referenceLength->value() * factor);
}

// Run by the timer and directly by go, freeze and resumePreview. It does nothing off the Sharp
// page or once a frame is frozen, so a late call cannot replace the still picture.
void CalibrationWizard::updatePreview() {
    if (page() != Page::Sharp || frozen.valid())
        return;
    const MeasurementFrame frame = frameSource ? frameSource() : MeasurementFrame();
    // An invalid frame is replaced by an empty one, so the last good picture does not linger as if
    // it were live.
    latest = frame.valid() ? frame : MeasurementFrame();
    preview->image = latest.image;
    preview->update();
    // An empty frame is not compatible either, so the freeze button is disabled in both cases of
    // trouble.
    const bool fits = compatible(latest);
    freezeButton->setText(QStringLiteral("Зафиксировать кадр"));
    freezeButton->setEnabled(fits);
    if (latest.image.isNull()) {
        problemLabel->setText(QStringLiteral(
            "Нет свежего USB-кадра. Проверьте подключение и просмотр в основном окне."));
        frameStatus->setText(
            QStringLiteral("Нет свежего кадра. Проверьте подключение и просмотр в основном окне."));
        return;
    }
    // Checked again on each look, so the message disappears by itself once the former conditions
    // are back.
    if (fits)
        problemLabel->clear();
    else
        problemLabel->setText(QStringLiteral(
            "Подключение или размер кадра изменились. Верните прежние условия или начните мастер "
            "заново — весь комплект должен быть снят одинаково."));
    frameStatus->setText(
        QStringLiteral("Живое изображение · %1%2")
            .arg(contextText(latest),
                 latest.demo ? QStringLiteral(" · ВИРТУАЛЬНАЯ ЛИНЕЙКА") : QString()));
}

// A set drops repeats: 4, 10, 10 leaves two entries against three chosen, so the answer is no.
bool CalibrationWizard::objectivesUnique() const {
    return QSet<int>(chosenObjectives.begin(), chosenObjectives.end()).size() ==
           chosenObjectives.size();
}

// Derives all texts and button states anew from the page, the drafts and the pending save, so
// callers need not know which of them a change affects. The marking and review parts run only on
// their own pages because they also write to the problem line.
void CalibrationWizard::updateState() {
    const Page shown = page();
    updateProgress(shown);
    updateStepLine(shown);
    updateObjectiveChoice(shown);
    // The one place with nothing behind it is the first page of the first objective.
    backButton->setEnabled(!isSaving() && (shown != Page::Prepare || currentIndex > 0));
    cancelButton->setEnabled(!isSaving());
    updateNextButton(shown);
    if (shown == Page::Marking)
        updateMarkingHint();
    if (shown == Page::Review)
        updateReview();
}

// One coloured word per objective: the one worked on, the confirmed ones, the ones still ahead.
void CalibrationWizard::updateProgress(Page page) {
    QStringList spans;
    for (int k = 0; k < chosenObjectives.size(); ++k) {
        const bool done = k < drafts.size() && drafts[k].calibration.has_value();
        QString colour, word;
        // Being worked on comes before being done, except on the review page, where no objective
        // is current.
        if (k == currentIndex && page != Page::Review) {
            colour = QLatin1String(Palette::stepCurrent);
            word = QStringLiteral("сейчас");
        } else if (done) {
            colour = QLatin1String(Palette::stepDone);
            word = QStringLiteral("готово");
        } else {
            colour = QLatin1String(Palette::stepLater);
            word = QStringLiteral("далее");
        }
        // The tick depends on the confirmation alone, so a confirmed objective that is visited
        // again reads "✓ 10× сейчас".
        spans << QStringLiteral("<span style='color:%1'>%2%3× %4</span>")
                     .arg(colour, done ? QStringLiteral("✓ ") : QString(),
                          QString::number(chosenObjectives[k]), word);
    }
    progressLabel->setText(spans.join(QStringLiteral(" &nbsp; → &nbsp; ")));
}

void CalibrationWizard::updateStepLine(Page page) {
    // The review is not counted among the three steps; on the others the page number plus one
    // gives "1 из 3" to "3 из 3".
    if (page == Page::Review && m_scope == Scope::SingleObjective)
        stepLabel->setText(
            QStringLiteral("Объектив %1× подготовлен · сохранение").arg(objective()));
    else if (page == Page::Review)
        stepLabel->setText(QStringLiteral("Все объективы подготовлены · общее сохранение"));
    else
        stepLabel->setText(QStringLiteral("Объектив %1× · %2 из 3 · %3")
                               .arg(objective())
                               .arg(int(page) + 1)
                               .arg(pageName(int(page))));
}

// The set is chosen on the first page of the first objective, and only until a frame is frozen.
void CalibrationWizard::updateObjectiveChoice(Page page) {
    const bool choosing = page == Page::Prepare && currentIndex == 0;
    // The current frame is counted separately because it enters drafts only with rememberDraft.
    // The result matches the conditions under which configureObjectives refuses a change.
    bool anyFrame = frozen.valid();
    for (const Draft& draft : drafts)
        anyFrame = anyFrame || draft.frame.valid();
    scopeSelection->setVisible(choosing);
    scopeSelection->setEnabled(!anyFrame);
    // With a single objective the slots have no effect, so they are hidden.
    objectiveSelection->setVisible(choosing && m_scope == Scope::Set);
    objectiveSelection->setEnabled(!anyFrame);
    // Cleared by configureObjectives and by every page change, not here.
    if (choosing && !objectivesUnique())
        problemLabel->setText(QStringLiteral(
            "Выберите разные увеличения: каждый объектив должен встречаться один раз."));
}

// The caption names what the press will do, and the enabled state holds the condition for leaving
// the page; next relies on it.
void CalibrationWizard::updateNextButton(Page page) {
    const int i = currentIndex;
    switch (page) {
        case Page::Prepare:
            nextButton->setText(QStringLiteral("Объектив %1× установлен").arg(objective()));
            nextButton->setEnabled(objectivesUnique());
            break;
        case Page::Sharp:
            nextButton->setText(QStringLiteral("К разметке"));
            // A live picture is not enough, a frame has to be frozen; compatible then checks it
            // against the rest of the set.
            nextButton->setEnabled(frozen.valid() && compatible(frozen));
            break;
        case Page::Marking:
            nextButton->setText(
                i + 1 < chosenObjectives.size()
                    ? QStringLiteral("Далее: объектив %1×").arg(chosenObjectives.value(i + 1))
                : m_scope == Scope::SingleObjective ? QStringLiteral("Проверить калибровку")
                                                    : QStringLiteral("Проверить весь комплект"));
            // Disabled as soon as a mark or the distance stops giving a valid calibration.
            nextButton->setEnabled(currentCalibration().has_value());
            break;
        case Page::Review: {
            // Every objective must be confirmed, and none on the virtual ruler: one demo
            // calibration blocks saving the whole set. Empty drafts are not ready either.
            bool ready = !drafts.isEmpty();
            for (const Draft& draft : drafts)
                ready = ready && draft.calibration && !draft.calibration->demo;
            nextButton->setText(
                m_scope == Scope::SingleObjective
                    ? QStringLiteral("Сохранить калибровку объектива %1×").arg(objective())
                    : QStringLiteral("Сохранить калибровку всех объективов"));
            nextButton->setEnabled(ready && !isSaving());
            break;
        }
    }
}

// Explains why no calibration comes out yet. With nothing marked or no distance typed it shows the
// instructions, not a complaint.
void CalibrationWizard::updateMarkingHint() {
    const double pixels = canvas->referencePixels();
    const double microns =
        referenceLength->value() * (referenceUnits->currentIndex() == 1 ? 1000.0 : 1.0);
    // 500 µm over 250 pixels gives 2 µm per pixel. Under 10 pixels no scale is worked out, and the
    // first message below covers that case.
    const double scale = pixels >= 10 ? microns / pixels : 0;
    // Why the check button stays disabled, on the problem line as well, where the eye goes when
    // a button does not react.
    QString reason;
    // Too short a segment is reported before an impossible scale, since its scale means nothing. A
    // typical case for the second message is the wrong unit: 500 mm over 250 pixels makes 2000 µm
    // per pixel, above the 1000 it names.
    if (canvas->marks().size() == 1 && pixels > 0 && pixels < 10)
        reason = QStringLiteral("Точки слишком близко. Выберите более длинный отрезок линейки.");
    else if (canvas->marks().size() == 1 && microns > 0 &&
             (scale < Calibration::minMicronsPerPixel || scale > Calibration::maxMicronsPerPixel))
        reason = QStringLiteral(
                     "Получается %1 — такого масштаба у микроскопа не бывает (допустимо от "
                     "0,001 до 1000). Проверьте расстояние и единицы: мкм или мм.")
                     .arg(scaleText(scale));
    markingHint->setText(!reason.isEmpty()
                             ? reason
                             : QStringLiteral("Кадр зафиксирован · %1×. Щёлкните по первому "
                                              "делению, затем по второму. Введите расстояние "
                                              "между ними.")
                                   .arg(objective()));
    // A refusal by the distance field has priority on the problem line. The text is remembered so
    // that, once the cause is gone, only this message is cleared and not one from elsewhere.
    if (!reason.isEmpty() && m_refusal.isEmpty()) {
        problemLabel->setText(reason);
        m_markingProblem = reason;
    } else if (!m_markingProblem.isEmpty() && problemLabel->text() == m_markingProblem) {
        problemLabel->clear();
        m_markingProblem.clear();
    }
}

// Fills the review page from drafts and settles its problem line: the demo notice comes first,
// otherwise the scale warning.
void CalibrationWizard::updateReview() {
    const bool single = m_scope == Scope::SingleObjective;
    reviewTitle->setText(single ? QStringLiteral("Объектив %1× готов").arg(objective())
                                : QStringLiteral("Все выбранные объективы готовы"));
    reviewNote->setText(
        single ? QStringLiteral("Сохраним калибровку объектива %1× для этого подключения и "
                                "размера изображения; калибровки остальных объективов останутся "
                                "как были. «Назад» позволяет исправить данные; «Отмена» ничего "
                                "не меняет.")
                     .arg(objective())
               : QStringLiteral("Сохраним весь комплект для этого подключения и размера "
                                "изображения. «Назад» позволяет исправить данные; «Отмена» "
                                "оставляет прежний комплект. После замены микроскопа пройдите "
                                "мастер заново."));
    const QLocale russian(QLocale::Russian);
    QString rows;
    bool demo = false;
    for (int k = 0; k < chosenObjectives.size(); ++k) {
        // value() and the optional let an objective without a result appear as a row asking to
        // finish it.
        const std::optional<Calibration> calibration = drafts.value(k).calibration;
        demo = demo || (calibration && calibration->demo);
        // Passing all the texts to one arg call inserts them together, so a percent sign in one of
        // them is not taken for a placeholder.
        rows += QStringLiteral(
                    "<tr><td style='padding:12px 20px 12px 0'><b>%1×</b></td>"
                    "<td style='padding:12px 0'>%2</td>"
                    "<td style='padding:12px 0 12px 20px'>%3</td></tr>")
                    .arg(QString::number(chosenObjectives[k]),
                         calibration ? russian.toString(calibration->referenceMicrons, 'f', 3) +
                                           QStringLiteral(" мкм между точками")
                                     : QStringLiteral("Нужно закончить настройку"),
                         calibration ? scaleText(calibration->micronsPerPixel) : QString());
    }
    // The context comes from the frame of the objective loaded last and stands for the whole set,
    // whose frames compatible holds to one channel and size.
    reviewLabel->setText(QStringLiteral("<p>%1</p><table>%2</table><p>Проверьте расстояние для "
                                        "каждого объектива. До нажатия кнопки ничего не "
                                        "сохранено.</p>")
                             .arg(contextText(frozen), rows));
    if (demo)
        problemLabel->setText(QStringLiteral(
            "Демонстрация на виртуальной линейке. Сохранение рабочей калибровки отключено."));
    else
        problemLabel->setText(scaleWarning());
}

// A higher magnification shows a smaller piece of the ruler per pixel. A scale that does not
// fall with it is most often a distance typed in µm where mm were meant, or the other way round.
QString CalibrationWizard::scaleWarning() const {
    // Pairs of magnification and scale, in that order, because sorting compares the first member
    // first.
    QList<QPair<int, double>> scales;
    for (const Draft& draft : drafts)
        if (draft.calibration)
            scales.append({draft.calibration->objective, draft.calibration->micronsPerPixel});
    // A single objective is checked against the rest of the set it joins.
    if (m_scope == Scope::SingleObjective && frozen.valid())
        for (int other : store.objectives())
            if (other != objective())
                if (const std::optional<Calibration> stored = store.find(other, frozen))
                    scales.append({other, stored->micronsPerPixel});
    // After sorting, comparing neighbours is enough: if each scale is smaller than the one before,
    // the whole row falls.
    std::sort(scales.begin(), scales.end());
    // With 2,5 at 4×, 1 at 10× and 250 at 40×, the first pair passes and the second gives the
    // warning. Equal scales count as suspicious too, while equal magnifications are not compared.
    // The text only advises; the save button does not depend on it.
    for (int k = 1; k < scales.size(); ++k) {
        const auto& lower = scales[k - 1];
        const auto& higher = scales[k];
        if (higher.first > lower.first && higher.second >= lower.second)
            return QStringLiteral(
                       "Масштаб не уменьшается с ростом увеличения: %1× — %2, %3× — "
                       "%4. Проверьте, не перепутаны ли мкм и мм.")
                .arg(QString::number(lower.first), scaleText(lower.second),
                     QString::number(higher.first), scaleText(higher.second));
    }
    return {};
}
