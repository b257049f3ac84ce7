#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGroupBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLockFile>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "measurement/calibration_preview.h"
#include "measurement/calibration_store.h"
#include "measurement/calibration_wizard.h"
#include "measurement/measurement_canvas.h"

namespace {

MeasurementFrame usbFrame(int width, int height, bool demo = false) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(200, 210, 205));
    return {image, QStringLiteral("usb"), demo};
}

// Drives the wizard only through its widgets, as a user would.
struct Driver {
    CalibrationWizard& wizard;

    template <typename T>
    T* named(const QString& name) const {
        T* widget = wizard.findChild<T*>(name);
        if (!widget)
            qFatal("no widget %s", qPrintable(name));
        return widget;
    }
    QPushButton* button(const QString& text) const {
        for (QPushButton* b : wizard.findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        qFatal("no button %s", qPrintable(text));
    }
    QPushButton* next() const { return named<QPushButton>(QStringLiteral("primary")); }
    QPushButton* freeze() const { return named<QPushButton>(QStringLiteral("calibrationFreeze")); }
    MeasurementCanvas* canvas() const {
        return named<MeasurementCanvas>(QStringLiteral("calibrationCanvas"));
    }
    QLabel* labelWithName(const QString& accessible) const {
        for (QLabel* l : wizard.findChildren<QLabel*>())
            if (l->accessibleName() == accessible)
                return l;
        qFatal("no label %s", qPrintable(accessible));
    }
    QString problem() const { return named<QLabel>(QStringLiteral("problem"))->text(); }
    QString step() const {
        // The step line is the first "muted" label of the dialog's own layout.
        return wizard.findChildren<QLabel*>(QStringLiteral("muted"), Qt::FindDirectChildrenOnly)
            .value(0)
            ->text();
    }
    QString progress() const {
        return labelWithName(QStringLiteral("Готовность объективов"))->text();
    }

    void clickImagePoint(QPointF p) const {
        MeasurementCanvas* c = canvas();
        // At this size a 1280 x 720 frame is drawn 1:1, so clicks land on exact image pixels.
        if (c->size() != QSize(1300, 760)) {
            c->setFixedSize(1300, 760);
            wizard.adjustSize();
        }
        const QPoint w = c->imageTransform().map(p).toPoint();
        QTest::mouseClick(c, Qt::LeftButton, Qt::NoModifier, w);
    }
    // Marks a segment from a to b (image pixels) and types its real length.
    void mark(QPointF a, QPointF b, double value, int unit) const {
        clickImagePoint(a);
        clickImagePoint(b);
        named<QComboBox>(QStringLiteral("referenceUnits"))->setCurrentIndex(unit);
        named<QDoubleSpinBox>(QStringLiteral("referenceLength"))->setValue(value);
    }
    // From page 0 of the current objective to its confirmed calibration.
    void calibrateCurrent(double pixels = 200) const {
        next()->click();  // objective installed
        freeze()->click();
        mark(QPointF(100, 100), QPointF(100 + pixels, 100), 0.5, 1);
        next()->click();
    }
};

}  // namespace

class TestCalibrationWizard : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("calibration-v1.json")); }

