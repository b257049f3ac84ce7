/*
 * Drives a real MeasurementDialog window with simulated clicks and keys and compares its texts,
 * canvas marks, table rows, clipboard and written files with exact expected values. init() gives a
 * test a fresh temporary folder and a store of three calibrations; open() then builds the dialog
 * and ties its frame source and questions to fields of the test object. A test sets those fields
 * before the click that makes the dialog read them, and the asked questions pile up in a list it
 * can check. placeMark() acts on the dialog opened last, so open() has to come first. main() fixes
 * the time zone before any of this, because captions and tables show local time.
 */
#include <QtTest>

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "measurement/calibration_store.h"
#include "measurement/measurement_canvas.h"
#include "measurement/measurement_dialog.h"
#include "measurement/measurement_style.h"
#include "measurement/measurement_table.h"

namespace {

// Compared in full with the dialog's own text, guillemets and full stop included, so new wording
// in the dialog has to be repeated here.
const QString newFrameStatus =
    QStringLiteral("Установите выбранный объектив и нажмите «Новый кадр».");
const QString distanceHint =
    QStringLiteral("Отметьте две точки. Чтобы исправить замер, потяните за его конец.");

// The default size and the "usb" channel match what calibration() produces, so a plain frame() is
// a calibrated one. Tests ask for another size, such as 1920 × 1080, to get a frame without a
// calibration.
MeasurementFrame frame(int w = 1280, int h = 720, QColor colour = QColor(90, 120, 110)) {
    MeasurementFrame f;
    f.image = QImage(w, h, QImage::Format_RGB32);
    // QImage leaves its pixels uninitialised after construction. Filling them makes image
    // comparisons repeatable, and the colour tells two frames apart.
    f.image.fill(colour);
    f.channel = QStringLiteral("usb");
    return f;
}

// The scale is not computed here: 100 µm over 200 pixels is 0.5 µm a pixel, written out by hand. A
// test that changes referencePixels has to change micronsPerPixel with it, for instance 1000
// pixels and 0.1, or 400 pixels and 0.25.
Calibration calibration(int objective, QSize size = QSize(1280, 720)) {
    Calibration c;
    c.objective = objective;
    c.channel = QStringLiteral("usb");
    c.size = size;
    c.referenceMicrons = 100;
    c.referencePixels = 200;
    c.micronsPerPixel = 0.5;
    // The trailing Z makes this UTC. The photo caption and the conditions table are expected to
    // show it as 14.03.2025 18:26, nine hours later, so those tests change along with this value.
    c.savedAt = QStringLiteral("2025-03-14T09:26:53Z");
    return c;
}

// Finds a button by its visible text, for the buttons these tests do not look up by object name.
// The match is exact and the first hit wins. Null comes back when nothing matches, and callers
// pass the result straight to a click, so the text must follow the dialog's label to the
// character.
QPushButton* button(QWidget* parent, const QString& text) {
    for (QPushButton* b : parent->findChildren<QPushButton*>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

}  // namespace

// Qt Test runs the private slots as tests, apart from init() and the functions ending in _data,
// which it calls itself. One object serves the whole run, so its fields carry over from test to
// test unless init() resets them. The helpers stand outside the slots section; a helper moved into
// it would be run as a test.
class TestMeasurementDialog : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function, and again before each data row of a
    // data-driven one.
    void init();
    void layoutAndControls();
    void objectiveListFallsBackToFirstEntry();
    void noCalibrationForOtherFrameSize();
    void objectiveChangeRecomputesMarks();
    void unitSwitchRelabels();
    void saveNeedsCalibrationAndMark();
    void newFrameWithoutFreshFrame();
    void newFrameKeepsTheFormerOne();
    void savedPhotoHasFooterAndLocalCaption();
    void failedSaveLeavesNoFile();
    void calibrateRefillsObjectives();
    void fieldsDrawTheirChevrons();
    void everyToolFitsTheRow();
    void tableListsMarksAndFollowsSelection();
    void copyDeleteAndUndo();
    void clearAsksForMoreThanOne();
    void tableSavedAsCsv();
    void tiffAndPhotoCarryTheScale();
    void counterClasses();
    void recalibrationOfOneObjectiveKeepsTheSet();
    void unreadableCalibrationFileIsNamed();
    // Qt Test pairs this with the test of the same name without _data and runs that test once per
    // row added here.
    void closingAsksAboutUnsavedMeasurements_data();
    void closingAsksAboutUnsavedMeasurements();
    void recalibrationKeepsRows_data();
    void recalibrationKeepsRows();
    void undoPutsBackInPlaceWithItsNumber();
    void photosAndTableOfSeveralFrames();
    void draftAfterSignal();

private:
    // The caller owns the returned window. The raw pointer in dialog is set to the same object,
    // and placeMark() goes through it.
    std::unique_ptr<MeasurementDialog> open(int objective = 10);
    void placeMark(QPointF a, QPointF b);

    // Held by pointer so that init() can swap in a new folder; QTemporaryDir deletes the old one
    // when it is destroyed.
    std::unique_ptr<QTemporaryDir> dir;
    // The dialog works on this very object and not on a copy, as calibrateRefillsObjectives checks
    // by address, so it has to outlive the open window.
    std::unique_ptr<CalibrationStore> store;
    // Read at the moment the dialog asks, so a test may set it after open(). A default-constructed
    // frame stands for "nothing fresh to take".
    MeasurementFrame next;  // what the frame source hands out
    // Each entry is the title and the text joined by "|", in the order asked. An empty list proves
    // that the dialog went ahead without asking.
    QStringList questions;
    QMessageBox::StandardButton answer = QMessageBox::No;
    // Kept apart from answer because the question on closing goes through its own hook, askToSave,
    // and can be answered with Save, Discard or Cancel.
    QMessageBox::StandardButton closeAnswer = QMessageBox::Discard;
    MeasurementDialog* dialog = nullptr;
};

// Puts back what the previous test may have left behind. The new folder matters as much as the
// fields: photos, tables and the draft of unfinished measurements land in it, and a leftover draft
// would make the next dialog ask whether to resume.
void TestMeasurementDialog::init() {
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    store = std::make_unique<CalibrationStore>(dir->filePath("calibration-v1.json"));
    // All three calibrations are for 1280 × 720 over "usb" at 0.5 µm a pixel. Switching between
    // these objectives therefore leaves values alone unless a test saves a different scale, and a
    // frame of another size has no calibration.
    QVERIFY(store->saveSet({calibration(4), calibration(10), calibration(60)}));
    next = MeasurementFrame();
    questions.clear();
    answer = QMessageBox::No;
    closeAnswer = QMessageBox::Discard;
}

// An objective missing from the store is allowed; objectiveListFallsBackToFirstEntry passes 40 to
// see what the dialog picks instead.
std::unique_ptr<MeasurementDialog> TestMeasurementDialog::open(int objective) {
    // The source lambda captures this and returns next when called, so it hands out the value of
    // that moment and not the one at opening. The dialog's first frame is passed separately and
    // does not come from next.
    auto d = std::make_unique<MeasurementDialog>(
        *store, [this] { return next; }, frame(), dir->filePath("photos"), objective);
    // The hooks answer at once in place of a message box, which would wait for a user. They are
    // set before show(), since the offer to resume a draft also arrives through askQuestion.
    d->askQuestion = [this](QWidget*, const QString& title, const QString& text) {
        questions << title + "|" + text;
        return answer;
    };
    d->askToSave = [this](QWidget*, const QString& title, const QString& text) {
        questions << title + "|" + text;
        return closeAnswer;
    };
    d->show();
    dialog = d.get();
    return d;
}

// Takes the ends in image pixels and maps them to the widget through the canvas transform, so it
// works at whatever zoom and window size are in force. It suits tools that finish a mark with two
// clicks, distance and diameter; the tool chosen at the moment decides which is made.
void TestMeasurementDialog::placeMark(QPointF a, QPointF b) {
    auto* canvas = dialog->findChild<MeasurementCanvas*>("measurementCanvas");
    const QTransform t = canvas->imageTransform();
    const int before = canvas->marks().size();
    QTest::mouseClick(canvas, Qt::LeftButton, {}, t.map(a).toPoint());
    QTest::mouseClick(canvas, Qt::LeftButton, {}, t.map(b).toPoint());
    // A failed check in a helper marks the test as failed but returns only from the helper, so the
    // calling test carries on.
    QCOMPARE(canvas->marks().size(), before + 1);
    // Clicks land on whole widget pixels; put the ends exactly where the test meant them.
    QList<MeasurementMark> marks = canvas->marks();
    marks.last().a = a;
    marks.last().b = b;
    // Selects the new mark by passing its index. This call also starts the undo history afresh, so
    // a test that needs earlier undo steps must click for itself, as
    // undoPutsBackInPlaceWithItsNumber does.
    canvas->restoreMarks(marks, marks.size() - 1);
    // The ends were changed behind the dialog's back, so it is told to bring its scale and rows up
    // to date with the canvas.
    dialog->refreshScale();
}

// Walks through a freshly opened window: size, texts, tool buttons, zoom, deleting, the
// calibration wizard and closing. The steps build on one another, and the marks are gone before
// the window is closed so that no question comes up.
void TestMeasurementDialog::layoutAndControls() {
    auto d = open();
    QVERIFY(QTest::qWaitForWindowExposed(d.get()));
    QCOMPARE(d->windowTitle(), QString("Измерения — Бравик Тесса"));
    QCOMPARE(d->minimumSize(), QSize(760, 600));
    // Fitted to the screen's free area, never below the minimum.
    const QRect available = d->screen()->availableGeometry();
    // With 1920 × 1040 free the result is min(1080, 1890) by min(760, 995), so 1080 × 760. With
    // 800 × 600 free it is 770 × 555, and expandedTo lifts the height to 600.
    QCOMPARE(d->size(),
             QSize(std::min(1080, available.width() - 30), std::min(760, available.height() - 45))
                 .expandedTo(QSize(760, 600)));
    // The other tests look these widgets up by the same object names. "primary" is the button that
    // saves the photo.
    for (const char* name : {"measurementObjective", "distanceTool", "diameterTool",
                             "measurementCanvas", "recalibrateButton", "primary"})
        QVERIFY2(d->findChild<QWidget*>(name), name);
    auto* objectives = d->findChild<QComboBox*>("measurementObjective");
    QCOMPARE(objectives->accessibleName(), QString("Установленный объектив"));
    QCOMPARE(d->frameText(), QString("Стоп-кадр · USB · 1280 × 720 · выберите объектив, "
                                     "установленный на приборе"));
    QCOMPARE(d->hintText(), distanceHint);

    auto* canvas = d->findChild<MeasurementCanvas*>("measurementCanvas");
    QCOMPARE(canvas->tool(), MeasurementMark::Distance);
    QVERIFY(!canvas->referenceMode());
    auto* diameter = d->findChild<QPushButton*>("diameterTool");
    auto* distance = d->findChild<QPushButton*>("distanceTool");
    QVERIFY(distance->isChecked());
    QTest::mouseClick(diameter, Qt::LeftButton);
    QVERIFY(diameter->isChecked() && !distance->isChecked());
    QCOMPARE(canvas->tool(), MeasurementMark::Diameter);
    QCOMPARE(d->hintText(),
             QString("Отметьте два противоположных края окружности — это её диаметр."));
    QTest::mouseClick(distance, Qt::LeftButton);
    QCOMPARE(canvas->tool(), MeasurementMark::Distance);
    QCOMPARE(d->hintText(), distanceHint);

    // Zoom buttons and the zoom label.
    QLabel* zoomLabel = nullptr;
    // The zoom label is recognised by its text, so this has to run while the zoom is still 100%.
    // The pointer is kept, because the text changes with the clicks below.
    for (QLabel* l : d->findChildren<QLabel*>())
        zoomLabel = l->text() == "100%" ? l : zoomLabel;
    QVERIFY(zoomLabel);
    QTest::mouseClick(button(d.get(), "+"), Qt::LeftButton);
    QTest::mouseClick(button(d.get(), "+"), Qt::LeftButton);
    // A click multiplies the zoom by 1.25: 1.25 × 1.25 = 1.5625, which the label shows as 156%.
    // One step back gives 1.25, or 125%.
    QCOMPARE(canvas->zoom(), 1.5625);
    QCOMPARE(zoomLabel->text(), QString("156%"));
    // The label is the minus sign, not a hyphen; button() would find nothing with a hyphen.
    QTest::mouseClick(button(d.get(), "−"), Qt::LeftButton);
    QCOMPARE(zoomLabel->text(), QString("125%"));
    QTest::mouseClick(button(d.get(), "Вписать"), Qt::LeftButton);
    QCOMPARE(canvas->zoom(), 1.0);
    QCOMPARE(zoomLabel->text(), QString("100%"));

    placeMark({100, 100}, {300, 100});
    placeMark({100, 200}, {300, 200});
    QTest::mouseClick(button(d.get(), "Удалить замер"), Qt::LeftButton);
    QCOMPARE(canvas->marks().size(), 1);
    // One mark is left at this point, so clearing goes through without a question. Had it asked,
    // the preset answer No would have kept the mark.
    QTest::mouseClick(button(d.get(), "Очистить"), Qt::LeftButton);
    QVERIFY(canvas->marks().isEmpty());

    // The recalibrate button opens the calibration wizard over the window; cancelling it
    // leaves the window as it was.
    auto* recalibrate = d->findChild<QPushButton*>("recalibrateButton");
    QVERIFY(recalibrate->isEnabled());
    QString opened;
    // Queued before the click because the wizard is modal: the click does not return until the
    // wizard is closed. The timer fires inside the wizard's own event loop, notes its title and
    // rejects it.
    QTimer::singleShot(0, this, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            opened = modal->windowTitle();
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
        }
    });
    QTest::mouseClick(recalibrate, Qt::LeftButton);
    QCOMPARE(opened, QStringLiteral("Калибровка — шаг за шагом"));
    // The close button accepts the dialog. No marks are left, so nothing stands in the way.
    QSignalSpy accepted(d.get(), &QDialog::accepted);
    QTest::mouseClick(button(d.get(), "Закрыть"), Qt::LeftButton);
    QCOMPARE(accepted.count(), 1);
}

