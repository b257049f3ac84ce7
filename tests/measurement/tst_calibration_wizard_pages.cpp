// The wizard's texts and fields as the user meets them: the distance taken as typed, why the
// check stays disabled, the first page following the choice, the calibration file's state told
// before any step.
#include <QtTest>

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>

#include "measurement/calibration_store.h"
#include "measurement/calibration_wizard.h"
#include "measurement/measurement_canvas.h"

namespace {

// A single flat colour is enough, because the tests depend on positions in the frame and not on
// its content. The 1280 by 720 size leaves room for the points clicked in markSegment.
MeasurementFrame usbFrame() {
    QImage image(1280, 720, QImage::Format_RGB32);
    image.fill(QColor(200, 210, 205));
    return MeasurementFrame::fromCamera(image);
}

// Searches the whole child tree by type and object name. qFatal aborts the run on a miss, so
// callers use the result without a null check.
template <typename T>
T* named(QWidget& parent, const QString& name) {
    T* widget = parent.findChild<T*>(name);
    if (!widget)
        qFatal("no widget %s", qPrintable(name));
    return widget;
}

// Reads only the text, so an empty result means no message is set, whether or not the label is
// visible.
QString problem(QWidget& wizard) {
    return named<QLabel>(wizard, QStringLiteral("problem"))->text();
}

// From the first page to the marking page with a segment of `pixels` image pixels marked.
void markSegment(CalibrationWizard& wizard, double pixels) {
    // The clicks run their handlers synchronously, so the order matters: leave the first page,
    // freeze the frame, then mark on the canvas.
    named<QPushButton>(wizard, QStringLiteral("primary"))->click();
    named<QPushButton>(wizard, QStringLiteral("calibrationFreeze"))->click();
    auto* canvas = named<MeasurementCanvas>(wizard, QStringLiteral("calibrationCanvas"));
    // Points are chosen in image pixels and mapped to widget coordinates for the mouse. With 200
    // they are (100, 100) and (300, 100) in the image; toPoint rounds to whole widget pixels, so
    // the marked length can differ slightly from 200.
    const QTransform t = canvas->imageTransform();
    QTest::mouseClick(canvas, Qt::LeftButton, {}, t.map(QPointF(100, 100)).toPoint());
    QTest::mouseClick(canvas, Qt::LeftButton, {}, t.map(QPointF(100 + pixels, 100)).toPoint());
}

}  // namespace

class TestCalibrationWizardPages : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this before each test function. Replacing the pointer deletes the previous
    // directory, so no test sees a calibration file left by another.
    void init() {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
    }

    void distanceTakenAsTyped() {
        CalibrationStore store(dir->filePath(QStringLiteral("calibration-v1.json")));
        CalibrationWizard wizard(
            store, [] { return usbFrame(); }, 10, nullptr,
            CalibrationWizard::Scope::SingleObjective);
        wizard.show();
        // Waits for a real window, since the canvas geometry and the keyboard focus checked below
        // depend on it.
        QVERIFY(QTest::qWaitForWindowExposed(&wizard));
        markSegment(wizard, 200);
        auto* check = named<QPushButton>(wizard, QStringLiteral("primary"));
        QCOMPARE(check->text(), QStringLiteral("Проверить калибровку"));
        QVERIFY(!check->isEnabled());
        auto* length = named<QDoubleSpinBox>(wizard, QStringLiteral("referenceLength"));
        length->setFocus();
        // Selecting everything makes the typed digits replace the current value instead of being
        // inserted into it.
        length->selectAll();
        QTest::keyClicks(length, QStringLiteral("100"));
        // The focus is still in the field: the digits alone enable the check.
        QVERIFY(length->hasFocus());
        QCOMPARE(length->value(), 100.0);
        QVERIFY(check->isEnabled());
        QVERIFY(problem(wizard).isEmpty());

        // 999 999 µm over 200 pixels is about 5 000 µm a pixel: refused, and said why where the
        // disabled button is.
        length->selectAll();
        QTest::keyClicks(length, QStringLiteral("999999"));
        QVERIFY(!check->isEnabled());
        // Only the leading digit is compared: 999999 / 200 is 4999.995, which rounds to 5000, and
        // the match leaves the digit grouping open.
        QVERIFY2(problem(wizard).startsWith(QStringLiteral("Получается 5")),
                 qPrintable(problem(wizard)));
        QVERIFY(problem(wizard).contains(QStringLiteral("такого масштаба у микроскопа не бывает")));
        // Fixed as it is typed, the reason goes.
        length->selectAll();
        // 50 µm over about 200 pixels gives roughly 0.25 µm a pixel, which is accepted again
        // without marking a new segment.
        QTest::keyClicks(length, QStringLiteral("50"));
        QVERIFY(check->isEnabled());
        QVERIFY(problem(wizard).isEmpty());
    }

    void firstPageFollowsTheChoice() {
        CalibrationStore store(dir->filePath(QStringLiteral("calibration-v1.json")));
        CalibrationWizard wizard(
            store, [] { return usbFrame(); }, 40);
        wizard.show();
        // The pointer is fetched once and read after each choice, so the wizard has to update this
        // same label rather than replace it.
        auto* text = named<QLabel>(wizard, QStringLiteral("scopeExplanation"));
        QVERIFY(text->text().contains(QStringLiteral("Выберите от 3 до 5")));
        named<QRadioButton>(wizard, QStringLiteral("scopeSingle"))->click();
        QVERIFY(!text->text().contains(QStringLiteral("Выберите от 3 до 5")));
        QVERIFY2(text->text().contains(QStringLiteral("только объектив 40×")),
                 qPrintable(text->text()));
        named<QRadioButton>(wizard, QStringLiteral("scopeSet"))->click();
        QVERIFY(text->text().contains(QStringLiteral("Выберите от 3 до 5")));

        // This wizard is never shown or clicked, so its text must come from the constructor
        // arguments alone. Using 10 after 40 shows that the number follows the argument.
        CalibrationWizard single(
            store, [] { return usbFrame(); }, 10, nullptr,
            CalibrationWizard::Scope::SingleObjective);
        QVERIFY(named<QLabel>(single, QStringLiteral("scopeExplanation"))
                    ->text()
                    .contains(QStringLiteral("только объектив 10×")));
    }

    void newerFileToldOnTheFirstPage() {
        const QString path = dir->filePath(QStringLiteral("calibration-v1.json"));
        QFile file(path);
        // The file is written and closed before the store and wizard are built, so its full
        // content is on disk whenever they read it.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"schema": 2, "calibrations": {}})");
        file.close();
        CalibrationStore store(path);
        CalibrationWizard wizard(
            store, [] { return usbFrame(); }, 10);
        wizard.show();
        auto* told = named<QLabel>(wizard, QStringLiteral("fileProblem"));
        // isVisible is true only when the parents are shown too, hence the show() call above.
        QVERIFY(told->isVisible());
        QVERIFY2(told->text().contains(QStringLiteral("записан более новой версией программы")),
                 qPrintable(told->text()));
    }

private:
    std::unique_ptr<QTemporaryDir> dir;
};

QTEST_MAIN(TestCalibrationWizardPages)
#include "tst_calibration_wizard_pages.moc"
