// Calibrating three objectives on the virtual microscope's stage micrometer from the main window,
// then measuring a known length of the scale in the measurement window. At 1920 × 1080 the
// scale has one 10 µm division every 60 pixels on row 540, tick k at column (k + 1) × 60.
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include "app/platform_ui.h"
#include "app/window.h"
#include "e2e_window_support.h"
#include "measurement/calibration_wizard.h"
#include "measurement/measurement_canvas.h"
#include "measurement/measurement_dialog.h"
#include "micrometer_calibration.h"
#include "virtual_microscope/virtual_microscope_control.h"
#include "window_test_support.h"

namespace {

double micrometres(const QString& text) {
    static const QRegularExpression number(QStringLiteral("([0-9]+(?:,[0-9]+)?)\\s*мкм"));
    const QRegularExpressionMatch m = number.match(text);
    return m.hasMatch() ? m.captured(1).replace(QLatin1Char(','), QLatin1Char('.')).toDouble() : -1;
}

}  // namespace

class TestE2eCalibration : public QObject {
    Q_OBJECT

private:
    void measure(double* result, int* objective) {
        auto* dialog = qobject_cast<MeasurementDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        // The measurement is read, not kept: closing throws it away without the question.
        dialog->askToSave = [](QWidget*, const QString&, const QString&) {
            return QMessageBox::Discard;
        };
        auto close = qScopeGuard([dialog] { dialog->reject(); });
        *objective = dialog->objective();
        auto* canvas = dialog->findChild<MeasurementCanvas*>(QStringLiteral("measurementCanvas"));
        QVERIFY(canvas);
        if (auto* distance = dialog->findChild<QAbstractButton*>(QStringLiteral("distanceTool")))
            distance->click();
        QVERIFY(laidOut(dialog));
        clickImagePoint(canvas, micrometerTick(0));
        clickImagePoint(canvas, micrometerTick(30));
        QCOMPARE(canvas->marks().size(), 1);
        *result = micrometres(canvas->markText(canvas->marks().first()));
        QVERIFY2(*result > 0, qPrintable(canvas->markText(canvas->marks().first())));
    }

private slots:
    void calibrateThenMeasure() {
        QVERIFY2(VirtualMicroscopeControl::available(), "run under tools/virtual-microscope/run");
        resetSettings();
        Workbench bench(true);
        Window w(bench);
        w.show();
        expectLiveOnMicrometer(w);
        if (QTest::currentTestFailed())
            return;

        // The view is turned and enlarged: the windows still get the camera's own frame.
        findByAccessibleName<QAbstractButton>(&w, QStringLiteral("Повернуть на 90 градусов"))
            ->click();
        findByAccessibleName<QAbstractButton>(&w, QStringLiteral("Увеличить изображение"))->click();

        bool calibrated = false;
        QTimer::singleShot(0, this, [&] { calibrateEveryObjective(&calibrated); });
        w.findChild<QPushButton*>(QStringLiteral("calibrationButton"))->click();
        QVERIFY(calibrated);
        QCOMPARE(noticeOf(w)->text(), QStringLiteral("Калибровка выбранных объективов сохранена."));
        QCOMPARE(appSettings().value(QStringLiteral("measurementObjective")).toInt(), 40);

        double length = 0;
        int objective = 0;
        QTimer::singleShot(0, this, [&] { measure(&length, &objective); });
        w.findChild<QPushButton*>(QStringLiteral("measureButton"))->click();
        QCOMPARE(objective, 40);
        // 30 divisions of 10 µm; a click lands within about a pixel of the tick on either end.
        QVERIFY2(qAbs(length - 300.0) < 1.5, qPrintable(QString::number(length)));
    }
};

int main(int argc, char** argv) {
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QApplication app(argc, argv);
    PlatformUi::configureFonts();
    TestE2eCalibration test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_e2e_calibration.moc"