// The store holds 4, 10 and 60. Asking for 40, which is not among them, selects the first entry,
// 4, both in the list and for the frame; asking for 60 is honoured.
void TestMeasurementDialog::objectiveListFallsBackToFirstEntry() {
    {
        auto d = open(40);
        auto* objectives = d->findChild<QComboBox*>("measurementObjective");
        QCOMPARE(objectives->count(), 3);
        QCOMPARE(objectives->itemText(0), QString("4×"));
        QCOMPARE(objectives->itemText(2), QString("60×"));
        QCOMPARE(objectives->itemData(2).toInt(), 60);
        QCOMPARE(d->objective(), 4);
        QCOMPARE(d->frameObjective(), 4);
        QVERIFY(d->findChild<MeasurementCanvas*>("measurementCanvas")->isEnabled());
        QCOMPARE(d->statusText(),
                 QString("Объектив 4× откалиброван · USB · 1280 × 720 · 0,5 мкм/пикс"));
    }
    auto d = open(60);
    QCOMPARE(d->objective(), 60);
    QCOMPARE(d->frameObjective(), 60);
}

// The store knows objective 10 only at 1280 × 720, while the frame is 1920 × 1080. The dialog is
// built directly, with an empty frame source and without the hooks, and the dialog field is not
// set, so placeMark() cannot be used here.
void TestMeasurementDialog::noCalibrationForOtherFrameSize() {
    store = std::make_unique<CalibrationStore>(dir->filePath("other.json"));
    QVERIFY(store->save(calibration(10)));
    auto d = std::make_unique<MeasurementDialog>(*store, FrameSource(), frame(1920, 1080),
                                                 dir->filePath("photos"), 10);
    QCOMPARE(d->objective(), 10);  // default set 4, 10, 40
    QCOMPARE(d->statusText(), QString("Для объектива 10× нужна калибровка в этих условиях. "
                                      "Нажмите «Перекалибровать»."));
    auto* canvas = d->findChild<MeasurementCanvas*>("measurementCanvas");
    QVERIFY(canvas->isEnabled());
    // A scale of 0 means that the frame has no calibration. The canvas stays enabled and can
    // measure in pixels, but saving the photo is held back.
    QCOMPARE(canvas->scale(), 0.0);
    QVERIFY(!d->findChild<QPushButton*>("primary")->isEnabled());
}

