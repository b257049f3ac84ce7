/*
 * Tests the calibration wizard from the outside: synthetic frames go in through a frame source,
 * clicks and keys go in through the widgets, and results are read back from labels, the store and
 * the JSON file on disk. A helper finds widgets by name or caption and walks an objective through
 * its three pages of preparation, live frame and marking, after which the wizard moves to the next
 * objective or to a review page that saves. Saving is asynchronous, so a test must wait for the
 * store and then deliver posted events before it looks at the outcome. The tests share one
 * temporary directory, which is cleaned of the calibration file and draft before each run. The
 * same executable doubles as a helper process that holds the calibration lock, so that a refused
 * save can be provoked from another process.
 */
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGroupBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLockFile>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "measurement/calibration_draft.h"
#include "measurement/calibration_preview.h"
#include "measurement/calibration_store.h"
#include "measurement/calibration_wizard.h"
#include "measurement/measurement_canvas.h"

namespace {

// The plain fill is enough because the tests rely on the frame's size, connection name and demo
// flag, not on its content. Connection and size also form part of the stored key, as in
// "4/usb/1280x720", so a lookup must use a frame that matches in both.
MeasurementFrame usbFrame(int width, int height, bool demo = false) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(200, 210, 205));
    return {image, QStringLiteral("usb"), demo};
}

// Drives the wizard only through its widgets, as a user would.
struct Driver {
    // Held by reference, so the wizard has to outlive the driver.
    CalibrationWizard& wizard;

    // Searches at any depth and finds hidden widgets too, so finding one says nothing about
    // visibility. A missing name aborts the whole run through qFatal, which is why callers use the
    // result without a null check.
    template <typename T>
    T* named(const QString& name) const {
        T* widget = wizard.findChild<T*>(name);
        if (!widget)
            qFatal("no widget %s", qPrintable(name));
        return widget;
    }
    // Matches the exact caption at the moment of the call, so a button whose text changes with the
    // page can be found only under its current text.
    QPushButton* button(const QString& text) const {
        for (QPushButton* b : wizard.findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        qFatal("no button %s", qPrintable(text));
    }
    // One button serves all the pages: its caption and its effect change from "installed" to
    // confirm to save, so what a click does depends on the step the wizard is at.
    QPushButton* next() const { return named<QPushButton>(QStringLiteral("primary")); }
    QPushButton* freeze() const { return named<QPushButton>(QStringLiteral("calibrationFreeze")); }
    MeasurementCanvas* canvas() const {
        return named<MeasurementCanvas>(QStringLiteral("calibrationCanvas"));
    }
    // For labels identified by their accessible name and not by an object name.
    QLabel* labelWithName(const QString& accessible) const {
        for (QLabel* l : wizard.findChildren<QLabel*>())
            if (l->accessibleName() == accessible)
                return l;
        qFatal("no label %s", qPrintable(accessible));
    }
    QString problem() const { return named<QLabel>(QStringLiteral("problem"))->text(); }
    // Limiting the search to direct children leaves out muted labels nested deeper, such as the
    // frame status that incompatibleFrameRefused looks for with a recursive search.
    QString step() const {
        // The step line is the first "muted" label of the dialog's own layout.
        return wizard.findChildren<QLabel*>(QStringLiteral("muted"), Qt::FindDirectChildrenOnly)
            .value(0)
            ->text();
    }
    // Returns the label's rich text with its markup, so comparisons cover the colour of each entry
    // as well as its words.
    QString progress() const {
        return labelWithName(QStringLiteral("Готовность объективов"))->text();
    }

    // Takes image pixels, not widget coordinates, and lets the canvas's own transform do the
    // conversion. A frame must already be on the canvas for the mapping to mean anything.
    void clickImagePoint(QPointF p) const {
        MeasurementCanvas* c = canvas();
        // At this size a 1280 x 720 frame is drawn 1:1, so clicks land on exact image pixels.
        if (c->size() != QSize(1300, 760)) {
            // The fixed size keeps the layout from shrinking the canvas again, and adjustSize
            // makes the dialog grow around it. Later clicks find the size already right and skip
            // this.
            c->setFixedSize(1300, 760);
            wizard.adjustSize();
        }
        // Mouse events take whole pixels, so the mapped point is rounded. At 1:1 scale the
        // distance between two whole image pixels survives this, which lets tests compare lengths
        // exactly.
        const QPoint w = c->imageTransform().map(p).toPoint();
        QTest::mouseClick(c, Qt::LeftButton, Qt::NoModifier, w);
    }
    // Marks a segment from a to b (image pixels) and types its real length.
    void mark(QPointF a, QPointF b, double value, int unit) const {
        // Two clicks make one segment, so an earlier segment has to be cleared first when the
        // objective is marked again.
        clickImagePoint(a);
        clickImagePoint(b);
        // Index 0 is micrometres and index 1 millimetres: 0.5 with index 1 shows up in the review
        // as 500 µm, and 100 with index 0 as 100 µm.
        named<QComboBox>(QStringLiteral("referenceUnits"))->setCurrentIndex(unit);
        named<QDoubleSpinBox>(QStringLiteral("referenceLength"))->setValue(value);
    }
    // From page 0 of the current objective to its marking page: the objective is installed
    // and the live frame frozen.
    void freezeFrame() const {
        // The order matters, since the first click opens the live page on which the freeze button
        // works. A click on a disabled button does nothing, so a refused frame leaves the wizard
        // on the live page.
        next()->click();
        freeze()->click();
    }
    // From page 0 of the current objective to its confirmed calibration.
    void calibrateCurrent(double pixels = 200) const {
        // The length is fixed at 0.5 mm, so the pixel count alone sets the scale: 200 px gives 500
        // / 200 = 2.5 µm per pixel, 100 px gives 5 and 50 px gives 10. The last click also opens
        // the next objective or the review, so calls can be chained.
        freezeFrame();
        mark(QPointF(100, 100), QPointF(100 + pixels, 100), 0.5, 1);
        next()->click();
    }
};

// The save runs beside the event loop; its outcome reaches the wizard by the store's signal.
void finishSave(CalibrationStore& store) {
    // Both steps are needed in this order. Waiting blocks until the store's work is done but does
    // not run the event loop, so the queued signal is still pending and the wizard would look as
    // if it were saving until the posted events are delivered.
    store.waitForSaves();
    QCoreApplication::sendPostedEvents();
}

// A shown wizard over a store at `path`, calibrating the default set from 4× on a steady
// 1280 × 720 USB frame unless told otherwise.
struct Opened {
    // The order of the members is a rule: the wizard uses the store and the driver refers to the
    // wizard, so they are built in this order and destroyed in reverse. The structured bindings in
    // the tests also take store, wizard and d by position.
    CalibrationStore store;
    CalibrationWizard wizard;
    Driver d{wizard};

