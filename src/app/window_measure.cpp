// The hand-over of the live image to the measuring windows.
#include "app/window.h"
#include "measurement/calibration_wizard.h"
#include "measurement/measurement_dialog.h"
#include "visual/scale_bar.h"

#include <QPainter>

// Measures on a frame taken before the dialog opens; the callback lets the dialog ask for a newer
// one. Without a valid frame nothing opens and no message appears.
void Window::showMeasurements() {
    const MeasurementFrame frame = measurementFrame();
    if (!frame.valid())
        return;
    Settings& settings = bench.settings();
    const int objective = settings.measurementObjective();
    MeasurementDialog dialog(
        bench.calibrations(), [this] { return measurementFrame(); }, frame, photoFolder(),
        objective, this);
    // The conditions beside the CSV table name the camera as the device reports itself.
    if (const QString name = bench.currentCameraName(); !name.isEmpty())
        dialog.setCameraName(name);
    dialog.setScaleBarPainter(
        [&settings](QPainter& painter, const QRect& area, double micronsPerPixel) {
            // Written as a negation so that NaN is refused along with zero and negative scales,
            // before the division below.
            if (!settings.photoScaleBar() || !(micronsPerPixel > 0))
                return;
            // The scale is inverted to pixels per micron: 0.5 microns per pixel becomes 2. When no
            // length is chosen, no bar is drawn.
            if (const auto length = ScaleBar::choose(1 / micronsPerPixel, area.width()))
                ScaleBar::paint(painter, QRectF(area), *length, ScaleBar::unitFor(area.size()));
        });
    dialog.exec();
    // Stored however the dialog was closed, whereas showCalibration() stores the objective only on
    // acceptance.
    settings.setMeasurementObjective(dialog.objective());
}

void Window::showCalibration() {
    Settings& settings = bench.settings();
    const int objective = settings.measurementObjective();
    CalibrationWizard wizard(
        bench.calibrations(), [this] { return measurementFrame(); }, objective, this);
    // A cancelled wizard leaves the remembered objective as it was.
    if (wizard.exec() != QDialog::Accepted)
        return;
    settings.setMeasurementObjective(wizard.objective());
    // The notice goes to the log in addition to the success message below.
    if (!wizard.saveNotice().isEmpty())
        log(wizard.saveNotice());
    if (wizard.scope() == CalibrationWizard::Scope::SingleObjective)
        notify(QStringLiteral("Калибровка объектива %1× сохранена.").arg(wizard.objective()),
               false);
    else
        notify(QStringLiteral("Калибровка выбранных объективов сохранена."), false);
}