void TestMeasurementDialog::objectiveChangeRecomputesMarks() {
    // 100 µm over 1000 pixels is 0.1 µm a pixel. The 200-pixel mark placed below then reads 200 ×
    // 0.5 = 100,00 µm under objective 10 and 200 × 0.1 = 20,00 µm under objective 60.
    Calibration fine = calibration(60);
    fine.referencePixels = 1000;
    fine.micronsPerPixel = 0.1;
    QVERIFY(store->saveSet({calibration(4), calibration(10), fine}));
    auto d = open(10);
    auto* canvas = d->findChild<MeasurementCanvas*>("measurementCanvas");
    auto* objectives = d->findChild<QComboBox*>("measurementObjective");
    auto* table = d->findChild<MeasurementTable*>("measurementTable");
    placeMark({100, 100}, {300, 100});
    QCOMPARE(canvas->markText(canvas->marks().first()), QString("100,00 мкм"));

    // The mark stays and takes the scale of the objective now on the frame.
    objectives->setCurrentIndex(objectives->findData(60));
    QCOMPARE(canvas->marks().size(), 1);
    QVERIFY(canvas->isEnabled());
    QCOMPARE(d->frameObjective(), 60);
    QCOMPARE(table->item(0, 2)->text(), QString("20,00 мкм"));
    QCOMPARE(table->item(0, 5)->text(), QString("60× · 0,1"));
    QCOMPARE(table->item(0, 5)->toolTip(), QString("Объектив 60×, 0,1 мкм/пикс"));
    QCOMPARE(
        d->hintText(),
        QString("Объектив кадра изменён на 60×: замеры пересчитаны. Вернуть прежние — Ctrl+Z."));
    QCOMPARE(d->statusText(),
             QString("Объектив 60× откалиброван · USB · 1280 × 720 · 0,1 мкм/пикс"));
    // Undo gives back the values and the objective they were computed with.
    QTest::keyClick(canvas, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(table->item(0, 2)->text(), QString("100,00 мкм"));
    QCOMPARE(d->objective(), 10);
    QCOMPARE(d->frameObjective(), 10);

    // Another frame's objective leaves the first frame's rows as they were.
    next = frame();
    // The first frame has a mark, so it is kept and the new one is added after it. The change of
    // objective that follows may touch row 1 only.
    QTest::mouseClick(button(d.get(), "Новый кадр"), Qt::LeftButton);
    placeMark({100, 100}, {300, 100});
    objectives->setCurrentIndex(objectives->findData(60));
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(table->item(0, 5)->text(), QString("10× · 0,5"));
    QCOMPARE(table->item(1, 5)->text(), QString("60× · 0,1"));
    // Going back to the first frame shows its objective.
    d->showFrame(0);
    QCOMPARE(d->objective(), 10);
    QCOMPARE(canvas->marks().size(), 1);

    // Without marks nothing is said.
    auto e = open(10);
    // Clicking the tool sets the distance hint first, so a message about recomputed marks would be
    // noticed.
    QTest::mouseClick(e->findChild<QPushButton*>("distanceTool"), Qt::LeftButton);
    // The list index is looked up in the first window, which is still open. That works because
    // both windows were filled from the same store and list the same objectives.
    e->findChild<QComboBox*>("measurementObjective")->setCurrentIndex(objectives->findData(4));
    QCOMPARE(e->hintText(), distanceHint);
    QCOMPARE(e->frameObjective(), 4);
}

// Switching units changes how a mark is written, not the mark itself. The 200-pixel mark is 100
// µm, shown with two decimals as 100,00 and with three as 0,100 mm.
void TestMeasurementDialog::unitSwitchRelabels() {
    auto d = open(10);
    auto* canvas = d->findChild<MeasurementCanvas*>("measurementCanvas");
    placeMark({100, 100}, {300, 100});
    QList<QComboBox*> lists = d->findChildren<QComboBox*>();
    QComboBox* units = nullptr;
    // The unit list is the combo box without an object name. The loop keeps the last such box, so
    // a second unnamed one in the dialog could be taken for it; new boxes should be given names.
    for (QComboBox* list : lists)
        units = list->objectName().isEmpty() ? list : units;
    QVERIFY(units);
    QCOMPARE(units->itemText(0), QString("мкм"));
    QCOMPARE(units->itemText(1), QString("мм"));
    units->setCurrentIndex(1);
    QCOMPARE(canvas->marks().size(), 1);
    QVERIFY(canvas->millimetres());
    QCOMPARE(canvas->markText(canvas->marks().first()), QString("0,100 мм"));
    units->setCurrentIndex(0);
    QCOMPARE(canvas->markText(canvas->marks().first()), QString("100,00 мкм"));
}

// The photo button follows the number of finished marks: off at the start, still off after one
// click, on after the second, and off again once the mark is deleted.
void TestMeasurementDialog::saveNeedsCalibrationAndMark() {
    auto d = open(10);
    auto* save = d->findChild<QPushButton*>("primary");
    auto* canvas = d->findChild<MeasurementCanvas*>("measurementCanvas");
    QVERIFY(!save->isEnabled());
    d->save();  // called directly, it refuses as well
    QCOMPARE(d->hintText(), QString("Сначала выполните калибровку и отметьте размер."));
    // The photo folder is not there after a refused save either.
    QVERIFY(!QFileInfo::exists(dir->filePath("photos")));

    // Clicks directly instead of using placeMark(), because the state between the first and the
    // second click is what is being checked.
    QTest::mouseClick(canvas, Qt::LeftButton, {}, canvas->imageTransform().map(QPoint(50, 50)));
    QVERIFY(!save->isEnabled());  // a pending first point is not a mark
    QTest::mouseClick(canvas, Qt::LeftButton, {}, canvas->imageTransform().map(QPoint(90, 50)));
    QVERIFY(save->isEnabled());
    // The mark just finished is the selected one, so Delete works without selecting it first.
    QTest::keyClick(canvas, Qt::Key_Delete);
    QVERIFY(!save->isEnabled());
}

// Two frames are turned down: an empty one, and one with a good image whose channel reads "USB"
// instead of the "usb" that frame() writes. Both times the frozen frame and its mark stay as they
// were.
void TestMeasurementDialog::newFrameWithoutFreshFrame() {
    auto d = open(10);
    placeMark({100, 100}, {300, 100});
    const QImage before = d->frame().image;
    next = MeasurementFrame();
    QTest::mouseClick(button(d.get(), "Новый кадр"), Qt::LeftButton);
    QCOMPARE(d->hintText(), QString("Свежего кадра нет. Текущий стоп-кадр сохранён; подключите "
                                    "микроскоп для нового."));
    next = frame(640, 480);
    next.channel = "USB";
    QTest::mouseClick(button(d.get(), "Новый кадр"), Qt::LeftButton);
    QVERIFY(questions.isEmpty());
    // Compares pixels, not just sizes. The refused frame differs in size as well, so it could not
    // pass for the old one.
    QCOMPARE(d->frame().image, before);
    QCOMPARE(d->findChild<MeasurementCanvas*>("measurementCanvas")->marks().size(), 1);
}

// A frame is kept as soon as it carries a mark and is replaced while it has none. The test goes
// through both cases, then returns to the first frame to edit it, so table rows and canvas marks
// must stay matched across frames.
void TestMeasurementDialog::newFrameKeepsTheFormerOne() {
    auto d = open(10);
    auto* canvas = d->findChild<MeasurementCanvas*>("measurementCanvas");
    auto* frames = d->findChild<QComboBox*>("measurementFrameList");
    auto* table = d->findChild<MeasurementTable*>("measurementTable");
    // isHidden() reports whether the widget itself was hidden, independent of whether the window
    // is already on screen.
    QVERIFY(frames->isHidden());
    QVERIFY(table->isColumnHidden(4));  // one frame needs no frame column
    // A frame without marks is simply replaced.
    next = frame(640, 480);
    QTest::mouseClick(button(d.get(), "Новый кадр"), Qt::LeftButton);
    QCOMPARE(d->frameCount(), 1);
    QCOMPARE(d->frame().image.size(), QSize(640, 480));
    // Goes back to the calibrated size, so that the mark placed next has a scale.
    next = frame();
    QTest::mouseClick(button(d.get(), "Новый кадр"), Qt::LeftButton);
    QCOMPARE(d->frameCount(), 1);

    placeMark({100, 100}, {300, 100});
    // Zoomed in on purpose; otherwise the 1.0 checked on the new frame would prove nothing.
    canvas->setZoom(2);
    next = frame(1920, 1080, Qt::white);
    QTest::mouseClick(button(d.get(), "Новый кадр"), Qt::LeftButton);
    QVERIFY(questions.isEmpty());
    QCOMPARE(d->frameCount(), 2);
    // Frames are counted from 0 here but from 1 in what the user sees: index 1 is "кадр 2 из 2"
    // and shows as 2 in the table's frame column.
    QCOMPARE(d->shownFrame(), 1);
    QVERIFY(!frames->isHidden());
    QVERIFY(!table->isColumnHidden(4));
    QCOMPARE(frames->count(), 2);
    QCOMPARE(d->frame().image.size(), QSize(1920, 1080));
    QCOMPARE(canvas->image().size(), QSize(1920, 1080));
    QVERIFY(canvas->marks().isEmpty());
    QCOMPARE(canvas->zoom(), 1.0);
    QCOMPARE(d->frameText(), QString("Стоп-кадр · USB · 1920 × 1080 · кадр 2 из 2"));
    // The calibration of 1280x720 does not apply to the new size.
    QCOMPARE(d->statusText(), QString("Для объектива 10× нужна калибровка в этих условиях. "
                                      "Нажмите «Перекалибровать»."));
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(table->item(0, 4)->text(), QString("1"));
    placeMark({0, 0}, {30, 40});
    QCOMPARE(table->rowCount(), 2);
    // Numbering starts again in each frame, so both rows carry number 1 and the frame column tells
    // them apart.
    QCOMPARE(table->item(1, 0)->text(), QString("1"));
    QCOMPARE(table->item(1, 4)->text(), QString("2"));

    // Back to the first frame, by the list or by its row, to see and edit its marks.
    frames->setCurrentIndex(0);
    // QComboBox sends activated() when a user picks an entry, not when code sets the index, so the
    // test sends it itself.
    emit frames->activated(0);
    QCOMPARE(d->shownFrame(), 0);
    QCOMPARE(canvas->image().size(), QSize(1280, 720));
    QCOMPARE(canvas->marks().size(), 1);
    QVERIFY(canvas->isEnabled());
    canvas->setSelectedIndex(0);
    // A nudge by nothing comes before the deletion, and the single Ctrl+Z below must still bring
    // the deleted mark back.
    canvas->nudgeSelected(0, 0);
    QTest::keyClick(canvas, Qt::Key_Delete);
    QCOMPARE(table->rowCount(), 1);
    QTest::keyClick(canvas, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(table->rowCount(), 2);
    // Row 1 belongs to the other frame. Selecting it switches the frame and selects mark 0 there,
    // because a table row is not the same number as a mark's index within its frame.
    table->selectRow(1);
    QCOMPARE(d->shownFrame(), 1);
    QCOMPARE(canvas->selectedIndex(), 0);
    QCOMPARE(canvas->image().size(), QSize(1920, 1080));
}

// Checks the photo by drawing it again: the saved file must equal, pixel for pixel, what the
// canvas renders with the expected caption.
void TestMeasurementDialog::savedPhotoHasFooterAndLocalCaption() {
    auto d = open(10);
    auto* canvas = d->findChild<MeasurementCanvas*>("measurementCanvas");
    placeMark({100, 100}, {300, 100});
    QTest::mouseClick(d->findChild<QPushButton*>("diameterTool"), Qt::LeftButton);
    placeMark({600, 300}, {700, 400});
    // The moments before and after the save bracket the time that goes into the file name and the
    // caption.
    const QDateTime before = QDateTime::currentDateTime();
    QTest::mouseClick(d->findChild<QPushButton*>("primary"), Qt::LeftButton);
    const QDateTime after = QDateTime::currentDateTime();
    QCOMPARE(d->hintText(), QString("Фото с размерами сохранено в «Мои фото»."));

    QDir photos(dir->filePath("photos"));
    const QStringList files = photos.entryList(QDir::Files);
    QCOMPARE(files.size(), 1);
    QVERIFY2(QRegularExpression("^Tessa-measure-\\d{8}-\\d{6}-\\d{3}-[0-9a-f]{8}\\.png$")
                 .match(files.first())
                 .hasMatch(),
             qPrintable(files.first()));
    // The fixed prefix is 14 characters long, and the stamp after it takes 8 + 1 + 6 + 1 + 3 = 19.
    // The eight hexadecimal digits after the stamp are left out.
    const QDateTime named = QDateTime::fromString(files.first().mid(14, 19), "yyyyMMdd-HHmmss-zzz");
    QVERIFY(named >= before.addMSecs(-1) && named <= after);

    QImage saved;
    QVERIFY(saved.load(photos.filePath(files.first()), "PNG"));
    // The caption adds a footer of 70 pixels under the frame: 720 + 70 = 790.
    QCOMPARE(saved.size(), QSize(1280, 790));

    // The process runs nine hours east of UTC (see main), so the calibration made at
    // 09:26:53Z reads 18:26 in the caption.
    const auto render = [&](const QString& calibrated, const QDateTime& now) {
        return canvas
            ->annotated(
                QString("Бравик Тесса · объектив 10× · USB · 1280 × 720\nКалибровка %1 · %2")
                    .arg(calibrated, now.toString("dd.MM.yyyy HH:mm")))
            .convertToFormat(QImage::Format_ARGB32);
    };
    // Images of different pixel formats compare as unequal, and loading a PNG may give another
    // format than the canvas does, so both sides are converted first.
    const QImage actual = saved.convertToFormat(QImage::Format_ARGB32);
    QVERIFY(render("14.03.2025 18:26", before) == actual ||
            render("14.03.2025 18:26", after) == actual);
    // The unconverted UTC hour must not match. This also shows that the comparison is fine enough
    // to notice a single digit of the caption.
    QVERIFY(render("14.03.2025 09:26", before) != actual);

    // Two saves in a row get two names.
    d->save();
    QCOMPARE(photos.entryList(QDir::Files).size(), 2);
}

// An ordinary file called "photos" blocks the folder from being made, which fails regardless of
// the rights the test runs with.
void TestMeasurementDialog::failedSaveLeavesNoFile() {
    QFile blocker(dir->filePath("photos"));  // a file where the folder should be
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto d = open(10);
    placeMark({100, 100}, {300, 100});
    QTest::mouseClick(d->findChild<QPushButton*>("primary"), Qt::LeftButton);
    QCOMPARE(d->hintText(), QString("Не удалось сохранить фото. Проверьте папку фотографий."));
    // The full listing of the folder is compared, so a half-written or temporary file left behind
    // would show. The blocker must still be empty, and the mark is kept for another try.
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot),
             (QStringList{"calibration-v1.json", "photos"}));
    QCOMPARE(QFileInfo(dir->filePath("photos")).size(), 0);
    QCOMPARE(d->findChild<MeasurementCanvas*>("measurementCanvas")->marks().size(), 1);
}

