// The program ended by SIGTERM while the measuring window holds a measurement and its file
// chooser is open: a process of its own (this test started again), so that the signal, the close
// and the ending by the same signal are the program's own. Neither the chooser nor the window's
// question holds it; the measurement is kept as a draft that the next opening offers.
#include <QApplication>
#include <QFileDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <memory>

#include "app/e2e_window_support.h"
#include "app/micrometer_calibration.h"
#include "app/platform_ui.h"
#include "app/signal_child_support.h"
#include "app/window.h"
#include "app/window_test_support.h"
#include "measurement/calibration_store.h"
#include "measurement/measurement_canvas.h"
#include "measurement/measurement_dialog.h"
#include "measurement/measurement_draft.h"
#include "virtual_microscope/virtual_microscope_control.h"

namespace {

// Inside the measuring window's exec(): one distance measured, then the table's real file
// chooser opened; says so on stdout once the chooser is up, and leaves it open for the signal.
void measureAndChoose() {
    auto* dialog = qobject_cast<MeasurementDialog*>(QApplication::activeModalWidget());
    QVERIFY(dialog);
    // A question would hold the process: asked at all, it fails the run.
    const auto asked = [](QWidget*, const QString&, const QString& text) {
        SignalChild::say("ASKED", text);
        return QMessageBox::Cancel;
    };
    dialog->askQuestion = asked;
    dialog->askToSave = asked;
    auto* canvas = dialog->findChild<MeasurementCanvas*>(QStringLiteral("measurementCanvas"));
    QVERIFY(canvas);
    QVERIFY(laidOut(dialog));
    clickImagePoint(canvas, micrometerTick(0));
    clickImagePoint(canvas, micrometerTick(20));
    QCOMPARE(canvas->marks().size(), 1);
    // Qt's own chooser, so that it is a window of this process.
    dialog->chooseTableFile = [](QWidget* parent, const QString& title, const QString& proposed) {
        return QFileDialog::getSaveFileName(parent, title, proposed, QString(), nullptr,
                                            QFileDialog::DontUseNativeDialog);
    };
    QTimer::singleShot(0, [] {
        QTRY_VERIFY(qobject_cast<QFileDialog*>(QApplication::activeModalWidget()));
        SignalChild::say("READY");
    });
    dialog->findChild<QPushButton*>(QStringLiteral("saveTableButton"))->click();
}

}  // namespace

class TestE2eSignalMeasure : public QObject {
    Q_OBJECT

private slots:
    void endsWithoutAskingAndKeepsTheMeasurements() {
        if (SignalChild::isChild()) {
            child();
            return;
        }
        QVERIFY2(VirtualMicroscopeControl::available(), "run under tools/virtual-microscope/run");
        resetSettings();
        const CalibrationStore store;
        MeasurementDraft::remove(store.path());

        SignalChild::Parent program("endsWithoutAskingAndKeepsTheMeasurements");
        program.waitUntilReady();
        if (QTest::currentTestFailed())
            return;
        program.terminate();
        if (QTest::currentTestFailed())
            return;

        const std::optional<MeasurementDraft> draft = MeasurementDraft::load(store.path());
        QVERIFY(draft);
        QCOMPARE(draft->frames.size(), 1);
        QCOMPARE(draft->frames[0].marks.size(), 1);
        QCOMPARE(draft->frames[0].frame.image.size(), QSize(1920, 1080));

        // The next opening offers it, and takes it up.
        CalibrationStore reopened;
        MeasurementFrame fresh = MeasurementFrame::fromCamera(draft->frames[0].frame.image);
        MeasurementDialog dialog(
            reopened, [] { return MeasurementFrame(); }, fresh, QString(), 4);
        QString asked;
        dialog.askQuestion = [&](QWidget*, const QString&, const QString& text) {
            asked = text;
            return QMessageBox::Yes;
        };
        QVERIFY(dialog.offerDraft());
        QCOMPARE(asked, QStringLiteral("Продолжить незавершённые замеры?"));
        auto* canvas = dialog.findChild<MeasurementCanvas*>(QStringLiteral("measurementCanvas"));
        QCOMPARE(canvas->marks().size(), 1);
        QCOMPARE(canvas->marks().first().number, 1);
        QVERIFY(!QFile::exists(MeasurementDraft::pathFor(store.path())));
    }

private:
    // The program as main() runs it, ended by the signal after everything is closed.
    void child() {
        SignalChild::runUntilSignal(
            this, nullptr, [] { measureAndChoose(); },
            [](Window& w) { w.findChild<QPushButton*>(QStringLiteral("measureButton"))->click(); });
    }
};

int main(int argc, char** argv) {
    return SignalChild::main<TestE2eSignalMeasure>(argc, argv);
}
#include "tst_e2e_signal_measure.moc"