private slots:
    void init() { QFile::remove(path()); }

    void defaultSetAndDuplicates() {
        CalibrationStore store(path());
        CalibrationWizard wizard(
            store, [] { return usbFrame(1280, 720); }, 4);
        wizard.show();
        Driver d{wizard};
        auto* count = d.named<QComboBox>(QStringLiteral("objectiveCount"));
        QCOMPARE(count->currentData().toInt(), 3);
        for (int i = 1; i <= 5; ++i) {
            auto* slot = d.named<QSpinBox>(QStringLiteral("objectiveSlot%1").arg(i));
            QCOMPARE(slot->value(), QList<int>({4, 10, 40, 60, 100})[i - 1]);
            QCOMPARE(slot->isVisible(), i <= 3);
        }
        QCOMPARE(d.next()->text(), QStringLiteral("Объектив 4× установлен"));
        QVERIFY(d.next()->isEnabled());
        QCOMPARE(d.step(), QStringLiteral("Объектив 4× · 1 из 3 · Подготовка"));

        d.named<QSpinBox>(QStringLiteral("objectiveSlot1"))->setValue(10);
        QVERIFY(!d.next()->isEnabled());
        QCOMPARE(d.problem(),
                 QStringLiteral("Выберите разные увеличения: каждый объектив должен встречаться "
                                "один раз."));
        d.named<QSpinBox>(QStringLiteral("objectiveSlot1"))->setValue(5);
        QVERIFY(d.next()->isEnabled());
        QVERIFY(d.problem().isEmpty());

        count->setCurrentIndex(2);
        QVERIFY(d.named<QSpinBox>(QStringLiteral("objectiveSlot5"))->isVisible());
    }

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
        d.named<QComboBox>(QStringLiteral("objectiveCount"))->setCurrentIndex(2);
        d.named<QSpinBox>(QStringLiteral("objectiveSlot1"))->setValue(5);
        QCOMPARE(d.progress(),
                 QStringLiteral("<span style='color:#a51d38'>4× сейчас</span> &nbsp; → &nbsp; "
                                "<span style='color:#7b8d86'>10× далее</span> &nbsp; → &nbsp; "
                                "<span style='color:#7b8d86'>40× далее</span>"));
        QVERIFY(!d.named<QSpinBox>(QStringLiteral("objectiveSlot5"))->isVisible());
        d.next()->click();
        d.next()->click();
        QCOMPARE(d.step(), QStringLiteral("Объектив 4× · 3 из 3 · Два деления"));
        QCOMPARE(d.canvas()->image().size(), QSize(1280, 720));

        d.clickImagePoint(QPointF(100, 100));
        d.clickImagePoint(QPointF(106, 100));
        d.named<QDoubleSpinBox>(QStringLiteral("referenceLength"))->setValue(10);
        QVERIFY(!d.next()->isEnabled());
        bool tooClose = false;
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
        d.mark(QPointF(100, 100), QPointF(300, 100), 0.5, 1);
        QVERIFY(d.next()->isEnabled());
        QCOMPARE(d.next()->text(), QStringLiteral("Далее: объектив 10×"));
        d.next()->click();

        // Second objective: the first reads ready, the second current, the third next.
        d.next()->click();
        QCOMPARE(d.progress(),
                 QStringLiteral("<span style='color:#25836e'>✓ 4× готово</span> &nbsp; → &nbsp; "
                                "<span style='color:#a51d38'>10× сейчас</span> &nbsp; → &nbsp; "
                                "<span style='color:#7b8d86'>40× далее</span>"));
        QCOMPARE(d.step(), QStringLiteral("Объектив 10× · 2 из 3 · Чёткий кадр"));
        QVERIFY(!d.named<QGroupBox>(QStringLiteral("objectiveSelection"))->isVisible());
    }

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
        QTRY_VERIFY(!d.freeze()->isEnabled());  // the next 100 ms preview tick
        QVERIFY(d.problem().startsWith(QStringLiteral("Подключение или размер кадра изменились.")));

        // The frame may change between the last preview tick and the click.
        current = usbFrame(1280, 720);
        QTRY_VERIFY(d.freeze()->isEnabled());
        current = usbFrame(640, 480);
        d.freeze()->click();
        QCOMPARE(d.problem(), QStringLiteral("Верните прежнее подключение и размер кадра или "
                                             "начните мастер заново."));

        current = MeasurementFrame();
        QTRY_COMPARE(d.problem(), QStringLiteral("Нет свежего USB-кадра. Проверьте подключение и "
                                                 "просмотр в основном окне."));
        QVERIFY(!d.freeze()->isEnabled());
        const QString noFrame =
            QStringLiteral("Нет свежего кадра. Проверьте подключение и просмотр в основном окне.");
        bool status = false;
        for (QLabel* l : wizard.findChildren<QLabel*>(QStringLiteral("muted")))
            status |= l->isVisible() && l->text() == noFrame;
        QVERIFY(status);
        QVERIFY(wizard.findChild<CalibrationPreview*>()->image.isNull());

        current = usbFrame(1280, 720);
        QTRY_VERIFY(d.freeze()->isEnabled());
        current = MeasurementFrame();
        d.freeze()->click();
        QCOMPARE(d.problem(), QStringLiteral("Нет свежего кадра. Проверьте подключение и начните "
                                             "просмотр в основном окне."));
        QCOMPARE(d.step(), QStringLiteral("Объектив 10× · 2 из 3 · Чёткий кадр"));
    }

    void backRestoresDraftAndEditsDropCalibration() {
        CalibrationStore store(path());
        CalibrationWizard wizard(
            store, [] { return usbFrame(1280, 720); }, 4);
        wizard.show();
        Driver d{wizard};
        d.calibrateCurrent();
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
        QCOMPARE(d.progress(),
                 QStringLiteral("<span style='color:#25836e'>✓ 4× готово</span> &nbsp; → &nbsp; "
                                "<span style='color:#a51d38'>✓ 10× сейчас</span> &nbsp; → &nbsp; "
                                "<span style='color:#7b8d86'>40× далее</span>"));
        QVERIFY(d.next()->isEnabled());

        // Moving one end of the segment needs the objective confirmed again.
        MeasurementCanvas* c = d.canvas();
        const QPoint end = c->imageTransform().map(QPointF(400, 100)).toPoint();
        QTest::mousePress(c, Qt::LeftButton, Qt::NoModifier, end);
        QTest::mouseMove(c, end + QPoint(0, 30));
        QTest::mouseRelease(c, Qt::LeftButton, Qt::NoModifier, end + QPoint(0, 30));
        QVERIFY(d.progress().contains(QStringLiteral("'>10× сейчас")));
        QVERIFY(d.next()->isEnabled());  // still a valid segment, just not yet confirmed

        // Retaking the frame empties the objective's segment and distance.
        d.named<QPushButton>(QStringLiteral("calibrationRetake"))->click();
        QCOMPARE(d.step(), QStringLiteral("Объектив 10× · 2 из 3 · Чёткий кадр"));
        QCOMPARE(d.freeze()->text(), QStringLiteral("Зафиксировать кадр"));
        QVERIFY(d.canvas()->marks().isEmpty());
        QCOMPARE(d.named<QDoubleSpinBox>(QStringLiteral("referenceLength"))->value(), 0.0);
    }

    // The distance field writes and reads a decimal comma even on an English system.
    void decimalCommaWhateverTheSystemLocale() {
        const QLocale system;
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        struct Restore {
            QLocale locale;
            ~Restore() { QLocale::setDefault(locale); }
        } restore{system};

        CalibrationStore store(path());
        CalibrationWizard wizard(
            store, [] { return usbFrame(1280, 720); }, 4);
        wizard.show();
        Driver d{wizard};
        d.next()->click();
        d.freeze()->click();
        auto* length = d.named<QDoubleSpinBox>(QStringLiteral("referenceLength"));
        length->setValue(0.5);
        QCOMPARE(length->text(), QStringLiteral("0,500"));
        // A point typed on an English keyboard layout is read as the comma, not dropped.
        length->setValue(0);
        length->selectAll();
        QTest::keyClicks(length, QStringLiteral("1.25"));
        QTest::keyClick(length, Qt::Key_Return);
        QCOMPARE(length->value(), 1.25);
        QCOMPARE(length->text(), QStringLiteral("1,250"));
        length->setValue(0);

        d.clickImagePoint(QPointF(100, 100));
        d.clickImagePoint(QPointF(300, 100));
        d.named<QComboBox>(QStringLiteral("referenceUnits"))->setCurrentIndex(1);
        length->selectAll();
        QTest::keyClicks(length, QStringLiteral("0,5"));
        QCOMPARE(length->value(), 0.0);  // no keyboard tracking: read on Enter
        QTest::keyClick(length, Qt::Key_Return);
        // Enter also reaches the default button, which confirms the objective.
        QCOMPARE(d.step(), QStringLiteral("Объектив 10× · 1 из 3 · Подготовка"));
        d.button(QStringLiteral("Назад"))->click();
        QCOMPARE(length->value(), 0.5);
        QCOMPARE(length->text(), QStringLiteral("0,500"));
    }

    void reviewAndSave() {
        CalibrationStore store(path());
        CalibrationWizard wizard(
            store, [] { return usbFrame(1280, 720); }, 4);
        wizard.show();
        Driver d{wizard};
        d.calibrateCurrent();
        d.calibrateCurrent();
        d.next()->click();
        d.freeze()->click();
        d.mark(QPointF(100, 100), QPointF(300, 100), 100, 0);
        QCOMPARE(d.next()->text(), QStringLiteral("Проверить весь комплект"));
        d.next()->click();
        QCOMPARE(d.step(), QStringLiteral("Все объективы подготовлены · общее сохранение"));
        QCOMPARE(d.next()->text(), QStringLiteral("Сохранить калибровку всех объективов"));
        QLabel* review = nullptr;
        for (QLabel* l : wizard.findChildren<QLabel*>())
            if (l->text().startsWith(QStringLiteral("<p>USB · 1280 × 720</p>")))
                review = l;
        QVERIFY(review);
        QCOMPARE(review->text(),
                 QStringLiteral("<p>USB · 1280 × 720</p><table>"
                                "<tr><td style='padding:12px 20px 12px 0'><b>4×</b></td>"
                                "<td style='padding:12px 0'>500,000 мкм между точками</td></tr>"
                                "<tr><td style='padding:12px 20px 12px 0'><b>10×</b></td>"
                                "<td style='padding:12px 0'>500,000 мкм между точками</td></tr>"
                                "<tr><td style='padding:12px 20px 12px 0'><b>40×</b></td>"
                                "<td style='padding:12px 0'>100,000 мкм между точками</td></tr>"
                                "</table><p>Проверьте расстояние для каждого объектива. До "
                                "нажатия кнопки ничего не сохранено.</p>"));
        QCOMPARE(d.progress(),
                 QStringLiteral("<span style='color:#25836e'>✓ 4× готово</span> &nbsp; → &nbsp; "
                                "<span style='color:#25836e'>✓ 10× готово</span> &nbsp; → &nbsp; "
                                "<span style='color:#25836e'>✓ 40× готово</span>"));

        // A save refused by the store keeps the dialog open on the review page.
        QProcess holder;
        holder.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--hold-lock"), path() + QStringLiteral(".lock")});
        QVERIFY(holder.waitForReadyRead(5000));
        d.next()->click();
        QCOMPARE(d.problem(), QStringLiteral("Калибровка открыта в другом экземпляре программы. "
                                             "Повторите сохранение."));
        QVERIFY(!QFile::exists(path()));
        QCOMPARE(wizard.result(), 0);
        QVERIFY(wizard.isVisible());
        QCOMPARE(d.step(), QStringLiteral("Все объективы подготовлены · общее сохранение"));
        QVERIFY(d.next()->isEnabled());
        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(5000));

        d.next()->click();
        QCOMPARE(wizard.result(), int(QDialog::Accepted));
        QCOMPARE(wizard.objective(), 40);
        const MeasurementFrame frame = usbFrame(1280, 720);
        for (int objective : {4, 10, 40}) {
            const std::optional<Calibration> c = store.find(objective, frame);
            QVERIFY(c);
        }
        QCOMPARE(store.find(4, frame)->micronsPerPixel, 2.5);
        QCOMPARE(store.find(40, frame)->micronsPerPixel, 0.5);
        QCOMPARE(store.objectives(), QList<int>({4, 10, 40}));
    }

    void demoSetIsNeverSaved() {
        CalibrationStore store(path());
        CalibrationWizard wizard(
            store, [] { return usbFrame(1280, 720, true); }, 4);
        wizard.show();
        Driver d{wizard};
        d.calibrateCurrent();
        d.calibrateCurrent();
        d.calibrateCurrent();
        QCOMPARE(d.step(), QStringLiteral("Все объективы подготовлены · общее сохранение"));
        QVERIFY(!d.next()->isEnabled());
        QCOMPARE(d.problem(), QStringLiteral("Демонстрация на виртуальной линейке. Сохранение "
                                             "рабочей калибровки отключено."));
        d.next()->click();
        QVERIFY(!QFile::exists(path()));
    }

    void previewGeometry() {
        CalibrationPreview preview;
        preview.resize(656, 376);
        preview.image = QImage(1280, 720, QImage::Format_RGB32);
        QCOMPARE(preview.targetRect(), QRect(8, 8, 640, 360));
        preview.resize(656, 496);
        preview.image = QImage(320, 240, QImage::Format_RGB32);
        QCOMPARE(preview.targetRect(), QRect(8, 8, 640, 480));
        preview.resize(700, 496);
        QCOMPARE(preview.targetRect(), QRect(30, 8, 640, 480));

        preview.image.fill(Qt::black);
        QImage shot = preview.grab().toImage();
        QCOMPARE(shot.pixelColor(350, 248), QColor(Qt::black));
        QCOMPARE(shot.pixelColor(15, 248), QColor("#e5eeea"));
        preview.image = QImage();
        shot = preview.grab().toImage();
        QCOMPARE(shot.pixelColor(350, 30), QColor("#e5eeea"));
        // The waiting text is drawn in its own colour somewhere near the middle.
        bool text = false;
        for (int x = 0; x < shot.width() && !text; ++x)
            for (int y = 200; y < 300 && !text; ++y)
                text = shot.pixelColor(x, y) != QColor("#e5eeea") && y > 12 && x > 12 &&
                       x < shot.width() - 12;
        QVERIFY(text);
    }
};

int main(int argc, char** argv) {
    // Helper mode: hold the calibration lock until the parent closes our input.
    if (argc == 3 && QByteArray(argv[1]) == "--hold-lock") {
        QCoreApplication app(argc, argv);
        QLockFile lock(QString::fromLocal8Bit(argv[2]));
        if (!lock.tryLock(0))
            return 1;
        fputs("locked\n", stdout);
        fflush(stdout);
        char buffer[16];
        while (fread(buffer, 1, sizeof buffer, stdin) > 0) {
        }
        return 0;
    }
    QApplication app(argc, argv);
    TestCalibrationWizard test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_calibration_wizard.moc"