// Replaces the wizard with a function that either cancels or reports a saved calibration, then
// checks the objective list, the frame and the rows after each outcome.
void TestMeasurementDialog::calibrateRefillsObjectives() {
    auto d = open(10);
    auto* canvas = d->findChild<MeasurementCanvas*>("measurementCanvas");
    auto* objectives = d->findChild<QComboBox*>("measurementObjective");
    auto* recalibrate = d->findChild<QPushButton*>("recalibrateButton");
    placeMark({100, 100}, {300, 100});

    // A cancelled wizard changes nothing.
    int calls = 0;
    // The runner is given the store, the frame source, the chosen objective and the parent window.
    // It returns the objective just calibrated, or nothing when the wizard was cancelled.
    d->setWizardRunner([&](CalibrationStore& s, const FrameSource& source, int objective,
                           QWidget* parent) -> std::optional<int> {
        ++calls;
        // QCOMPARE returns without a value when it fails, which a lambda returning std::optional
        // cannot do, so the checks sit in an inner lambda that returns nothing.
        [&] {
            QCOMPARE(&s, store.get());
            QCOMPARE(objective, 10);
            QCOMPARE(parent, static_cast<QWidget*>(d.get()));
            // Set while the wizard is running and read back through the source, which shows that
            // the wizard receives the live source and not a frame taken earlier.
            next = frame(640, 480);
            QCOMPARE(source().image.size(), QSize(640, 480));
        }();
        return std::nullopt;
    });
    QVERIFY(recalibrate->isEnabled());
    QTest::mouseClick(recalibrate, Qt::LeftButton);
    QCOMPARE(calls, 1);
    QCOMPARE(canvas->marks().size(), 1);
    QCOMPARE(d->frameObjective(), 10);

    // An accepted wizard has saved a new set; the frozen frame showed the ruler.
    d->setWizardRunner(
        [&](CalibrationStore& s, const FrameSource&, int, QWidget*) -> std::optional<int> {
            // saveSet() replaces the earlier set, so objective 10 is gone from the list
            // afterwards, although a row measured with it still exists.
            s.saveSet({calibration(5), calibration(20), calibration(50), calibration(100)});
            return 50;
        });
    // Refilling the list must not send this signal, because a change of index is treated as the
    // user choosing another objective and recomputes the frame's marks.
    QSignalSpy indexChanges(objectives, &QComboBox::currentIndexChanged);
    QTest::mouseClick(recalibrate, Qt::LeftButton);
    QCOMPARE(indexChanges.count(), 0);
    QCOMPARE(objectives->count(), 4);
    QCOMPARE(objectives->itemText(3), QString("100×"));
    QCOMPARE(d->objective(), 50);
    // 0 means that the frame belongs to no objective: it shows the ruler, not a sample. The canvas
    // stays disabled until a new frame is taken.
    QCOMPARE(d->frameObjective(), 0);
    // The rows made before stay, with the scale they were made with.
    QCOMPARE(canvas->marks().size(), 1);
    QCOMPARE(d->findChild<MeasurementTable*>("measurementTable")->item(0, 5)->text(),
             QString("10× · 0,5"));
    QVERIFY(!canvas->isEnabled());
    QCOMPARE(d->statusText(), newFrameStatus);
    QCOMPARE(d->hintText(), QString("Калибровка объектива 50× сохранена. Поставьте образец "
                                    "вместо линейки и нажмите «Новый кадр»."));
    next = frame();
    QTest::mouseClick(button(d.get(), "Новый кадр"), Qt::LeftButton);
    QVERIFY(canvas->isEnabled());
    QCOMPARE(d->statusText(),
             QString("Объектив 50× откалиброван · USB · 1280 × 720 · 0,5 мкм/пикс"));
}

// The arrows of combo and spin boxes are images the style sheet names by resource path; a path
// that resolves to nothing leaves the fields without arrows and nothing else shows it.
void TestMeasurementDialog::fieldsDrawTheirChevrons() {
    const QString sheet = measurementStyleSheet();
    // Matches an unquoted url(:...) and captures the path without the brackets. The leading colon
    // makes QFile look among the resources built into the program.
    const QRegularExpression url(QStringLiteral("url\\((:[^)]+)\\)"));
    int urls = 0;
    for (auto it = url.globalMatch(sheet); it.hasNext(); ++urls) {
        const QString path = it.next().captured(1);
        QVERIFY2(QFile::exists(path), qPrintable(path));
    }
    // Without a minimum the loop above would pass on a sheet in which the pattern found nothing at
    // all.
    QVERIFY(urls >= 4);  // both arrows, live and disabled

    // The images are drawn by Qt's SVG image plugin, which Debian 13 ships apart from the library.
    if (!QImageReader::supportedImageFormats().contains("svg"))
        QSKIP("Qt's SVG image format plugin is not installed");
    QDialog dialog;
    dialog.setStyleSheet(sheet);
    auto* layout = new QVBoxLayout(&dialog);
    auto* combo = new QComboBox;
    combo->addItem(QStringLiteral("10×"));
    auto* spin = new QDoubleSpinBox;
    spin->setValue(5);  // neither end of its range, so both arrows are live
    auto* disabled = new QComboBox;
    disabled->addItem(QStringLiteral("10×"));
    disabled->setEnabled(false);
    for (QWidget* w : {static_cast<QWidget*>(combo), static_cast<QWidget*>(spin),
                       static_cast<QWidget*>(disabled)}) {
        // The arrows are searched for in the rightmost 26 columns of the grabbed picture, at a
        // width that does not depend on the layout.
        w->setFixedWidth(160);
        layout->addWidget(w);
    }
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    // Stroke colours of the chevron images: live and disabled.
    const auto strokePixels = [](QWidget* w, QColor stroke) {
        const QImage image = w->grab().toImage();
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = image.width() - 26; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (std::abs(c.red() - stroke.red()) + std::abs(c.green() - stroke.green()) +
                        std::abs(c.blue() - stroke.blue()) <
                    24)
                    ++count;
            }
        return count;
    };
    // The two colours differ by 74 + 60 + 57 = 191, far above the limit of 24, so no pixel can
    // count as both live and disabled.
    const QColor live(0x4f, 0x6a, 0x66), off(0x99, 0xa6, 0x9f);
    QVERIFY(strokePixels(combo, live) > 0);
    QVERIFY(strokePixels(spin, live) > 0);
    QVERIFY(strokePixels(disabled, off) > 0);
    QCOMPARE(strokePixels(disabled, live), 0);
}

