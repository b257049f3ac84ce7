#pragma once

// The program ended by a signal in a process of its own: the test's binary started again as the
// program, so that the signal, the close and the ending by the same signal are the program's
// own. The child says READY on its standard output once the state to be signalled is set up,
// and ASKED with the text of any question put to the user, which would hold the process.
#include <QApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>

#include "app/platform_ui.h"
#include "app/signal_bridge.h"
#include "app/window.h"
#include "app/workbench.h"
#include "e2e_window_support.h"

namespace SignalChild {

inline const char* variable() {
    return "TESSA_SIGNAL_CHILD";
}

inline bool isChild() {
    return qEnvironmentVariableIsSet(variable());
}

inline void say(const char* line, const QString& text = QString()) {
    if (text.isEmpty())
        std::fprintf(stdout, "%s\n", line);
    else
        std::fprintf(stdout, "%s %s\n", line, qPrintable(text));
    std::fflush(stdout);
}

// The test function `slot` of this binary run as the program, from the parent's side.
class Parent {
public:
    explicit Parent(const char* slot) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(variable()), QStringLiteral("1"));
        program.setProcessEnvironment(env);
        // The shell names the program's process and reports how it ended: 128 + the signal's
        // number.
        program.start(QStringLiteral("sh"),
                      {QStringLiteral("-c"),
                       QStringLiteral("\"$0\" %1 & echo \"PID $!\"; wait $!; echo \"ENDED $?\"")
                           .arg(QString::fromLatin1(slot)),
                       QCoreApplication::applicationFilePath()});
    }
    ~Parent() {
        if (pid > 0 && program.state() != QProcess::NotRunning)
            ::kill(pid_t(pid), SIGKILL);
    }

    // Waits for READY; the caller checks QTest::currentTestFailed() after it.
    void waitUntilReady() {
        QTRY_VERIFY2_WITH_TIMEOUT(
            (output += QString::fromUtf8(program.readAllStandardOutput())).contains("READY"),
            qPrintable(output), 90000);
        static const QRegularExpression pidLine(QStringLiteral("PID (\\d+)"));
        pid = pidLine.match(output).captured(1).toLongLong();
        QVERIFY(pid > 0);
    }

    // SIGTERM, then the program must end by it within a minute without asking anything.
    void terminate() {
        QCOMPARE(::kill(pid_t(pid), SIGTERM), 0);
        QVERIFY(program.waitForFinished(60000));
        output += QString::fromUtf8(program.readAllStandardOutput());
        QVERIFY2(!output.contains("ASKED"), qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("ENDED %1").arg(128 + SIGTERM)),
                 qPrintable(output));
    }

    QString output;

private:
    QProcess program;
    qint64 pid = 0;
};

// The child's side: the program as main() runs it, live on the micrometer; `setUp` runs once
// the picture is live and opens what the signal is to find (it runs inside a dialog's exec()
// when `open` starts one). The program is ended by the signal after everything is closed.
inline void runUntilSignal(QObject* context, const std::function<void(Window&)>& beforeOpen,
                           const std::function<void()>& setUp,
                           const std::function<void(Window&)>& open) {
    auto bench = std::make_unique<Workbench>(true);
    auto w = std::make_unique<Window>(*bench);
    w->show();
    auto bridge = std::make_unique<SignalBridge>();
    QObject::connect(bridge.get(), &SignalBridge::received, w.get(), &Window::closeForSignal);
    expectLiveOnMicrometer(*w);
    if (QTest::currentTestFailed())
        return;
    if (beforeOpen)
        beforeOpen(*w);
    if (QTest::currentTestFailed())
        return;
    QTimer::singleShot(0, context, setUp);
    open(*w);
    QTRY_VERIFY_WITH_TIMEOUT(!w->isVisible(), 50000);
    w.reset();
    bench.reset();
    const int caught = bridge->firstReceived();
    bridge.reset();
    QVERIFY(caught == SIGTERM);
    SignalBridge::endBy(caught);
}

template <typename Test>
int main(int argc, char** argv) {
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QApplication app(argc, argv);
    PlatformUi::configureFonts();
    Test test;
    return QTest::qExec(&test, argc, argv);
}

}  // namespace SignalChild
