// Calibrating on the virtual microscope's stage micrometer, then measuring a length and an area
// in the measurement window and exporting both the table and the annotated photo. At 1920 × 1080
// the scale has one 10 µm division every P = 60 pixels on row 540, tick k at column (k + 1) × P;
// pixels are square, so a 5P × 5P square anywhere on the frame is 50 × 50 µm.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/e2e_window_support.h"
#include "app/micrometer_calibration.h"
#include "app/platform_ui.h"
#include "app/window.h"
#include "app/window_test_support.h"
#include "measurement/calibration_wizard.h"
#include "measurement/measurement_canvas.h"
#include "measurement/measurement_dialog.h"
#include "measurement/measurement_export.h"
#include "measurement/measurement_table.h"
#include "virtual_microscope/virtual_microscope_control.h"

namespace {

constexpr double pitch = 60;

// "2 500,00" → 2500.
double russianNumber(QString text) {
    text.remove(QChar(0x00a0)).remove(QLatin1Char(' ')).replace(QLatin1Char(','), QLatin1Char('.'));
    return text.toDouble();
}

}  // namespace

class TestE2eMeasure : public QObject {
    Q_OBJECT

private:
    // Ten divisions and a 5P × 5P square, then the table and the photo. Runs inside the
    // measurement window's exec().
    void measure(const QString& tablePath, QList<MeasurementResult>* results) {
        auto* dialog = qobject_cast<MeasurementDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        auto close = qScopeGuard([dialog] { dialog->reject(); });
        auto* canvas = dialog->findChild<MeasurementCanvas*>(QStringLiteral("measurementCanvas"));
        QVERIFY(canvas);
        QVERIFY(laidOut(dialog));
        // Zoomed in so that one widget pixel is less than one image pixel: the clicks land
        // within half an image pixel of where they are meant.
        canvas->setZoom(3);
        QVERIFY2(canvas->imageTransform().m11() >= 1,
                 qPrintable(QString::number(canvas->imageTransform().m11())));

        dialog->findChild<QAbstractButton*>(QStringLiteral("distanceTool"))->click();
        clickImagePoint(canvas, micrometerTick(10));
        clickImagePoint(canvas, micrometerTick(20));
        QCOMPARE(canvas->marks().size(), 1);

        dialog->findChild<QAbstractButton*>(QStringLiteral("polygonTool"))->click();
        const QPointF centre(960, 540);
        const double half = 2.5 * pitch;
        const QList<QPointF> corners = {centre + QPointF(-half, -half),
                                        centre + QPointF(half, -half), centre + QPointF(half, half),
                                        centre + QPointF(-half, half)};
        for (const QPointF& corner : corners) {
            QVERIFY(QRectF(canvas->rect()).contains(canvas->imageTransform().map(corner)));
            clickImagePoint(canvas, corner);
        }
        QTest::keyClick(canvas, Qt::Key_Return);
        QCOMPARE(canvas->marks().size(), 2);
        QCOMPARE(canvas->marks().last().kind, MeasurementMark::Polygon);

        *results =
            dialog->findChild<MeasurementTable*>(QStringLiteral("measurementTable"))->results();

        dialog->findChild<QPushButton*>(QStringLiteral("primary"))->click();
        QCOMPARE(dialog->hintText(), QStringLiteral("Фото с размерами сохранено в «Мои фото»."));
        dialog->chooseTableFile = [&](QWidget*, const QString&, const QString&) {
            return tablePath;
        };
        dialog->findChild<QPushButton*>(QStringLiteral("saveTableButton"))->click();
        QVERIFY2(dialog->hintText().startsWith(QStringLiteral("Таблица сохранена")),
                 qPrintable(dialog->hintText()));
    }

private slots:
    void calibrateMeasureAndExport() {
        QVERIFY2(VirtualMicroscopeControl::available(), "run under tools/virtual-microscope/run");
        resetSettings();
        Workbench bench(true);
        Window w(bench);
        w.show();
        expectLiveOnMicrometer(w);
        if (QTest::currentTestFailed())
            return;

        bool calibrated = false;
        QTimer::singleShot(0, this, [&] { calibrateEveryObjective(&calibrated); });
        w.findChild<QPushButton*>(QStringLiteral("calibrationButton"))->click();
        QVERIFY(calibrated);

        // The test's home keeps the photos of earlier runs.
        const QStringList photoFilter{QStringLiteral("Tessa-measure-*.png")};
        const QStringList before = QDir(w.photoFolder()).entryList(photoFilter, QDir::Files);
        QTemporaryDir tables;
        QVERIFY(tables.isValid());
        const QString tablePath = tables.filePath(QStringLiteral("measured.csv"));
        QList<MeasurementResult> results;
        QTimer::singleShot(0, this, [&] { measure(tablePath, &results); });
        w.findChild<QPushButton*>(QStringLiteral("measureButton"))->click();
        QCOMPARE(results.size(), 2);
        qInfo().noquote() << "measured" << valueText(results.at(0)) << "and"
                          << valueText(results.at(1)) << "perimeter"
                          << perimeterText(results.at(1));

        // Ten divisions are 100 µm, the square 2 500 µm² with a perimeter of 200 µm, each within
        // 1 %.
        QCOMPARE(results.at(0).unit, QStringLiteral("мкм"));
        QVERIFY2(qAbs(results.at(0).value - 100) <= 1, qPrintable(valueText(results.at(0))));
        QCOMPARE(results.at(1).unit, QStringLiteral("мкм²"));
        QVERIFY2(qAbs(results.at(1).value - 2500) <= 25, qPrintable(valueText(results.at(1))));
        QVERIFY(results.at(1).perimeter && qAbs(*results.at(1).perimeter - 200) <= 2);

        // The table's file says the same, the Russian way.
        QFile file(tablePath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
        const QStringList lines = QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"));
        QCOMPARE(lines.at(0), QStringLiteral("№;Инструмент;Значение;Единица;Периметр, мкм;Кадр;"
                                             "Объектив, ×;мкм на пиксель"));
        const QStringList area = lines.at(2).split(QLatin1Char(';'));
        QCOMPARE(area.mid(0, 2), (QStringList{"2", "Площадь"}));
        QCOMPARE(area.at(3), QStringLiteral("мкм²"));
        QCOMPARE(area.mid(5, 2), (QStringList{"1", "40"}));
        QVERIFY2(qAbs(russianNumber(area.at(2)) - 2500) <= 25, qPrintable(lines.at(2)));
        QFile conditions(measurementContextPath(tablePath));
        QVERIFY(conditions.open(QIODevice::ReadOnly));
        const QStringList context = QString::fromUtf8(conditions.readAll().mid(3))
                                        .split(QStringLiteral("\r\n"))
                                        .at(1)
                                        .split(QLatin1Char(';'));
        QCOMPARE(context.mid(1, 4), (QStringList{"USB Microscope", "1920", "1080", "40"}));
        QVERIFY2(qAbs(russianNumber(context.at(5)) - 10.0 / pitch) < 10.0 / pitch * 0.01,
                 qPrintable(context.at(5)));

        // The photo: the full frame and its footer, the table's file beside it by name.
        QStringList photos = QDir(w.photoFolder()).entryList(photoFilter, QDir::Files);
        for (const QString& old : before)
            photos.removeAll(old);
        QCOMPARE(photos.size(), 1);
        QImage photo;
        QVERIFY(photo.load(QDir(w.photoFolder()).filePath(photos.first())));
        const int font = MeasurementCanvas::exportFontPixelSize(QSize(1920, 1080));
        QCOMPARE(photo.size(), QSize(1920, 1080 + std::max(70, 3 * font)));

        // The live frame as a TIFF with its scale, from the image's own menu; the writer is the
        // measuring window's, read by ImageJ in its own test.
        QString proposed;
        const QString tiffPath = tables.filePath(QStringLiteral("live"));
        w.dialogs.saveFile = [&](QWidget*, const QString&, const QString& offered, const QString&) {
            proposed = offered;
            return tiffPath;
        };
        auto* tiffAction = w.findChild<QAction*>(QStringLiteral("saveTiffAction"));
        QVERIFY(tiffAction);
        tiffAction->trigger();
        QCOMPARE(QFileInfo(proposed).absolutePath(), QDir(w.photoFolder()).absolutePath());
        QCOMPARE(QFileInfo(proposed).suffix(), QStringLiteral("tif"));
        QFile tiff(tiffPath + QStringLiteral(".tif"));
        QVERIFY(tiff.open(QIODevice::ReadOnly));
        const QByteArray tiffBytes = tiff.readAll();
        QVERIFY(tiffBytes.startsWith(QByteArray("II*\0", 4)));
        QVERIFY(tiffBytes.contains("unit=micron"));
        QString told;
        for (QLabel* label : w.findChildren<QLabel*>())
            if (label->accessibleName() == QStringLiteral("Сообщение приложения"))
                told = label->text();
        QCOMPARE(told, QStringLiteral("TIFF с масштабом сохранён: live.tif."));
    }
};

int main(int argc, char** argv) {
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QApplication app(argc, argv);
    PlatformUi::configureFonts();
    TestE2eMeasure test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_e2e_measure.moc"