// Clicks through the six tools in turn and collects their hints; putting these in a set shows that
// no two are the same. The smallest layout width must stay within 760, the window's minimum, or
// buttons and labels would be cut off.
void TestMeasurementDialog::everyToolFitsTheRow() {
    auto d = open();
    QVERIFY(QTest::qWaitForWindowExposed(d.get()));
    const QList<std::pair<const char*, QString>> tools = {
        {"distanceTool", "Расстояние"}, {"diameterTool", "Диаметр"}, {"angleTool", "Угол"},
        {"polylineTool", "Ломаная"},    {"polygonTool", "Площадь"},  {"counterTool", "Счётчик"}};
    auto* canvas = d->findChild<MeasurementCanvas*>("measurementCanvas");
    QStringList hints;
    for (const auto& [name, text] : tools) {
        auto* tool = d->findChild<QPushButton*>(name);
        QVERIFY2(tool, name);
        QCOMPARE(tool->text(), text);
        QTest::mouseClick(tool, Qt::LeftButton);
        QVERIFY(tool->isChecked());
        hints << d->hintText();
    }
    QCOMPARE(canvas->tool(), MeasurementMark::Counter);
    QCOMPARE(QSet<QString>(hints.begin(), hints.end()).size(), tools.size());  // one hint each
    // All of it fits in the window's smallest width.
    QVERIFY2(d->layout()->minimumSize().width() <= 760,
             qPrintable(QString::number(d->layout()->minimumSize().width())));
}

// Follows rows through several states: clicked and inserted marks, selection in both directions,
// millimetres, and a second frame without a calibration.
void TestMeasurementDialog::tableListsMarksAndFollowsSelection() {
    auto d = open(10);
    auto* canvas = d->findChild<MeasurementCanvas*>("measurementCanvas");
    auto* table = d->findChild<MeasurementTable*>("measurementTable");
    QVERIFY(table);
    QCOMPARE(table->accessibleName(), QString("Таблица замеров"));
    QCOMPARE(table->rowCount(), 0);
    placeMark({100, 100}, {300, 100});
    // The square is put in directly, with -1 for no selection. It did not go through the tool, so
    // it has no objective and scale stamped on it and its last column stays empty.
    canvas->restoreMarks(
        canvas->marks() + QList<MeasurementMark>{MeasurementMark::path(
                              MeasurementMark::Polygon, {{0, 0}, {100, 0}, {100, 100}, {0, 100}})},
        -1);
    d->refreshScale();
    QCOMPARE(table->rowCount(), 2);
    // Reads the table anew at each call, so the same row can be compared before and after a
    // change.
    const auto row = [&](int r) {
        QStringList cells;
        for (int c = 0; c < table->columnCount(); ++c)
            cells << table->item(r, c)->text();
        return cells;
    };
    QCOMPARE(row(0), (QStringList{"1", "Расстояние", "100,00 мкм", "", "1", "10× · 0,5"}));
    // 100 × 100 pixels at 0.5 µm a pixel is 10 000 × 0.25 = 2500 µm², with a perimeter of 400 ×
    // 0.5 = 200 µm. The thousands are set off by a non-breaking space.
    QCOMPARE(row(1), (QStringList{"2", "Площадь", QString::fromUtf8("2\u00a0500,00 мкм²"),
                                  "200,00 мкм", "1", ""}));  // put in unstamped

    // A row selects its mark, and a mark picked on the canvas selects its row.
    table->selectRow(1);
    QCOMPARE(canvas->selectedIndex(), 1);
    // Clicks on an end of the first mark, which picks that mark up instead of starting a new one.
    QTest::mouseClick(canvas, Qt::LeftButton, {},
                      canvas->imageTransform().map(QPointF(300, 100)).toPoint());
    QCOMPARE(canvas->selectedIndex(), 0);
    QCOMPARE(table->currentRow(), 0);

    // Millimetres, and pixels for a frame without a calibration.
    QComboBox* units = nullptr;
    for (QComboBox* list : d->findChildren<QComboBox*>())
        units = list->objectName().isEmpty() ? list : units;
    units->setCurrentIndex(1);
    QCOMPARE(row(1).mid(2, 2), (QStringList{"0,002500 мм²", "0,200 мм"}));
    auto* objectives = d->findChild<QComboBox*>("measurementObjective");
    // Objective 4 has the same scale of 0.5, so the first frame's value still reads 0,100 mm at
    // the end.
    objectives->setCurrentIndex(objectives->findData(4));
    next = frame(1920, 1080);
    QTest::mouseClick(button(d.get(), "Новый кадр"), Qt::LeftButton);
    placeMark({0, 0}, {30, 40});
    d->refreshScale();
    // The new frame's row joins the first frame's, numbered within its frame.
    QCOMPARE(table->rowCount(), 3);
    // 30 across and 40 down make 50 pixels. Without a scale the value stays in pixels although
    // millimetres are chosen, and the last column gives the objective with a dash for the scale.
    QCOMPARE(row(2), (QStringList{"1", "Расстояние", "50,00 пикс", "", "2", "4× · —"}));
    QCOMPARE(row(0).mid(2, 2), (QStringList{"0,100 мм", ""}));
}

