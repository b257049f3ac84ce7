// The program ended by SIGTERM while a video is recorded and the calibration wizard holds a
// confirmed objective: a process of its own (this test started again), so that the signal, the
// close and the ending by the same signal are the program's own. It ends in time without
// asking, the video is whole, and the next wizard offers to resume.
#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <memory>

#include "app/platform_ui.h"
#include "app/window.h"
#include "e2e_window_support.h"
#include "measurement/calibration_draft.h"
#include "measurement/calibration_store.h"
#include "measurement/calibration_wizard.h"
#include "micrometer_calibration.h"
#include "signal_child_support.h"
#include "support/decoding_errors.h"
#include "virtual_microscope/virtual_microscope_control.h"
#include "window_test_support.h"

namespace {

// Inside the wizard's exec(): confirms the first objective of the set, then says so on stdout
// and leaves the wizard open for the signal.
void confirmFirstObjective() {
    auto* wizard = qobject_cast<CalibrationWizard*>(QApplication::activeModalWidget());
    QVERIFY(wizard);
    // A question would hold the process: answered at all, it fails the run.
    wizard->askQuestion = [](QWidget*, const QString&, const QString& text) {
        SignalChild::say("ASKED", text);
        return QMessageBox::No;
    };
    auto* next = wizard->findChild<QPushButton*>(QStringLiteral("primary"));
    auto* freeze = wizard->findChild<QPushButton*>(QStringLiteral("calibrationFreeze"));
    auto* canvas = wizard->findChild<MeasurementCanvas*>(QStringLiteral("calibrationCanvas"));
    auto* length = wizard->findChild<QDoubleSpinBox*>(QStringLiteral("referenceLength"));
    auto* units = wizard->findChild<QComboBox*>(QStringLiteral("referenceUnits"));
    QVERIFY(next && freeze && canvas && length && units);
    next->click();
    QTRY_VERIFY(freeze->isVisible() && freeze->isEnabled());
    freeze->click();
    QTRY_VERIFY(canvas->isVisible());
    QVERIFY(laidOut(wizard));
    clickImagePoint(canvas, micrometerTick(5));
    clickImagePoint(canvas, micrometerTick(15));
    units->setCurrentIndex(0);
    length->setValue(100);
    QTRY_VERIFY(next->isEnabled());
    next->click();
    SignalChild::say("READY");
}

}  // namespace

class TestE2eSignalWizard : public QObject {
    Q_OBJECT

private slots:
    void endsWithoutAskingAndKeepsTheDraft() {
        if (SignalChild::isChild()) {
            child();
            return;
        }
        QVERIFY2(VirtualMicroscopeControl::available(), "run under tools/virtual-microscope/run");
        resetSettings();
        QTemporaryDir videos;
        appSettings().setValue(QStringLiteral("photoDir"), videos.path());
        appSettings().sync();
        const CalibrationStore store;
        QFile::remove(store.path());
        CalibrationDraft::remove(store.path());

        SignalChild::Parent program("endsWithoutAskingAndKeepsTheDraft");
        program.waitUntilReady();
        if (QTest::currentTestFailed())
            return;
        QTest::qWait(1500);  // a video of some length
        program.terminate();
        if (QTest::currentTestFailed())
            return;

        const QStringList files =
            QDir(videos.path()).entryList({QStringLiteral("Tessa-video-*.mp4")}, QDir::Files);
        QCOMPARE(files.size(), 1);
        QCOMPARE(decodingErrors(QDir(videos.path()).filePath(files.first())), QString());

        QVERIFY(!QFile::exists(store.path()));
        const std::optional<CalibrationDraft> draft = CalibrationDraft::load(store.path());
        QVERIFY(draft);
        QCOMPARE(draft->confirmed.size(), 1);
        QCOMPARE(draft->confirmed[0].objective, draft->objectives.value(0));
        // Ten divisions of 10 µm over 600 pixels.
        QVERIFY(qAbs(draft->confirmed[0].micronsPerPixel - 100.0 / 600) < 0.002);

        CalibrationStore reopened;
        CalibrationWizard wizard(
            reopened, [] { return MeasurementFrame(); }, 4);
        QString asked;
        wizard.askResume = [&](QWidget*, const QString&, const QString& text) {
            asked = text;
            return QMessageBox::Yes;
        };
        QVERIFY(wizard.offerDraft());
        QCOMPARE(asked, QStringLiteral("Продолжить незавершённую калибровку?"));
        // Cancelled on purpose after all: the draft goes with it.
        wizard.askQuestion = [](QWidget*, const QString&, const QString&) {
            return QMessageBox::Yes;
        };
        wizard.reject();
        QVERIFY(!QFile::exists(CalibrationDraft::pathFor(store.path())));
    }

private:
    // The program as main() runs it, recording, ended by the signal after everything is closed.
    void child() {
        SignalChild::runUntilSignal(
            this,
            [](Window& w) {
                auto* record = w.findChild<QPushButton*>(QStringLiteral("recordVideo"));
                record->click();
                QTRY_VERIFY_WITH_TIMEOUT(record->text().startsWith(QStringLiteral("Остановить · ")),
                                         15000);
            },
            [] { confirmFirstObjective(); },
            [](Window& w) {
                w.findChild<QPushButton*>(QStringLiteral("calibrationButton"))->click();
            });
    }
};

int main(int argc, char** argv) {
    return SignalChild::main<TestE2eSignalWizard>(argc, argv);
}
#include "tst_e2e_signal_wizard.moc"