    // The frame source is a callable that the wizard asks again as it runs, not a single frame.
    explicit Opened(
        const QString& path, FrameSource frames = [] { return usbFrame(1280, 720); },
        int objective = 4)
        : store(path), wizard(store, std::move(frames), objective) {
        // Without showing the dialog, isVisible would be false for every child and the visibility
        // checks would mean nothing.
        wizard.show();
    }
};

}  // namespace

// Each private slot is a test run by Qt Test, apart from init and the slots ending in _data, which
// supply the rows for the test of the same name. The object is shared by all of them, so anything
// a test leaves in the directory, beyond what init removes, is seen by the tests after it.
class TestCalibrationWizard : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("calibration-v1.json")); }

private slots:
    // Qt Test calls this before every test function and again before every data row. Both removals
    // take the calibration path, since the draft's own path is derived from it. A leftover draft
    // or file would change what the next wizard finds.
    void init() {
        QFile::remove(path());
        CalibrationDraft::remove(path());
    }

    void defaultSetAndDuplicates() {
        Opened opened(path());
        auto& [store, wizard, d] = opened;
        auto* count = d.named<QComboBox>(QStringLiteral("objectiveCount"));
        QCOMPARE(count->currentData().toInt(), 3);
        // Slot names count from 1 and the list from 0. All five slots exist with their default
        // values from the start, and the objective count only decides how many are shown.
        for (int i = 1; i <= 5; ++i) {
            auto* slot = d.named<QSpinBox>(QStringLiteral("objectiveSlot%1").arg(i));
            QCOMPARE(slot->value(), QList<int>({4, 10, 40, 60, 100})[i - 1]);
            QCOMPARE(slot->isVisible(), i <= 3);
        }
        QCOMPARE(d.next()->text(), QStringLiteral("Объектив 4× установлен"));
        QVERIFY(d.next()->isEnabled());
        QCOMPARE(d.step(), QStringLiteral("Объектив 4× · 1 из 3 · Подготовка"));

        // The second slot already holds 10, so this makes a duplicate and must block the way
        // forward.
        d.named<QSpinBox>(QStringLiteral("objectiveSlot1"))->setValue(10);
        QVERIFY(!d.next()->isEnabled());
        QCOMPARE(d.problem(),
                 QStringLiteral("Выберите разные увеличения: каждый объектив должен встречаться "
                                "один раз."));
        // Any value not used by another visible slot resolves the clash, and the message has to go
        // away with it.
        d.named<QSpinBox>(QStringLiteral("objectiveSlot1"))->setValue(5);
        QVERIFY(d.next()->isEnabled());
        QVERIFY(d.problem().isEmpty());

        count->setCurrentIndex(2);
        QVERIFY(d.named<QSpinBox>(QStringLiteral("objectiveSlot5"))->isVisible());
    }

    // Follows the first objective through its pages and back, then checks the shortest segment
    // accepted and the handover to the second objective.
    void calibrationFromSegmentAndReadiness() {
        CalibrationStore store(path());
        CalibrationWizard wizard(
            store, [] { return usbFrame(1280, 720); }, 4);
        wizard.resize(920, 740);
        wizard.show();
        Driver d{wizard};
        d.next()->click();
        QCOMPARE(d.step(), QStringLiteral("Объектив 4× · 2 из 3 · Чёткий кадр"));
        QVERIFY(d.freeze()->isEnabled());
        d.freeze()->click();
        QCOMPARE(d.step(), QStringLiteral("Объектив 4× · 3 из 3 · Два деления"));
        // The set is fixed from the first freeze on, even back on page 0 of the first objective.
        auto* selection = d.named<QGroupBox>(QStringLiteral("objectiveSelection"));
        QVERIFY(!selection->isEnabled());
        d.button(QStringLiteral("Назад"))->click();
        d.button(QStringLiteral("Назад"))->click();
        QCOMPARE(d.step(), QStringLiteral("Объектив 4× · 1 из 3 · Подготовка"));
        QVERIFY(selection->isVisible());
        QVERIFY(!selection->isEnabled());
        // Disabling the group stops user input but not setters called from code, so these two
        // lines really change the widgets. The progress line must still list 4, 10 and 40, which
        // shows that the wizard no longer takes its set from them.
        d.named<QComboBox>(QStringLiteral("objectiveCount"))->setCurrentIndex(2);
        d.named<QSpinBox>(QStringLiteral("objectiveSlot1"))->setValue(5);
        QCOMPARE(d.progress(),
                 QStringLiteral("<span style='color:#a51d38'>4× сейчас</span> &nbsp; → &nbsp; "
                                "<span style='color:#64746e'>10× далее</span> &nbsp; → &nbsp; "
                                "<span style='color:#64746e'>40× далее</span>"));
        QVERIFY(!d.named<QSpinBox>(QStringLiteral("objectiveSlot5"))->isVisible());
        // Two clicks lead back to the marking page without another freeze, because the frame
        // frozen earlier is kept.
        d.next()->click();
        d.next()->click();
        QCOMPARE(d.step(), QStringLiteral("Объектив 4× · 3 из 3 · Два деления"));
        QCOMPARE(d.canvas()->image().size(), QSize(1280, 720));

        // These points are 6 px apart, which is refused, while the 10 px segment further down is
        // accepted, so the limit lies between the two.
        d.clickImagePoint(QPointF(100, 100));
        d.clickImagePoint(QPointF(106, 100));
        // A distance is entered so that its absence cannot be the reason the button is disabled.
        d.named<QDoubleSpinBox>(QStringLiteral("referenceLength"))->setValue(10);
        QVERIFY(!d.next()->isEnabled());
        bool tooClose = false;
        // The hint is recognised by its text, so the search goes over all labels in the dialog.
        for (QLabel* l : wizard.findChildren<QLabel*>())
            tooClose |=
                l->text() ==
                QStringLiteral("Точки слишком близко. Выберите более длинный отрезок линейки.");
        QVERIFY(tooClose);
        d.button(QStringLiteral("Отметить заново"))->click();
        d.clickImagePoint(QPointF(100, 100));
        d.clickImagePoint(QPointF(110, 100));
        QCOMPARE(d.canvas()->referencePixels(), 10.0);
        QVERIFY(d.next()->isEnabled());

        d.button(QStringLiteral("Отметить заново"))->click();
        // 200 px for 0.5 mm, a complete and plausible measurement, so the button now names the
        // next objective.
        d.mark(QPointF(100, 100), QPointF(300, 100), 0.5, 1);
        QVERIFY(d.next()->isEnabled());
        QCOMPARE(d.next()->text(), QStringLiteral("Далее: объектив 10×"));
        d.next()->click();

        // Second objective: the first reads ready, the second current, the third next.
        d.next()->click();
        // The tick with "ready" marks a confirmed objective, "now" the current one and "next"
        // those still to come.
        QCOMPARE(d.progress(),
                 QStringLiteral("<span style='color:#237d69'>✓ 4× готово</span> &nbsp; → &nbsp; "
                                "<span style='color:#a51d38'>10× сейчас</span> &nbsp; → &nbsp; "
                                "<span style='color:#64746e'>40× далее</span>"));
        QCOMPARE(d.step(), QStringLiteral("Объектив 10× · 2 из 3 · Чёткий кадр"));
        // The choice of the set belongs to the preparation page of the first objective and is
        // hidden from here on.
        QVERIFY(!d.named<QGroupBox>(QStringLiteral("objectiveSelection"))->isVisible());
    }

    // Once one objective is confirmed, the others must be taken with the same connection and frame
    // size. The source returns a captured variable, so assigning to it acts like a change at the
    // camera.
    void incompatibleFrameRefused() {
        CalibrationStore store(path());
        MeasurementFrame current = usbFrame(1280, 720);
        CalibrationWizard wizard(
            store, [&] { return current; }, 4);
        wizard.show();
        Driver d{wizard};
        d.calibrateCurrent();
        d.next()->click();  // 10x installed: live page
        current = usbFrame(640, 480);
        // QTRY_VERIFY keeps the event loop running while it polls, which lets the preview timer
        // fire. A plain QVERIFY would look at the button before the tick.
        QTRY_VERIFY(!d.freeze()->isEnabled());  // the next 100 ms preview tick
        QVERIFY(d.problem().startsWith(QStringLiteral("Подключение или размер кадра изменились.")));

        // The frame may change between the last preview tick and the click.
        current = usbFrame(1280, 720);
        QTRY_VERIFY(d.freeze()->isEnabled());
        // No events are processed between this assignment and the click, so the button is still
        // enabled from the last tick. The click handler therefore has to check the frame again
        // itself.
        current = usbFrame(640, 480);
        d.freeze()->click();
        QCOMPARE(d.problem(), QStringLiteral("Верните прежнее подключение и размер кадра или "
                                             "начните мастер заново."));

        // A default frame has a null image, which stands for a camera that delivers nothing.
        current = MeasurementFrame();
        QTRY_COMPARE(d.problem(), QStringLiteral("Нет свежего USB-кадра. Проверьте подключение и "
                                                 "просмотр в основном окне."));
        QVERIFY(!d.freeze()->isEnabled());
        const QString noFrame =
            QStringLiteral("Нет свежего кадра. Проверьте подключение и просмотр в основном окне.");
        // The visibility test matters because a label on a hidden page could carry the same text.
        bool status = false;
        for (QLabel* l : wizard.findChildren<QLabel*>(QStringLiteral("muted")))
            status |= l->isVisible() && l->text() == noFrame;
        QVERIFY(status);
        // The preview must drop its last picture, or a stale frame would pass for a live one.
        QVERIFY(wizard.findChild<CalibrationPreview*>()->image.isNull());

        current = usbFrame(1280, 720);
        QTRY_VERIFY(d.freeze()->isEnabled());
        // The same gap between tick and click, this time with no frame at all. The wizard reports
        // it and stays on the live page.
        current = MeasurementFrame();
        d.freeze()->click();
        QCOMPARE(d.problem(), QStringLiteral("Нет свежего кадра. Проверьте подключение и начните "
                                             "просмотр в основном окне."));
        QCOMPARE(d.step(), QStringLiteral("Объектив 10× · 2 из 3 · Чёткий кадр"));
    }

    // Each objective keeps its own frame, segment and distance, and its confirmation lasts only as
    // long as they stay unchanged.
    void backRestoresDraftAndEditsDropCalibration() {
        Opened opened(path());
        auto& [store, wizard, d] = opened;
        d.calibrateCurrent();
        // A length other than the default 200 px shows later that Back restores the second
        // objective's segment and not the first one's.
        d.calibrateCurrent(300);
        // Page 0 of the third objective; Back opens page 2 of the second as it was.
        QCOMPARE(d.step(), QStringLiteral("Объектив 40× · 1 из 3 · Подготовка"));
        d.button(QStringLiteral("Назад"))->click();
        QCOMPARE(d.step(), QStringLiteral("Объектив 10× · 3 из 3 · Два деления"));
        QCOMPARE(d.canvas()->image().size(), QSize(1280, 720));
        QCOMPARE(d.canvas()->marks().size(), 1);
        QCOMPARE(d.canvas()->referencePixels(), 300.0);
        QCOMPARE(d.named<QDoubleSpinBox>(QStringLiteral("referenceLength"))->value(), 0.5);
        QCOMPARE(d.named<QComboBox>(QStringLiteral("referenceUnits"))->currentIndex(), 1);
        // An objective can be confirmed and current at once: it then keeps the tick but is
        // coloured as current.
        QCOMPARE(d.progress(),
                 QStringLiteral("<span style='color:#237d69'>✓ 4× готово</span> &nbsp; → &nbsp; "
                                "<span style='color:#a51d38'>✓ 10× сейчас</span> &nbsp; → &nbsp; "
                                "<span style='color:#64746e'>40× далее</span>"));
        QVERIFY(d.next()->isEnabled());

        // Moving one end of the segment needs the objective confirmed again.
        MeasurementCanvas* c = d.canvas();
        // The segment was marked from x = 100 over 300 px, so its far end is at (400, 100). The
        // press has to land there to pick up that end for the drag.
        const QPoint end = c->imageTransform().map(QPointF(400, 100)).toPoint();
        QTest::mousePress(c, Qt::LeftButton, Qt::NoModifier, end);
        QTest::mouseMove(c, end + QPoint(0, 30));
        QTest::mouseRelease(c, Qt::LeftButton, Qt::NoModifier, end + QPoint(0, 30));
        // The pattern starts with the end of the opening tag, so it matches only when no tick
        // stands before 10×.
        QVERIFY(d.progress().contains(QStringLiteral("'>10× сейчас")));
        QVERIFY(d.next()->isEnabled());  // still a valid segment, just not yet confirmed

        // Retaking the frame empties the objective's segment and distance.
        d.named<QPushButton>(QStringLiteral("calibrationRetake"))->click();
        // Retaking returns to the live page, where the freeze button offers to take a new frame.
        QCOMPARE(d.step(), QStringLiteral("Объектив 10× · 2 из 3 · Чёткий кадр"));
        QCOMPARE(d.freeze()->text(), QStringLiteral("Зафиксировать кадр"));
        QVERIFY(d.canvas()->marks().isEmpty());
        QCOMPARE(d.named<QDoubleSpinBox>(QStringLiteral("referenceLength"))->value(), 0.0);
    }

    // The distance field writes and reads a decimal comma even on an English system.
    void decimalCommaWhateverTheSystemLocale() {
        const QLocale system;
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // QCOMPARE and QVERIFY leave the function on failure, so a destructor puts the locale back
        // on every way out. Otherwise one failed check would change the number format for the
        // tests that follow.
        struct Restore {
            QLocale locale;
            ~Restore() { QLocale::setDefault(locale); }
        } restore{system};

        // Opened after the default locale is switched, so the field is created under the English
        // setting it must not follow.
        Opened opened(path());
        auto& [store, wizard, d] = opened;
        d.freezeFrame();
        auto* length = d.named<QDoubleSpinBox>(QStringLiteral("referenceLength"));
        length->setValue(0.5);
        QCOMPARE(length->text(), QStringLiteral("0,500"));
        // A point typed on an English keyboard layout is read as the comma, not dropped.
        length->setValue(0);
        // Selecting everything first makes the typed keys replace the old text instead of being
        // inserted into it.
        length->selectAll();
        QTest::keyClicks(length, QStringLiteral("1.25"));
        // Return commits the text. Nothing is marked yet, so the key does not carry the wizard to
        // the next page.
        QTest::keyClick(length, Qt::Key_Return);
        QCOMPARE(length->value(), 1.25);
        QCOMPARE(length->text(), QStringLiteral("1,250"));
        length->setValue(0);

        d.clickImagePoint(QPointF(100, 100));
        d.clickImagePoint(QPointF(300, 100));
        d.named<QComboBox>(QStringLiteral("referenceUnits"))->setCurrentIndex(1);
        length->selectAll();
        QTest::keyClicks(length, QStringLiteral("0,5"));
        QCOMPARE(length->value(), 0.5);  // taken as it is typed
        QTest::keyClick(length, Qt::Key_Return);
        // Enter also reaches the default button, which confirms the objective.
        QCOMPARE(d.step(), QStringLiteral("Объектив 10× · 1 из 3 · Подготовка"));
        // Back from the second objective's first page reopens the first objective's marking page,
        // where the committed value must still be shown.
        d.button(QStringLiteral("Назад"))->click();
        QCOMPARE(length->value(), 0.5);
        QCOMPARE(length->text(), QStringLiteral("0,500"));
    }

    // Covers the whole set from the first frame to the file on disk, including a save refused
    // because another process holds the lock and a retry from the same page.
    void reviewAndSave() {
        Opened opened(path());
        auto& [store, wizard, d] = opened;
        d.calibrateCurrent();
        d.calibrateCurrent();
        d.freezeFrame();
        // Index 0 makes this 100 µm over 200 px, or 0.5 µm per pixel, against 2.5 for the first
        // two objectives.
        d.mark(QPointF(100, 100), QPointF(300, 100), 100, 0);
        QCOMPARE(d.next()->text(), QStringLiteral("Проверить весь комплект"));
        d.next()->click();
        QCOMPARE(d.step(), QStringLiteral("Все объективы подготовлены · общее сохранение"));
        QCOMPARE(d.next()->text(), QStringLiteral("Сохранить калибровку всех объективов"));
        // The review label is found by how its text begins. The pointer stays null if no label
        // matches, and the check after the loop catches that.
        QLabel* review = nullptr;
        for (QLabel* l : wizard.findChildren<QLabel*>())
            if (l->text().startsWith(QStringLiteral("<p>USB · 1280 × 720</p>")))
                review = l;
        QVERIFY(review);
        QCOMPARE(review->text(),
                 QStringLiteral("<p>USB · 1280 × 720</p><table>"
                                "<tr><td style='padding:12px 20px 12px 0'><b>4×</b></td>"
                                "<td style='padding:12px 0'>500,000 мкм между точками</td>"
                                "<td style='padding:12px 0 12px 20px'>2,5 мкм на пиксель</td></tr>"
                                "<tr><td style='padding:12px 20px 12px 0'><b>10×</b></td>"
                                "<td style='padding:12px 0'>500,000 мкм между точками</td>"
                                "<td style='padding:12px 0 12px 20px'>2,5 мкм на пиксель</td></tr>"
                                "<tr><td style='padding:12px 20px 12px 0'><b>40×</b></td>"
                                "<td style='padding:12px 0'>100,000 мкм между точками</td>"
                                "<td style='padding:12px 0 12px 20px'>0,5 мкм на пиксель</td></tr>"
                                "</table><p>Проверьте расстояние для каждого объектива. До "
                                "нажатия кнопки ничего не сохранено.</p>"));
        QCOMPARE(d.progress(),
                 QStringLiteral("<span style='color:#237d69'>✓ 4× готово</span> &nbsp; → &nbsp; "
                                "<span style='color:#237d69'>✓ 10× готово</span> &nbsp; → &nbsp; "
                                "<span style='color:#237d69'>✓ 40× готово</span>"));
        // 4× and 10× came out alike: a warning, but the save stays possible.
        QCOMPARE(d.problem(), QStringLiteral("Масштаб не уменьшается с ростом увеличения: 4× — "
                                             "2,5 мкм на пиксель, 10× — 2,5 мкм на пиксель. "
                                             "Проверьте, не перепутаны ли мкм и мм."));

        // A save refused by the store keeps the dialog open on the review page.
        QProcess holder;
        // Starts this same executable in its helper mode, so the lock belongs to another process
        // as it would with a second running program.
        holder.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--hold-lock"), path() + QStringLiteral(".lock")});
        // The helper writes a line only once it has the lock. Saving before that output arrives
        // could win the lock and make the test pass or fail by chance.
        QVERIFY(holder.waitForReadyRead(5000));
        d.next()->click();
        // Waiting for the lock, the page offers nothing to click twice or to leave by.
        QVERIFY(wizard.isSaving());
        QVERIFY(!d.next()->isEnabled());
        QVERIFY(!d.button(QStringLiteral("Назад"))->isEnabled());
        QVERIFY(!d.button(QStringLiteral("Отмена"))->isEnabled());
        // While a save is running a rejection has to be ignored, since the outcome is still to be
        // delivered to this dialog.
        wizard.reject();
        QVERIFY(wizard.isVisible());
        finishSave(store);
        QVERIFY(!wizard.isSaving());
        QCOMPARE(d.problem(), QStringLiteral("Калибровка открыта в другом экземпляре программы. "
                                             "Повторите сохранение."));
        QVERIFY(!QFile::exists(path()));
        // Zero is also the value of QDialog::Rejected, so the result alone does not prove that the
        // dialog stayed open. The visibility check that follows does.
        QCOMPARE(wizard.result(), 0);
        QVERIFY(wizard.isVisible());
        QCOMPARE(d.step(), QStringLiteral("Все объективы подготовлены · общее сохранение"));
        QVERIFY(d.next()->isEnabled());
        // Closing the pipe ends the helper's read loop, and its exit releases the lock. Waiting
        // for the process to finish makes sure the retry does not meet the lock again.
        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(5000));

        d.next()->click();
        finishSave(store);
        QCOMPARE(wizard.result(), int(QDialog::Accepted));
        // The wizard reports the objective calibrated last as the one to go on with.
        QCOMPARE(wizard.objective(), 40);
        const MeasurementFrame frame = usbFrame(1280, 720);
        for (int objective : {4, 10, 40}) {
            // The lookup needs an equal connection and size, not the very frame used for the
            // calibration.
            const std::optional<Calibration> c = store.find(objective, frame);
            QVERIFY(c);
        }
        QCOMPARE(store.find(4, frame)->micronsPerPixel, 2.5);
        QCOMPARE(store.find(40, frame)->micronsPerPixel, 0.5);
        QCOMPARE(store.objectives(), QList<int>({4, 10, 40}));
    }

    // A demo frame goes through every page like a real one, and only the final save is blocked.
    void demoSetIsNeverSaved() {
        Opened opened(path(), [] { return usbFrame(1280, 720, true); });
        auto& [store, wizard, d] = opened;
        d.calibrateCurrent();
        d.calibrateCurrent();
        d.calibrateCurrent();
        QCOMPARE(d.step(), QStringLiteral("Все объективы подготовлены · общее сохранение"));
        QVERIFY(!d.next()->isEnabled());
        QCOMPARE(d.problem(), QStringLiteral("Демонстрация на виртуальной линейке. Сохранение "
                                             "рабочей калибровки отключено."));
        // The button is disabled, so the click must have no effect, and the missing file confirms
        // it.
        d.next()->click();
        QVERIFY(!QFile::exists(path()));
    }

    // Escape, "Отмена" and the close button: at once with nothing confirmed, after a question
    // otherwise, and the answer decides.
    void cancelAsksBeforeDroppingConfirmedWork_data() {
        QTest::addColumn<int>("way");
        QTest::newRow("Escape") << 0;
        QTest::newRow("Отмена") << 1;
        QTest::newRow("close button") << 2;
    }
    void cancelAsksBeforeDroppingConfirmedWork() {
        QFETCH(int, way);
        CalibrationStore store(path());
        CalibrationWizard wizard(
            store, [] { return usbFrame(1280, 720); }, 4);
        QStringList asked;
        QMessageBox::StandardButton answer = QMessageBox::No;
        // Replacing the callback keeps a modal box from blocking the test. It records each
        // question and returns whatever answer holds at that moment, so the test can switch from
        // No to Yes later.
        wizard.askQuestion = [&](QWidget* parent, const QString& title, const QString& text) {
            // A wrong parent adds a prefix to the recorded text, so the exact comparison further
            // down also checks the parent.
            asked << (parent == &wizard ? QString() : QStringLiteral("(other parent) ")) + title +
                         ": " + text;
            return answer;
        };
        Driver d{wizard};
        // The three ways enter the dialog differently, as a key event, a button click and a window
        // close, yet must lead to the same decision.
        const auto cancel = [&] {
            if (way == 0)
                QTest::keyClick(&wizard, Qt::Key_Escape);
            else if (way == 1)
                d.button(QStringLiteral("Отмена"))->click();
            else
                wizard.close();
        };
        wizard.show();
        d.freezeFrame();
        d.mark(QPointF(100, 100), QPointF(300, 100), 0.5, 1);  // marked, not yet confirmed
        cancel();
        QVERIFY(asked.isEmpty());
        QVERIFY(!wizard.isVisible());
        QCOMPARE(wizard.result(), int(QDialog::Rejected));

        // The same dialog is shown again and still has its page, frame and segment, so a single
        // click is enough to confirm the objective.
        wizard.show();
        d.next()->click();  // 4x confirmed
        cancel();
        QCOMPARE(asked, QStringList{QStringLiteral("Калибровка: Отменить калибровку? Отмеченные "
                                                   "объективы не сохранятся.")});
        QVERIFY(wizard.isVisible());
        QCOMPARE(d.step(), QStringLiteral("Объектив 10× · 1 из 3 · Подготовка"));
        QVERIFY(d.progress().contains(QStringLiteral("✓ 4× готово")));

        answer = QMessageBox::Yes;
        cancel();
        // The second attempt must ask again, as the earlier No is not remembered.
        QCOMPARE(asked.size(), 2);
        QVERIFY(!wizard.isVisible());
        QCOMPARE(wizard.result(), int(QDialog::Rejected));
        QVERIFY(!QFile::exists(path()));
    }

    // Ended from outside with 4x confirmed (and 10x only marked): no question, nothing in the
    // calibration file, a draft the next opening offers; taken up it leads on to 10x, declined
    // or saved it is gone.
    void signalKeepsConfirmedWorkAsDraft_data() {
        QTest::addColumn<bool>("resume");
        QTest::newRow("resumed and saved") << true;
        QTest::newRow("declined") << false;
    }
    void signalKeepsConfirmedWorkAsDraft() {
        QFETCH(bool, resume);
        QStringList asked;
        // Makes a callback with a fixed answer. The answer is captured by value because the
        // parameter is gone once recorder returns, while the list is captured by reference so that
        // all callbacks write to the same one.
        const auto recorder = [&](QMessageBox::StandardButton answer) {
            return [&asked, answer](QWidget*, const QString& title, const QString& text) {
                asked << title + ": " + text;
                return answer;
            };
        };
        {
            // The inner scope destroys the first store and wizard, so whatever the second opening
            // knows must have come from disk.
            Opened opened(path());
            auto& [store, wizard, d] = opened;
            wizard.askQuestion = recorder(QMessageBox::Yes);
            d.calibrateCurrent(200);
            d.freezeFrame();
            d.mark(QPointF(100, 100), QPointF(300, 100), 0.5, 1);
            wizard.closeForSignal();
            QVERIFY(asked.isEmpty());
            QVERIFY(!wizard.isVisible());
            QCOMPARE(wizard.result(), int(QDialog::Rejected));
        }
        QVERIFY(!QFile::exists(path()));
        // load takes the path of the calibration file, while pathFor returns the draft's own path,
        // which the checks further down use.
        const std::optional<CalibrationDraft> draft = CalibrationDraft::load(path());
        QVERIFY(draft);
        QCOMPARE(draft->objectives, (QList<int>{4, 10, 40}));
        // The second objective was marked but never confirmed, so the draft leaves it out.
        QCOMPARE(draft->confirmed.size(), 1);
        QCOMPARE(draft->confirmed[0].objective, 4);
        QCOMPARE(draft->confirmed[0].micronsPerPixel, 2.5);

        Opened opened(path());
        auto& [store, wizard, d] = opened;
        wizard.askResume = recorder(resume ? QMessageBox::Yes : QMessageBox::No);
        // offerDraft returns true when the draft is taken up, which is the same as the row's
        // answer.
        QCOMPARE(wizard.offerDraft(), resume);
        QCOMPARE(asked, QStringList{QStringLiteral("Калибровка: Продолжить незавершённую "
                                                   "калибровку?")});
        QVERIFY(!wizard.offerDraft());  // once per opening
        // Declining deletes the draft at once and leaves the wizard with nothing confirmed.
        if (!resume) {
            QVERIFY(!QFile::exists(CalibrationDraft::pathFor(path())));
            QVERIFY(!d.progress().contains(QStringLiteral("✓")));
            return;
        }
        QCOMPARE(d.step(), QStringLiteral("Объектив 10× · 1 из 3 · Подготовка"));
        QVERIFY(d.progress().contains(QStringLiteral("✓ 4× готово")));
        // 500 µm over 100 px gives 5 µm per pixel, and over 50 px gives 10. The scale grows with
        // magnification here, but that raises only a warning and the save goes through.
        d.calibrateCurrent(100);
        d.calibrateCurrent(50);
        d.next()->click();
        finishSave(store);
        QCOMPARE(wizard.result(), int(QDialog::Accepted));
        QVERIFY(!QFile::exists(CalibrationDraft::pathFor(path())));
        const MeasurementFrame frame = usbFrame(1280, 720);
        QCOMPARE(store.find(4, frame)->micronsPerPixel, 2.5);
        QCOMPARE(store.find(10, frame)->micronsPerPixel, 5.0);
        QCOMPARE(store.find(40, frame)->micronsPerPixel, 10.0);
    }

    // The objective in use alone: the rest of the stored set stays as it is.
    void singleObjectiveKeepsTheRestOfTheSet() {
        CalibrationStore store(path());
        const MeasurementFrame frame = usbFrame(1280, 720);
        // Builds a calibration over 200 px, so the scale is the given length divided by 200: 400,
        // 100 and 40 µm become 2, 0.5 and 0.2 µm per pixel.
        const auto made = [&](int objective, double microns) {
            return *CalibrationStore::fromReference(objective, frame, QPointF(0, 0),
                                                    QPointF(200, 0), microns);
        };
        QVERIFY(store.saveSet({made(4, 400), made(10, 100), made(40, 40)}));
        // Keeps the file's content from before the wizard runs, so that the parts which must not
        // change can be compared afterwards.
        QJsonObject before = QJsonDocument::fromJson([&] {
                                 QFile f(path());
                                 f.open(QIODevice::ReadOnly);
                                 return f.readAll();
                             }())
                                 .object();

        CalibrationWizard wizard(
            store, [&] { return frame; }, 10);
        QCOMPARE(wizard.scope(), CalibrationWizard::Scope::Set);
        wizard.show();
        Driver d{wizard};
        auto* single = d.named<QRadioButton>(QStringLiteral("scopeSingle"));
        QCOMPARE(single->text(),
                 QStringLiteral("Только объектив 10× — калибровки остальных объективов останутся "
                                "как были"));
        single->click();
        QCOMPARE(wizard.scope(), CalibrationWizard::Scope::SingleObjective);
        QVERIFY(!d.named<QGroupBox>(QStringLiteral("objectiveSelection"))->isVisible());
        QCOMPARE(d.progress(), QStringLiteral("<span style='color:#a51d38'>10× сейчас</span>"));
        QCOMPARE(d.next()->text(), QStringLiteral("Объектив 10× установлен"));

        // 0,5 mm over 200 px is 2.5 µm per pixel: coarser than the stored 4x. Warned.
        d.freezeFrame();
        // The scope is locked by the first freeze, just as the set is.
        QVERIFY(!d.named<QGroupBox>(QStringLiteral("scopeSelection"))->isEnabled());
        d.mark(QPointF(100, 100), QPointF(300, 100), 0.5, 1);
        QCOMPARE(d.next()->text(), QStringLiteral("Проверить калибровку"));
        d.next()->click();
        QCOMPARE(d.step(), QStringLiteral("Объектив 10× подготовлен · сохранение"));
        QCOMPARE(d.next()->text(), QStringLiteral("Сохранить калибровку объектива 10×"));
        QCOMPARE(d.problem(), QStringLiteral("Масштаб не уменьшается с ростом увеличения: 4× — 2 "
                                             "мкм на пиксель, 10× — 2,5 мкм на пиксель. "
                                             "Проверьте, не перепутаны ли мкм и мм."));
        // In micrometres it fits between 4x and 40x.
        d.button(QStringLiteral("Назад"))->click();
        // Editing the unit or distance withdraws the confirmation, so the next click confirms
        // again and the one after it saves. 150 µm over 200 px is 0.75 µm per pixel, which lies
        // between 2 for 4× and 0.2 for 40×, so the warning goes away.
        d.named<QComboBox>(QStringLiteral("referenceUnits"))->setCurrentIndex(0);
        d.named<QDoubleSpinBox>(QStringLiteral("referenceLength"))->setValue(150);
        d.next()->click();
        QCOMPARE(d.problem(), QString());
        d.next()->click();
        finishSave(store);
        QCOMPARE(wizard.result(), int(QDialog::Accepted));
        QCOMPARE(wizard.objective(), 10);
        // The notice is for a save that had to move an unreadable file aside, and it stays empty
        // here.
        QCOMPARE(wizard.saveNotice(), QString());

        QFile file(path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject after = QJsonDocument::fromJson(file.readAll()).object();
        QCOMPARE(after.value("objectives"), before.value("objectives"));
        const QJsonObject was = before.value("calibrations").toObject();
        const QJsonObject is = after.value("calibrations").toObject();
        // Equal key lists show that the 10× entry was replaced under its own key and that nothing
        // was added or lost.
        QCOMPARE(is.keys(), was.keys());
        QCOMPARE(is.value("4/usb/1280x720"), was.value("4/usb/1280x720"));
        QCOMPARE(is.value("40/usb/1280x720"), was.value("40/usb/1280x720"));
        QCOMPARE(store.find(10, frame)->micronsPerPixel, 0.75);
    }

    // 60× is not in the default set, which shows that a single objective does not depend on the
    // set.
    void singleObjectiveFromTheCaller() {
        CalibrationStore store(path());
        CalibrationWizard wizard(
            store, [] { return usbFrame(1280, 720); }, 60, nullptr,
            CalibrationWizard::Scope::SingleObjective);
        wizard.show();
        Driver d{wizard};
        QVERIFY(d.named<QRadioButton>(QStringLiteral("scopeSingle"))->isChecked());
        QCOMPARE(d.step(), QStringLiteral("Объектив 60× · 1 из 3 · Подготовка"));
        // With one objective there is no next one, so confirming it leads straight to the review
        // and the following click saves.
        d.calibrateCurrent();
        d.next()->click();
        finishSave(store);
        QCOMPARE(wizard.result(), int(QDialog::Accepted));
        QCOMPARE(store.objectives(), QList<int>({4, 10, 40}));  // no set was saved
        QVERIFY(store.find(60, usbFrame(1280, 720)));

        // Without a magnification to keep, only the whole set can be calibrated.
        CalibrationWizard unknown(
            store, [] { return usbFrame(1280, 720); }, 0, nullptr,
            CalibrationWizard::Scope::SingleObjective);
        QCOMPARE(unknown.scope(), CalibrationWizard::Scope::Set);
        // Looked up on the second wizard directly, because the driver is bound to the first.
        QVERIFY(!unknown.findChild<QRadioButton*>(QStringLiteral("scopeSingle"))->isEnabled());
    }

    // What the user types is taken as a number, or refused where the user sees it.
    void distanceField_data() {
        // The columns hold the keys typed, the value expected after Return and the message
        // expected while typing, which is empty when every key is accepted.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("refusal");
        const QString digits = QStringLiteral("Введите расстояние цифрами, например 0,5 или 1000.");
        QTest::newRow("exponent") << "1e3" << 1000.0 << "";
        QTest::newRow("exponent with fraction") << "2.5e-1" << 0.25 << "";
        // The seventh digit is refused and the six before it stay, so the value is 123456 and not
        // a rounded or emptied field.
        QTest::newRow("seventh digit") << "1234567" << 123456.0 << "Не больше 6 цифр до запятой.";
        QTest::newRow("six digits") << "999999,999" << 999999.999 << "";
        QTest::newRow("fourth decimal")
            << "12,3456" << 12.345 << "Не больше 3 знаков после запятой.";
        // The refused letter leaves the digit before it in place.
        QTest::newRow("letter") << "1x" << 1.0 << digits;
        // The "1" typed before the refused key is taken as it was typed.
        QTest::newRow("exponent too large") << "1e7" << 1.0 << "Не больше 6 цифр до запятой.";
    }
    void distanceField() {
        QFETCH(QString, typed);
        QFETCH(double, value);
        QFETCH(QString, refusal);
        Opened opened(path());
        auto& [store, wizard, d] = opened;
        d.freezeFrame();
        auto* length = d.named<QDoubleSpinBox>(QStringLiteral("referenceLength"));
        length->setFocus();
        length->selectAll();
        QTest::keyClicks(length, typed);
        // Checked before Return, because the refusal has to appear at the key that caused it and
        // not at the commit.
        QCOMPARE(d.problem(), refusal);
        QTest::keyClick(length, Qt::Key_Return);  // no mark yet, so Next stays where it is
        QCOMPARE(length->value(), value);
        // The rest concerns the clearing of a message, so rows without a refusal end here.
        if (refusal.isEmpty())
            return;
        // The next key that is taken clears the refusal.
        length->setFocus();
        length->selectAll();
        QTest::keyClick(length, Qt::Key_5);
        QCOMPARE(d.problem(), QString());
    }

    // A scale no microscope has is refused when made, and the hint says why.
    void impossibleScaleRefused() {
        Opened opened(path());
        auto& [store, wizard, d] = opened;
        d.freezeFrame();
        // 0.1 µm over 200 px comes to 0.0005 µm per pixel, below what is accepted. The points are
        // far enough apart, so the scale is the only reason for the refusal.
        d.mark(QPointF(100, 100), QPointF(300, 100), 0.1, 0);  // 0.0005 µm per pixel
        QVERIFY(!d.next()->isEnabled());
        bool hint = false;
        for (QLabel* l : wizard.findChildren<QLabel*>())
            hint |= l->text().startsWith(
                QStringLiteral("Получается 0,0005 мкм на пиксель — такого масштаба у микроскопа "
                               "не бывает"));
        QVERIFY(hint);
        // Doubling the distance gives 0.2 / 200 = 0.001 µm per pixel, which is accepted.
        d.named<QDoubleSpinBox>(QStringLiteral("referenceLength"))->setValue(0.2);  // 0.001
        QVERIFY(d.next()->isEnabled());
        d.named<QComboBox>(QStringLiteral("referenceUnits"))->setCurrentIndex(1);
        // In millimetres this is 250000 µm over 200 px, or 1250 µm per pixel, so the range is
        // limited at the upper end too.
        d.named<QDoubleSpinBox>(QStringLiteral("referenceLength"))->setValue(250);  // 1250
        QVERIFY(!d.next()->isEnabled());
    }

    // An unreadable file is reported on the first page and moved aside by the save.
    void unreadableFileReportedAndMovedAside() {
        {
            // The block closes the file and flushes it before the store opens the same path.
            QFile broken(path());
            QVERIFY(broken.open(QIODevice::WriteOnly));
            // The JSON breaks off after an opening brace, so it cannot be parsed.
            broken.write("{\"schema\": 1, \"calibrations\": {");
        }
        Opened opened(path());
        auto& [store, wizard, d] = opened;
        QStringList told;
        // Stands in for the message box, which would otherwise block the test when the save
        // reports the moved file.
        wizard.tell = [&](QWidget*, const QString& title, const QString& text) {
            told << title + ": " + text;
        };
        auto* problem = d.named<QLabel>(QStringLiteral("fileProblem"));
        QVERIFY(problem->isVisible());
        QCOMPARE(problem->text(), store.fileProblem());
        QVERIFY(problem->text().contains(path()));
        d.calibrateCurrent();
        // The lengths of 200, 250 and 400 px give 2.5, 2 and 1.25 µm per pixel. The scale falls as
        // magnification rises, so no scale warning gets in the way.
        d.calibrateCurrent(250);
        d.calibrateCurrent(400);
        d.next()->click();
        finishSave(store);
        QCOMPARE(wizard.result(), int(QDialog::Accepted));
        QCOMPARE(told.size(), 1);
        // Part of the copy's name varies, so it is found by pattern. Exactly one copy must exist,
        // and the message must give its full path.
        const QStringList copies =
            QDir(dir.path()).entryList({QStringLiteral("calibration-v1.broken-*.json")});
        QCOMPARE(copies.size(), 1);
        QVERIFY2(told[0].contains(dir.filePath(copies[0])), qPrintable(told[0]));
        QVERIFY(told[0].endsWith(wizard.saveNotice()));
        QCOMPARE(store.fileProblem(), QString());
        // init removes only the calibration file and the draft, so the copy would otherwise stay
        // in the shared directory.
        QFile::remove(dir.filePath(copies[0]));
    }

    // The picture keeps its proportions inside an 8 px margin and is centred: 656 × 376 leaves 640
    // × 360, which holds a 1280 × 720 image at half size.
    void previewGeometry() {
        CalibrationPreview preview;
        preview.resize(656, 376);
        preview.image = QImage(1280, 720, QImage::Format_RGB32);
        QCOMPARE(preview.targetRect(), QRect(8, 8, 640, 360));
        // A small image is enlarged as well: 320 × 240 doubles to 640 × 480.
        preview.resize(656, 496);
        preview.image = QImage(320, 240, QImage::Format_RGB32);
        QCOMPARE(preview.targetRect(), QRect(8, 8, 640, 480));
        // Height now limits the scale, so the 60 px of spare width are split into 30 on each side.
        preview.resize(700, 496);
        QCOMPARE(preview.targetRect(), QRect(30, 8, 640, 480));

        preview.image.fill(Qt::black);
        // grab renders the widget without it being shown. The point at x = 350 lies inside the
        // picture and the one at x = 15 in the strip to its left, which must have the background
        // colour.
        QImage shot = preview.grab().toImage();
        QCOMPARE(shot.pixelColor(350, 248), QColor(Qt::black));
        QCOMPARE(shot.pixelColor(15, 248), QColor("#e5eeea"));
        // With no image, a point that was inside the picture shows the background instead.
        preview.image = QImage();
        shot = preview.grab().toImage();
        QCOMPARE(shot.pixelColor(350, 30), QColor("#e5eeea"));
        // The waiting text is drawn in its own colour somewhere near the middle.
        bool text = false;
        // Looks for one pixel that differs from the background in the rows 200 to 299, leaving out
        // 12 px at the sides so that a border does not count as text. Testing for exact glyphs
        // would depend on the installed font.
        for (int x = 0; x < shot.width() && !text; ++x)
            for (int y = 200; y < 300 && !text; ++y)
                text = shot.pixelColor(x, y) != QColor("#e5eeea") && y > 12 && x > 12 &&
                       x < shot.width() - 12;
        QVERIFY(text);
    }
};

// Runs either as the lock holder or as the test program. The helper mode is checked first, since
// Qt Test would otherwise try to interpret its arguments.
int main(int argc, char** argv) {
    // Helper mode: hold the calibration lock until the parent closes our input.
    if (argc == 3 && QByteArray(argv[1]) == "--hold-lock") {
        QCoreApplication app(argc, argv);
        QLockFile lock(QString::fromLocal8Bit(argv[2]));
        // A timeout of 0 means a single attempt. On failure the helper exits without output, so
        // the parent's wait for its first line fails instead of going on without a held lock.
        if (!lock.tryLock(0))
            return 1;
        fputs("locked\n", stdout);
        // Output to a pipe is buffered, so without the flush the line would stay here while the
        // helper blocks on input, and the parent would time out.
        fflush(stdout);
        char buffer[16];
        // The read blocks until input arrives or the pipe is closed. Any data is discarded, and
        // only end of input ends the loop. Returning then destroys the lock object, which releases
        // the lock.
        while (fread(buffer, 1, sizeof buffer, stdin) > 0) {
        }
        return 0;
    }
    // The application object has to exist before the tests create any widget.
    QApplication app(argc, argv);
    TestCalibrationWizard test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_calibration_wizard.moc"