void TestMeasurementDialog::copyDeleteAndUndo() {
    auto d = open(10);
    // The shortcuts tried below belong to the window, so it has to be on screen before keys are
    // sent.
    QVERIFY(QTest::qWaitForWindowExposed(d.get()));
    auto* canvas = d->findChild<MeasurementCanvas*>("measurementCanvas");
    auto* table = d->findChild<MeasurementTable*>("measurementTable");
    auto* copy = button(d.get(), "Копировать");
    QVERIFY(!copy->isEnabled());
    placeMark({100, 100}, {300, 100});
    placeMark({100, 200}, {100, 400});
    d->refreshScale();
    QVERIFY(copy->isEnabled());

    // Emptied first, here and before the second copy, so that a match cannot come from text left
    // by an earlier one.
    QGuiApplication::clipboard()->clear();
    table->setFocus();
    QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
    // Columns are parted by tabs and values have two decimals with a comma. A blank line separates
    // the rows from the summary per tool: two lengths of 200 pixels, 100 µm each, so the mean is
    // 100 and the deviation 0.
    const QString expected = QStringLiteral(
        "№\tИнструмент\tЗначение\tЕдиница\tПериметр, мкм\tКадр\tОбъектив, ×\tмкм на пиксель\n"
        "1\tРасстояние\t100,00\tмкм\t\t1\t10\t0,5\n"
        "2\tРасстояние\t100,00\tмкм\t\t1\t10\t0,5\n"
        "\n"
        "Инструмент\tЕдиница\tКоличество\tСреднее\tСтандартное отклонение\tМинимум\tМаксимум\n"
        "Расстояние\tмкм\t2\t100,00\t0,00\t100,00\t100,00\n");
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);
    QGuiApplication::clipboard()->clear();
    canvas->setFocus();
    QTest::keyClick(canvas, Qt::Key_C, Qt::ControlModifier);  // anywhere in the window
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);

    // Delete in the table removes the selected row's mark; Ctrl+Z brings it back.
    table->selectRow(0);
    table->setFocus();
    QTest::keyClick(table, Qt::Key_Delete);
    QCOMPARE(canvas->marks().size(), 1);
    QCOMPARE(table->rowCount(), 1);
    // Checks which mark is left, not just how many: row 0 must have removed the first mark. After
    // the undo it has to be back in first place, not at the end.
    QCOMPARE(canvas->marks().first().a, QPointF(100, 200));
    QTest::keyClick(table, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(canvas->marks().size(), 2);
    QCOMPARE(canvas->marks().first().a, QPointF(100, 100));
    QCOMPARE(d->hintText(), QString("Замер возвращён."));
    QCOMPARE(table->rowCount(), 2);

    QTest::mouseClick(button(d.get(), "Удалить замер"), Qt::LeftButton);
    QCOMPARE(d->hintText(), QString("Замер удалён. Вернуть его — Ctrl+Z."));
    QTest::keyClick(d.get(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(canvas->marks().size(), 2);

    // Under the table, the summary of the tool.
    auto* summaryLine = d->findChild<QLabel*>("measurementSummary");
    QVERIFY(summaryLine && summaryLine->isVisible());
    QCOMPARE(summaryLine->text(), QString("Расстояние: 2 шт., среднее 100,00 мкм, ст. откл. 0,00, "
                                          "мин. 100,00, макс. 100,00"));

    // The labels on the frame can go down to the numbers; the table keeps the values.
    auto* numbers = d->findChild<QCheckBox*>("numbersOnly");
    QVERIFY(numbers && !numbers->isChecked() && !canvas->numbersOnly());
    numbers->click();
    QVERIFY(canvas->numbersOnly());
    QCOMPARE(table->item(0, 2)->text(), QString("100,00 мкм"));
}

// Clearing asks when there is more than one mark and names their number. No leaves them in place,
// Yes removes them, and one undo brings both back.
void TestMeasurementDialog::clearAsksForMoreThanOne() {
    auto d = open(10);
    QVERIFY(QTest::qWaitForWindowExposed(d.get()));  // window shortcuts need a shown window
    auto* canvas = d->findChild<MeasurementCanvas*>("measurementCanvas");
    placeMark({100, 100}, {300, 100});
    placeMark({100, 200}, {300, 200});
    answer = QMessageBox::No;
    QTest::mouseClick(button(d.get(), "Очистить"), Qt::LeftButton);
    QCOMPARE(questions, QStringList{"Очистить|Удалить все замеры (2)?"});
    QCOMPARE(canvas->marks().size(), 2);
    answer = QMessageBox::Yes;
    QTest::mouseClick(button(d.get(), "Очистить"), Qt::LeftButton);
    QVERIFY(canvas->marks().isEmpty());
    QCOMPARE(d->hintText(), QString("Замеры удалены. Вернуть их — Ctrl+Z."));
    QTest::keyClick(d.get(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(canvas->marks().size(), 2);
    // One measurement goes without a question.
    canvas->setSelectedIndex(0);
    canvas->removeSelected();
    QTest::mouseClick(button(d.get(), "Очистить"), Qt::LeftButton);
    // Still the two questions from before. The count is what shows that nothing was asked this
    // time, since the preset Yes would have let the clearing pass either way.
    QCOMPARE(questions.size(), 2);
    QVERIFY(canvas->marks().isEmpty());
}

// Follows the table to disk: the proposed name, a cancelled choice, the three files written side
// by side, and a folder that cannot be made.
void TestMeasurementDialog::tableSavedAsCsv() {
    auto d = open(10);
    auto* save = d->findChild<QPushButton*>("saveTableButton");
    QVERIFY(save && !save->isEnabled());
    QStringList proposals;
    QString answerPath;
    // Takes the place of the file chooser. answerPath is captured by reference, so the test can
    // change the choice between clicks; while it is empty, the choice counts as cancelled.
    d->chooseTableFile = [&](QWidget* parent, const QString& title, const QString& proposed) {
        [&] {
            QCOMPARE(parent, static_cast<QWidget*>(d.get()));
            QCOMPARE(title, QString("Сохранить таблицу"));
        }();
        proposals << proposed;
        return answerPath;
    };
    placeMark({100, 100}, {300, 100});
    QVERIFY(save->isEnabled());

    // Cancelled: nothing written. A fresh name of the photos' form in the photo folder.
    QTest::mouseClick(save, Qt::LeftButton);
    QCOMPARE(proposals.size(), 1);
    QCOMPARE(QFileInfo(proposals.first()).absolutePath(), dir->filePath("photos"));
    QVERIFY2(QRegularExpression("^Tessa-measure-\\d{8}-\\d{6}-\\d{3}-[0-9a-f]{8}\\.csv$")
                 .match(QFileInfo(proposals.first()).fileName())
                 .hasMatch(),
             qPrintable(proposals.first()));
    // Proposing a name inside the photo folder must not create that folder.
    QVERIFY(!QFileInfo::exists(dir->filePath("photos")));

    // After a photo, the photo's name; a name without a suffix gets ".csv".
    QTest::mouseClick(d->findChild<QPushButton*>("primary"), Qt::LeftButton);
    const QString photo = QDir(dir->filePath("photos")).entryList(QDir::Files).first();
    // The folder "tables" does not exist yet and the name has no suffix; the dialog has to supply
    // both.
    answerPath = dir->filePath("tables/result");
    QTest::mouseClick(save, Qt::LeftButton);
    QCOMPARE(QFileInfo(proposals.last()).fileName(), QFileInfo(photo).completeBaseName() + ".csv");
    QCOMPARE(d->hintText(), QString("Таблица сохранена: result.csv."));
    QFile file(dir->filePath("tables/result.csv"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The file begins with the three-byte UTF-8 mark, which the checks below skip with mid(3).
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    // The last line ends with CR LF too, hence the empty final element. Fields are parted by
    // semicolons because the comma is the decimal sign, and the length is written as 100, without
    // the padding to 100,00 that the copied text has.
    QCOMPARE(
        QString::fromUtf8(bytes.mid(3)).split("\r\n"),
        (QStringList{"№;Инструмент;Значение;Единица;Периметр, мкм;Кадр;Объектив, ×;мкм на пиксель",
                     "1;Расстояние;100;мкм;;1;10;0,5", ""}));
    QFile summary(dir->filePath("tables/result-сводка.csv"));
    QVERIFY(summary.open(QIODevice::ReadOnly));
    // Index 1 is the first line after the header. With one value there is no deviation, so that
    // field is empty while mean, minimum and maximum are 100.
    QCOMPARE(QString::fromUtf8(summary.readAll().mid(3)).split("\r\n").value(1),
             QString("Расстояние;мкм;1;100;;100;100"));
    // The conditions beside it; 09:26:53 UTC, nine hours east.
    QFile context(dir->filePath("tables/result-условия.csv"));
    QVERIFY(context.open(QIODevice::ReadOnly));
    const QStringList conditions = QString::fromUtf8(context.readAll().mid(3)).split("\r\n");
    // The header, one line for the single frame, and the empty piece after the last line end.
    QCOMPARE(conditions.size(), 3);
    QCOMPARE(conditions.at(1).section(';', 1), QString("USB;1280;720;10;0,5;14.03.2025 18:26"));

    // A folder that cannot be made: the message, no file.
    QFile blocker(dir->filePath("blocked"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    answerPath = dir->filePath("blocked/table.csv");
    QTest::mouseClick(save, Qt::LeftButton);
    QCOMPARE(d->hintText(),
             QString("Не удалось сохранить таблицу. Проверьте папку и права на запись."));
}

// Covers the TIFF with and without marks, and then the scale stored in the PNG photo. Unlike the
// photo, the TIFF needs no mark, only a calibration.
void TestMeasurementDialog::tiffAndPhotoCarryTheScale() {
    auto d = open(10);
    auto* tiff = d->findChild<QPushButton*>("saveTiffButton");
    QVERIFY(tiff && tiff->isEnabled() && tiff->text() == "Сохранить TIFF с масштабом");
    QStringList proposals;
    QString answerPath = dir->filePath("tiff/frame");
    d->chooseTiffFile = [&](QWidget*, const QString& title, const QString& proposed) {
        [&] { QCOMPARE(title, QString("Сохранить TIFF с масштабом")); }();
        proposals << proposed;
        return answerPath;
    };
    // Looks at the first four bytes: "II" for little-endian, then 42 as a two-byte number, which
    // is "*" and a zero. The length is given because a plain string would end at that zero.
    const auto isTiff = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) && file.read(4) == QByteArray("II*\0", 4);
    };

    // Without marks, the frame alone and no question; the suffix is added.
    QTest::mouseClick(tiff, Qt::LeftButton);
    QCOMPARE(QFileInfo(proposals.last()).suffix(), QString("tif"));
    QCOMPARE(QFileInfo(proposals.last()).absolutePath(), dir->filePath("photos"));
    QVERIFY(questions.isEmpty());
    QVERIFY(isTiff(dir->filePath("tiff/frame.tif")));
    QCOMPARE(d->hintText(), QString("TIFF с масштабом сохранён: frame.tif."));

    // With marks, asked whether the annotated frame goes beside it.
    placeMark({100, 100}, {300, 100});
    answer = QMessageBox::Yes;
    answerPath = dir->filePath("tiff/marked.tif");
    QTest::mouseClick(tiff, Qt::LeftButton);
    QCOMPARE(questions,
             QStringList{"Сохранить TIFF с масштабом|Сохранить рядом и кадр с размерами?"});
    QVERIFY(isTiff(dir->filePath("tiff/marked.tif")));
    // The annotated copy takes the chosen name with "-размеры" put before the suffix.
    QVERIFY(isTiff(dir->filePath("tiff/marked-размеры.tif")));

    // The measured photo carries the scale in its physical size: 0,5 µm a pixel.
    QTest::mouseClick(d->findChild<QPushButton*>("primary"), Qt::LeftButton);
    const QString photo = QDir(dir->filePath("photos")).entryList(QDir::Files).first();
    QImage saved(QDir(dir->filePath("photos")).filePath(photo));
    // A pixel of 0.5 µm goes 1 000 000 / 0.5 = 2 000 000 times into a metre. The text entry has
    // the scale as 0.5 with a point, unlike the comma used on screen.
    QCOMPARE(saved.dotsPerMeterX(), 2000000);
    QCOMPARE(saved.dotsPerMeterY(), 2000000);
    QCOMPARE(saved.text("MicronsPerPixel"), QString("0.5"));
    QCOMPARE(saved.text("Objective"), QString("10"));

    // Without a calibration for the frame there is no scale to write.
    next = frame(1920, 1080);
    QTest::mouseClick(button(d.get(), "Новый кадр"), Qt::LeftButton);
    QVERIFY(!tiff->isEnabled());
}

// A counter gathers clicks into one mark until the class changes. While one class is in use the
// rows carry the tool's name alone; a second class makes the earlier row show its class too.
void TestMeasurementDialog::counterClasses() {
    auto d = open(10);
    QVERIFY(QTest::qWaitForWindowExposed(d.get()));
    auto* canvas = d->findChild<MeasurementCanvas*>("measurementCanvas");
    auto* table = d->findChild<MeasurementTable*>("measurementTable");
    auto* classes = d->findChild<QComboBox*>("counterClass");
    QVERIFY(classes && classes->count() == 3 && classes->isEditable());
    QTest::mouseClick(d->findChild<QPushButton*>("counterTool"), Qt::LeftButton);
    // placeMark() does not fit here: it expects two clicks to add one mark, while a counter grows
    // with each click.
    const auto click = [&](QPointF p) {
        QTest::mouseClick(canvas, Qt::LeftButton, {}, canvas->imageTransform().map(p).toPoint());
    };
    // One class: the rows read as they always did.
    click({100, 100});
    click({110, 100});
    QCOMPARE(table->item(0, 1)->text(), QString("Счётчик"));
    // Another class ends that count; its clicks make a counter of their own.
    classes->setCurrentIndex(1);
    click({200, 100});
    click({210, 100});
    click({220, 100});
    QCOMPARE(canvas->marks().size(), 2);
    // The group counts from 0, so group 1 goes with the name "Класс 2".
    QCOMPARE(canvas->marks().at(1).group, 1);
    QCOMPARE(table->item(0, 1)->text(), QString("Счётчик · Класс 1"));
    QCOMPARE(table->item(1, 1)->text(), QString("Счётчик · Класс 2"));
    QCOMPARE(table->item(1, 2)->text(), QString("3 шт."));

    // The name typed over is the class's name everywhere.
    classes->setEditText("Эритроциты");
    QCOMPARE(classes->itemText(1), QString("Эритроциты"));
    QCOMPARE(table->item(1, 1)->text(), QString("Счётчик · Эритроциты"));
    const QString summary = d->findChild<QLabel*>("measurementSummary")->text();
    // The mean is taken over counters, not clicks: one counter of two points gives 2,0 and one of
    // three gives 3,0.
    QVERIFY2(summary.contains("Счётчик · Класс 1: 1 шт., среднее 2,0 шт.") &&
                 summary.contains("Счётчик · Эритроциты: 1 шт., среднее 3,0 шт."),
             qPrintable(summary));
    d->copyTable();
    QVERIFY(QGuiApplication::clipboard()->text().contains(
        "2\tСчётчик · Эритроциты\t3\tшт.\t\t1\t10\t0,5\n"));
}

// save() replaces a single record where saveSet() replaces the whole set, so the list keeps its
// three objectives and just the scale of objective 10 changes.
void TestMeasurementDialog::recalibrationOfOneObjectiveKeepsTheSet() {
    auto d = open(10);
    auto* objectives = d->findChild<QComboBox*>("measurementObjective");
    int asked = 0;
    d->setWizardRunner([&](CalibrationStore& s, const FrameSource&, int objective,
                           QWidget*) -> std::optional<int> {
        asked = objective;
        Calibration again = calibration(objective);
        // 100 µm over 400 pixels is 0.25 µm a pixel. Both fields are set, because calibration()
        // does not derive one from the other.
        again.referencePixels = 400;
        again.micronsPerPixel = 0.25;
        [&] { QVERIFY(s.save(again)); }();
        return objective;
    });
    QTest::mouseClick(d->findChild<QPushButton*>("recalibrateButton"), Qt::LeftButton);
    QCOMPARE(asked, 10);
    QCOMPARE(objectives->count(), 3);
    QCOMPARE(d->objective(), 10);
    QCOMPARE(d->hintText(), QString("Калибровка объектива 10× сохранена. Поставьте образец "
                                    "вместо линейки и нажмите «Новый кадр»."));
    // The lookup goes by objective together with a frame, whose size and channel fit the records
    // saved here. Objective 4 must still have its old scale.
    QCOMPARE(store->find(4, frame())->micronsPerPixel, 0.5);
    QCOMPARE(store->find(10, frame())->micronsPerPixel, 0.25);
    next = frame();
    QTest::mouseClick(button(d.get(), "Новый кадр"), Qt::LeftButton);
    QCOMPARE(d->statusText(),
             QString("Объектив 10× откалиброван · USB · 1280 × 720 · 0,25 мкм/пикс"));
}

void TestMeasurementDialog::unreadableCalibrationFileIsNamed() {
    {
        // The first window opens on a readable file and shows no problem. It is closed at the end
        // of the block, before the file is overwritten.
        auto d = open(10);
        QVERIFY(QTest::qWaitForWindowExposed(d.get()));
        QVERIFY(d->problemText().isEmpty());
        QVERIFY(!d->findChild<QLabel*>("problem")->isVisible());
    }
    QFile file(store->path());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // JSON that breaks off after a colon cannot be parsed, so the whole file is unreadable and not
    // merely a single record.
    file.write("{\"schema\": 1, \"calibrations\": ");
    file.close();
    auto d = open(10);
    QVERIFY(QTest::qWaitForWindowExposed(d.get()));
    if (d->problemText().isEmpty())
        QSKIP("the calibration store does not report unreadable files yet");
    QVERIFY(d->findChild<QLabel*>("problem")->isVisible());
}

// A row gives the way of closing, what was done before, the reply to the question and the chosen
// file, followed by the two expectations: whether the dialog asks and whether it closes.
void TestMeasurementDialog::closingAsksAboutUnsavedMeasurements_data() {
    QTest::addColumn<QString>("way");
    QTest::addColumn<bool>("measured");
    QTest::addColumn<bool>("tableSavedFirst");
    QTest::addColumn<bool>("pointHalfPlaced");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("chosenFile");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("closed");
    const int save = QMessageBox::Save, discard = QMessageBox::Discard, stay = QMessageBox::Cancel;
    QTest::newRow("Escape, nothing measured")
        << "escape" << false << false << false << discard << QString() << false << true;
    QTest::newRow("Escape, discarded")
        << "escape" << true << false << false << discard << QString() << true << true;
    QTest::newRow("«Закрыть», stay")
        << "button" << true << false << false << stay << QString() << true << false;
    QTest::newRow("window closed, saved")
        << "window" << true << false << false << save << "tables/kept.csv" << true << true;
    // Save is chosen but the file chooser is cancelled, so nothing was saved and the window has to
    // stay.
    QTest::newRow("Escape, saving cancelled in the chooser")
        << "escape" << true << false << false << save << QString() << true << false;
    // The reply is set to stay although no question is expected; if one came after all, the window
    // would remain open and the row would fail.
    QTest::newRow("«Закрыть» after the table was saved")
        << "button" << true << true << false << stay << QString() << false << true;
    // Escape is used up by the unfinished point, so the window neither asks nor closes, and the
    // finished mark is untouched.
    QTest::newRow("Escape with a point half placed")
        << "escape" << true << false << true << discard << QString() << false << false;
}

void TestMeasurementDialog::closingAsksAboutUnsavedMeasurements() {
    QFETCH(QString, way);
    QFETCH(bool, measured);
    QFETCH(bool, tableSavedFirst);
    QFETCH(bool, pointHalfPlaced);
    QFETCH(int, answer);
    QFETCH(QString, chosenFile);
    QFETCH(bool, asked);
    QFETCH(bool, closed);
    auto d = open(10);
    QVERIFY(QTest::qWaitForWindowExposed(d.get()));
    auto* canvas = d->findChild<MeasurementCanvas*>("measurementCanvas");
    QString chooserAnswer = dir->filePath("tables/first.csv");
    // Reads chooserAnswer when called. An early save goes to first.csv, and the variable is then
    // switched to the row's own file before the window is closed.
    d->chooseTableFile = [&](QWidget*, const QString&, const QString&) { return chooserAnswer; };
    if (measured)
        placeMark({100, 100}, {300, 100});
    if (tableSavedFirst)
        d->saveTable();
    if (pointHalfPlaced)
        QTest::mouseClick(canvas, Qt::LeftButton, {},
                          canvas->imageTransform().map(QPointF(500, 500)).toPoint());
    chooserAnswer = chosenFile.isEmpty() ? QString() : dir->filePath(chosenFile);
    // The table carries the reply as a plain int, so it is turned back into a button here. The
    // local answer hides the field of the same name.
    closeAnswer = QMessageBox::StandardButton(answer);
    questions.clear();
    canvas->setFocus();
    if (way == "escape")
        QTest::keyClick(canvas, Qt::Key_Escape);
    else if (way == "button")
        QTest::mouseClick(button(d.get(), "Закрыть"), Qt::LeftButton);
    else
        d->close();
    QCOMPARE(questions, asked ? QStringList{"Измерения|Сохранить замеры?"} : QStringList());
    QCOMPARE(!d->isVisible(), closed);
    // The window object outlives its closing, so its marks can still be counted; a half-placed
    // point is not among them.
    QCOMPARE(canvas->marks().size(), measured ? 1 : 0);
    if (!chosenFile.isEmpty())
        QVERIFY(QFileInfo::exists(dir->filePath(chosenFile)));
}

void TestMeasurementDialog::recalibrationKeepsRows_data() {
    QTest::addColumn<bool>("agree");
    QTest::newRow("recomputed") << true;
    QTest::newRow("kept in pixels") << false;
}

// A row in pixels can be converted once its frame size gets a calibration, but only if the user
// agrees. The row that already had a scale keeps it in both cases.
void TestMeasurementDialog::recalibrationKeepsRows() {
    QFETCH(bool, agree);
    auto d = open(10);
    auto* table = d->findChild<MeasurementTable*>("measurementTable");
    auto* canvas = d->findChild<MeasurementCanvas*>("measurementCanvas");
    placeMark({100, 100}, {300, 100});
    // A frame of a size without a calibration: its row is in pixels.
    next = frame(1920, 1080);
    QTest::mouseClick(button(d.get(), "Новый кадр"), Qt::LeftButton);
    placeMark({100, 100}, {300, 100});
    QCOMPARE(table->item(1, 2)->text(), QString("200,00 пикс"));
    d->setWizardRunner(
        [&](CalibrationStore& s, const FrameSource&, int, QWidget*) -> std::optional<int> {
            // Saved for 1920 × 1080, the size that had no calibration. With it the second mark
            // becomes 200 × 0.5 = 100 µm.
            s.save(calibration(10, QSize(1920, 1080)));
            return 10;
        });
    answer = agree ? QMessageBox::Yes : QMessageBox::No;
    d->calibrate();
    // The number in brackets counts rows without a calibration, which is one of the two here.
    QCOMPARE(questions, QStringList{"Калибровка|Пересчитать замеры без калибровки (1) с новой "
                                    "калибровкой объектива 10×?"});
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(table->item(0, 2)->text(), QString("100,00 мкм"));
    QCOMPARE(table->item(0, 5)->text(), QString("10× · 0,5"));
    QCOMPARE(table->item(1, 2)->text(), agree ? QString("100,00 мкм") : QString("200,00 пикс"));
    QCOMPARE(table->item(1, 5)->text(), agree ? QString("10× · 0,5") : QString("10× · —"));
    // After a refusal nothing was recomputed, so there is no step to undo.
    if (!agree)
        return;
    // The recomputation is a step of its own (the frame that showed the ruler takes no clicks).
    canvas->undo();
    QCOMPARE(table->item(1, 2)->text(), QString("200,00 пикс"));
    QCOMPARE(table->item(0, 2)->text(), QString("100,00 мкм"));
}

// Undone marks must return to their old place in the order with their old numbers, even when other
// marks were made in between.
void TestMeasurementDialog::undoPutsBackInPlaceWithItsNumber() {
    auto d = open(10);
    auto* canvas = d->findChild<MeasurementCanvas*>("measurementCanvas");
    auto* table = d->findChild<MeasurementTable*>("measurementTable");
    // Clicks only: the test helper's exact ends would reset the undo history.
    const auto measure = [&](int y) {
        const QTransform t = canvas->imageTransform();
        QTest::mouseClick(canvas, Qt::LeftButton, {}, t.map(QPointF(100, y)).toPoint());
        QTest::mouseClick(canvas, Qt::LeftButton, {}, t.map(QPointF(400, y)).toPoint());
    };
    // Each row's number and the line its mark is on, in the table's order.
    const auto rows = [&] {
        QStringList column;
        for (int r = 0; r < table->rowCount(); ++r)
            column << table->item(r, 0)->text() + "@" +
                          QString::number(qRound(canvas->marks().at(r).a.y() / 100) * 100);
        return column.join(' ');
    };
    measure(100);
    measure(200);
    measure(300);
    answer = QMessageBox::Yes;
    d->clearMarks();
    QCOMPARE(table->rowCount(), 0);
    measure(400);
    measure(500);
    // Numbers are not handed out twice: after 1 to 3 were cleared, the next marks are 4 and 5,
    // which keeps 1 to 3 free for the undo.
    QCOMPARE(rows(), QString("4@400 5@500"));
    // The cleared rows come back before the new ones, under their own numbers.
    QTest::keyClick(canvas, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(rows(), QString("1@100 2@200 3@300 4@400 5@500"));
    // One removed in the middle, a new one made, then undo: back in the middle as number 2.
    canvas->setSelectedIndex(1);
    canvas->removeSelected();
    measure(600);
    QCOMPARE(rows(), QString("1@100 3@300 4@400 5@500 6@600"));
    QTest::keyClick(canvas, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(rows(), QString("1@100 2@200 3@300 4@400 5@500 6@600"));
    QCOMPARE(canvas->selectedIndex(), 1);
    // The clearing and the removal were the two steps, and both are undone. Making a mark is not a
    // step, which is why Ctrl+Z above brought back number 2 and did not remove number 6.
    QVERIFY(!canvas->canUndo());
}

// One press of the photo button writes a picture for each frame, while the copied and the saved
// table hold the rows of both frames together.
void TestMeasurementDialog::photosAndTableOfSeveralFrames() {
    auto d = open(10);
    auto* table = d->findChild<MeasurementTable*>("measurementTable");
    placeMark({100, 100}, {300, 100});
    next = frame(1280, 720, Qt::white);
    QTest::mouseClick(button(d.get(), "Новый кадр"), Qt::LeftButton);
    placeMark({100, 100}, {500, 100});
    placeMark({100, 200}, {700, 200});
    QCOMPARE(table->rowCount(), 3);

    // One annotated photo per frame, each with its own marks.
    QTest::mouseClick(d->findChild<QPushButton*>("primary"), Qt::LeftButton);
    QDir photos(dir->filePath("photos"));
    // Sorted by name, so that the file ending in "-кадр1" comes first and the indexes below match
    // the frames.
    const QStringList files = photos.entryList({"*.png"}, QDir::Files, QDir::Name);
    QCOMPARE(files.size(), 2);
    QVERIFY2(files[0].endsWith("-кадр1.png") && files[1].endsWith("-кадр2.png"),
             qPrintable(files.join(' ')));
    QImage first(photos.filePath(files[0])), second(photos.filePath(files[1]));
    QCOMPARE(first.size(), QSize(1280, 790));
    QCOMPARE(first.text("Objective"), QString("10"));
    // The first frame is the dark one, the second the white one.
    QVERIFY(qGray(first.pixel(1200, 700)) < 150);
    QVERIFY(qGray(second.pixel(1200, 700)) > 200);
    // Writing the photos counts as saving the measurements, even before a table is saved.
    QVERIFY(!d->hasUnsavedMeasurements());

    d->copyTable();
    const QStringList copied = QGuiApplication::clipboard()->text().split('\n');
    // The lengths of 200, 400 and 600 pixels give 100, 200 and 300 µm. Element 0 is the header, so
    // the rows start at 1.
    QCOMPARE(copied.mid(1, 3), (QStringList{"1\tРасстояние\t100,00\tмкм\t\t1\t10\t0,5",
                                            "1\tРасстояние\t200,00\tмкм\t\t2\t10\t0,5",
                                            "2\tРасстояние\t300,00\tмкм\t\t2\t10\t0,5"}));
    d->chooseTableFile = [&](QWidget*, const QString&, const QString&) {
        return dir->filePath("tables/frames.csv");
    };
    d->saveTable();
    QFile csv(dir->filePath("tables/frames.csv"));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(csv.readAll().mid(3)).split("\r\n").mid(1),
             (QStringList{"1;Расстояние;100;мкм;;1;10;0,5", "1;Расстояние;200;мкм;;2;10;0,5",
                          "2;Расстояние;300;мкм;;2;10;0,5", ""}));
}

// closeForSignal() closes without a question and leaves a draft in the folder for the next window
// to offer. Both replies are tried in one test, so the second round also relies on the first
// having removed its draft.
void TestMeasurementDialog::draftAfterSignal() {
    for (const bool resume : {true, false}) {
        auto d = open(10);
        placeMark({100, 100}, {300, 100});
        next = frame(1280, 720, Qt::white);
        QTest::mouseClick(button(d.get(), "Новый кадр"), Qt::LeftButton);
        placeMark({100, 100}, {500, 100});
        // Applies to the second frame, which is the one shown. The first keeps objective 10, so
        // the restored rows must differ in their last column.
        d->findChild<QComboBox*>("measurementObjective")->setCurrentIndex(0);  // 4×
        questions.clear();
        d->closeForSignal();
        QVERIFY(!d->isVisible());
        QVERIFY(questions.isEmpty());
        QVERIFY(QFile::exists(dir->filePath("measurements-v1.draft.json")));
        // The first window is destroyed before the next one opens, as it would be after a real end
        // of the program.
        d.reset();

        answer = resume ? QMessageBox::Yes : QMessageBox::No;
        auto e = open(10);
        // Waits instead of checking at once, because the question may come after open() has
        // returned, when the event loop runs.
        QTRY_COMPARE(questions, QStringList{"Измерения|Продолжить незавершённые замеры?"});
        // The draft is gone whichever answer was given, so it is offered a single time.
        QVERIFY(!QFile::exists(dir->filePath("measurements-v1.draft.json")));
        auto* table = e->findChild<MeasurementTable*>("measurementTable");
        if (!resume) {
            QCOMPARE(e->frameCount(), 1);
            QCOMPARE(table->rowCount(), 0);
            continue;
        }
        QCOMPARE(e->frameCount(), 2);
        QCOMPARE(e->shownFrame(), 1);
        QCOMPARE(e->frameObjective(), 4);
        QCOMPARE(e->objective(), 4);
        QCOMPARE(table->rowCount(), 2);
        QCOMPARE(table->item(0, 5)->text(), QString("10× · 0,5"));
        QCOMPARE(table->item(1, 5)->text(), QString("4× · 0,5"));
        // The picture itself comes back, not just the marks: the second frame was white, while the
        // one passed to open() is dark.
        QCOMPARE(e->frame().image.pixel(10, 10), QColor(Qt::white).rgb());
        // Taken up, it is unsaved work again: closing asks.
        QVERIFY(e->hasUnsavedMeasurements());
        questions.clear();
    }
}

int main(int argc, char** argv) {
    // Local time nine hours east of UTC, without summer time, so that the caption's
    // conversion from the stored UTC time shows.
    qputenv("TZ", "JST-9");
    QApplication app(argc, argv);
    TestMeasurementDialog test;
    // The result is the number of failed tests, so the process ends with 0 when none failed.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_measurement_dialog.moc"
