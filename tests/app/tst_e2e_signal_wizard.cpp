// The program ended by SIGTERM while a video is recorded and the calibration wizard holds a
// confirmed objective: a process of its own (this test started again), so that the signal, the
// close and the ending by the same signal are the program's own. It ends in time without
// asking, the video is whole, and the next wizard offers to resume.
#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <memory>

#include "app/platform_ui.h"
#include "app/signal_bridge.h"
#include "app/window.h"
#include "e2e_window_support.h"
#include "measurement/calibration_draft.h"
#include "measurement/calibration_store.h"
#include "measurement/calibration_wizard.h"
#include "micrometer_calibration.h"
#include "virtual_microscope/virtual_microscope_control.h"
#include "window_test_support.h"

namespace {

const char* childVariable = "TESSA_SIGNAL_CHILD";

QString decodingErrors(const QString& path) {
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-i", path, "-fps_mode", "vfr", "-f", "null", "-"});
    ffmpeg.waitForFinished(60000);
    return QString::fromUtf8(ffmpeg.readAll()).trimmed();
}

// Inside the wizard's exec(): confirms the first objective of the set, then says so on stdout
// and leaves the wizard open for the signal.
void confirmFirstObjective() {
    auto* wizard = qobject_cast<CalibrationWizard*>(QApplication::activeModalWidget());
    QVERIFY(wizard);
    // A question would hold the process: answered at all, it fails the run.
    wizard->askQuestion = [](QWidget*, const QString&, const QString& text) {
        std::fprintf(stdout, "ASKED %s\n", qPrintable(text));
        std::fflush(stdout);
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
    std::fprintf(stdout, "READY\n");
    std::fflush(stdout);
}

}  // namespace

class TestE2eSignalWizard : public QObject {
    Q_OBJECT

private slots:
    void endsWithoutAskingAndKeepsTheDraft() {
        if (qEnvironmentVariableIsSet(childVariable)) {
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

        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(childVariable), QStringLiteral("1"));
        program.setProcessEnvironment(env);
        // The shell names the program's process and reports how it ended: 128 + the signal's
        // number.
        program.start(QStringLiteral("sh"),
                      {QStringLiteral("-c"),
                       QStringLiteral("\"$0\" endsWithoutAskingAndKeepsTheDraft & echo \"PID $!\"; "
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
        QTest::qWait(1500);  // a video of some length
        QCOMPARE(::kill(pid_t(pid), SIGTERM), 0);
        QVERIFY(program.waitForFinished(60000));
        output += QString::fromUtf8(program.readAllStandardOutput());
        QVERIFY2(!output.contains("ASKED"), qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("ENDED %1").arg(128 + SIGTERM)),
                 qPrintable(output));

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
        auto* record = w->findChild<QPushButton*>(QStringLiteral("recordVideo"));
        record->click();
        QTRY_VERIFY_WITH_TIMEOUT(record->text().startsWith(QStringLiteral("Остановить · ")), 15000);
        QTimer::singleShot(0, this, [] { confirmFirstObjective(); });
        w->findChild<QPushButton*>(QStringLiteral("calibrationButton"))->click();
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
    TestE2eSignalWizard test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_e2e_signal_wizard.moc"
