// The program ended by SIGTERM while the measuring window holds a measurement and its file
// chooser is open: a process of its own (this test started again), so that the signal, the close
// and the ending by the same signal are the program's own. Neither the chooser nor the window's
// question holds it; the measurement is kept as a draft that the next opening offers.
#include <QApplication>
#include <QFileDialog>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <memory>

#include "app/e2e_window_support.h"
#include "app/micrometer_calibration.h"
#include "app/platform_ui.h"
#include "app/signal_bridge.h"
#include "app/window.h"
#include "app/window_test_support.h"
#include "measurement/calibration_store.h"
#include "measurement/measurement_canvas.h"
#include "measurement/measurement_dialog.h"
#include "measurement/measurement_draft.h"
#include "virtual_microscope/virtual_microscope_control.h"

namespace {

const char* childVariable = "TESSA_SIGNAL_CHILD";

// Inside the measuring window's exec(): one distance measured, then the table's real file
// chooser opened; says so on stdout once the chooser is up, and leaves it open for the signal.
void measureAndChoose() {
    auto* dialog = qobject_cast<MeasurementDialog*>(QApplication::activeModalWidget());
    QVERIFY(dialog);
    // A question would hold the process: asked at all, it fails the run.
    const auto asked = [](QWidget*, const QString&, const QString& text) {
        std::fprintf(stdout, "ASKED %s\n", qPrintable(text));
        std::fflush(stdout);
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
        std::fprintf(stdout, "READY\n");
        std::fflush(stdout);
    });
    dialog->findChild<QPushButton*>(QStringLiteral("saveTableButton"))->click();
}

}  // namespace

class TestE2eSignalMeasure : public QObject {
    Q_OBJECT

private slots:
    void endsWithoutAskingAndKeepsTheMeasurements() {
        if (qEnvironmentVariableIsSet(childVariable)) {
            child();
            return;
        }
        QVERIFY2(VirtualMicroscopeControl::available(), "run under tools/virtual-microscope/run");
        resetSettings();
        const CalibrationStore store;
        MeasurementDraft::remove(store.path());

        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(childVariable), QStringLiteral("1"));
        program.setProcessEnvironment(env);
        // The shell names the program's process and reports how it ended: 128 + the signal's
        // number.
        program.start(
            QStringLiteral("sh"),
            {QStringLiteral("-c"),
             QStringLiteral("\"$0\" endsWithoutAskingAndKeepsTheMeasurements & echo \"PID $!\"; "
                            "wait $!; echo \"ENDED $?\""),
             QCoreApplication::applicationFilePath()});
        QString output;
        qint64 pid = 0;
        auto killOnFailure = qScopeGuard([&] {
            if (pid > 0 && program.state() != QProcess::NotRunning)
                ::kill(pid_t(pid), SIGKILL);
        });
        QTRY_VERIFY2_WITH_TIMEOUT(
            (output += QString::fromUtf8(program.readAllStandardOutput())).contains("READY"),
            qPrintable(output), 90000);
        static const QRegularExpression pidLine(QStringLiteral("PID (\\d+)"));
        pid = pidLine.match(output).captured(1).toLongLong();
        QVERIFY(pid > 0);
        QCOMPARE(::kill(pid_t(pid), SIGTERM), 0);
        QVERIFY(program.waitForFinished(60000));
        output += QString::fromUtf8(program.readAllStandardOutput());
        QVERIFY2(!output.contains("ASKED"), qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("ENDED %1").arg(128 + SIGTERM)),
                 qPrintable(output));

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
        auto bench = std::make_unique<Workbench>(true);
        auto w = std::make_unique<Window>(*bench);
        w->show();
        auto bridge = std::make_unique<SignalBridge>();
        connect(bridge.get(), &SignalBridge::received, w.get(), &Window::closeForSignal);
        expectLiveOnMicrometer(*w);
        if (QTest::currentTestFailed())
            return;
        QTimer::singleShot(0, this, [] { measureAndChoose(); });
        w->findChild<QPushButton*>(QStringLiteral("measureButton"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(!w->isVisible(), 50000);
        w.reset();
        bench.reset();
        const int caught = bridge->firstReceived();
        bridge.reset();
        QVERIFY(caught == SIGTERM);
        SignalBridge::endBy(caught);
    }
};

int main(int argc, char** argv) {
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QApplication app(argc, argv);
    PlatformUi::configureFonts();
    TestE2eSignalMeasure test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_e2e_signal_measure.moc"
