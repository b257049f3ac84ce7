#include <QApplication>
#include <QIcon>
#include <QLoggingCategory>
#include <QMediaDevices>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "app/app_version.h"
#include "app/camera_record.h"
#include "app/camera_selection.h"
#include "app/command_line.h"
#include "app/developer_log.h"
#include "app/platform_ui.h"
#include "app/settings.h"
#include "app/signal_bridge.h"
#include "app/window.h"
#include "app/workbench.h"

namespace {

void print(FILE* to, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), to);
    std::fflush(to);
}

// Settings only: calibrations, photos and videos are files of their own and stay.
int resetSettings() {
    print(stdout, QStringLiteral("Сбросить все настройки Тессы? Калибровки, фото и видео "
                                 "останутся.\nВведите «да», чтобы подтвердить: "));
    std::string answer;
    if (!std::getline(std::cin, answer)) {
        print(stderr, QStringLiteral("\nНет подтверждения: настройки не сброшены.\n"));
        return 1;
    }
    const QString word = QString::fromLocal8Bit(answer.c_str()).trimmed().toLower();
    if (word != QStringLiteral("да") && word != QStringLiteral("д") &&
        word != QStringLiteral("yes") && word != QStringLiteral("y")) {
        print(stderr, QStringLiteral("Настройки не сброшены.\n"));
        return 1;
    }
    Settings().reset();
    print(stdout, QStringLiteral("Настройки сброшены.\n"));
    return 0;
}

// The arguments without the options that QGuiApplication takes for itself (-platform, -style…).
QStringList withoutQtOptions(const QStringList& arguments) {
    static const QStringList withValue = {"platform",        "platformpluginpath",
                                          "platformtheme",   "plugin",
                                          "qwindowgeometry", "qwindowicon",
                                          "qwindowtitle",    "session",
                                          "display",         "geometry",
                                          "style",           "stylesheet",
                                          "title",           "name",
                                          "fontengine",      "visual",
                                          "ncols",           "cmap"};
    static const QStringList flags = {"reverse", "widgetcount", "nograb", "dograb", "sync"};
    QStringList kept;
    for (int i = 0; i < arguments.size(); ++i) {
        QString name = arguments.at(i);
        if (i == 0 || !name.startsWith(QLatin1Char('-'))) {
            kept << name;
            continue;
        }
        name.remove(0, name.startsWith(QLatin1String("--")) ? 2 : 1);
        if (withValue.contains(name.section(QLatin1Char('='), 0, 0))) {
            if (!name.contains(QLatin1Char('=')))
                ++i;
            continue;
        }
        if (!flags.contains(name))
            kept << arguments.at(i);
    }
    return kept;
}

QString noDisplayText(bool named);
bool displayNamed(const QStringList& arguments);

// Help, version, the camera list, the settings reset and mistakes need no window system, so they
// are answered before the GUI application exists. Returns the exit code, or -1 to go on and start
// the program.
int answerWithoutWindow(int argc, char** argv) {
    QCoreApplication probe(argc, argv);
    PlatformUi::installQtTranslation();
    const CommandLine line = CommandLine::parse(withoutQtOptions(QCoreApplication::arguments()));
    switch (line.action) {
        case CommandLine::Action::Help:
        case CommandLine::Action::Version:
            print(stdout, line.text);
            return 0;
        case CommandLine::Action::ListCameras:
            print(stdout, CommandLine::cameraList(CameraRecord::from(QMediaDevices::videoInputs()),
                                                  [](const CameraRecord& camera) {
                                                      return CameraSelection::recognised(
                                                          camera, PlatformUi::sysfsRootDefault());
                                                  }));
            return 0;
        case CommandLine::Action::ResetSettings:
            return resetSettings();
        case CommandLine::Action::Error:
            print(stderr, line.text + QLatin1Char('\n'));
            return 2;
        case CommandLine::Action::Run:
            break;
    }
    if (!displayNamed(QCoreApplication::arguments())) {
        print(stderr, noDisplayText(false));
        return 1;
    }
    return -1;
}

QString noDisplayText(bool named) {
    return (named ? QStringLiteral("Тессе нужен графический экран, а подключиться к нему не "
                                   "удалось. ")
                  : QStringLiteral("Тессе нужен графический экран, а его нет (не заданы DISPLAY "
                                   "и WAYLAND_DISPLAY). ")) +
           QStringLiteral(
               "Запустите программу в графическом сеансе. Без экрана работают "
               "--help, --version и --list-cameras.\n");
}

// A window system to connect to: named in the environment, or a platform chosen by hand (Qt
// then reports for itself whether it starts).
bool displayNamed(const QStringList& arguments) {
    if (!qEnvironmentVariableIsEmpty("DISPLAY") ||
        !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
        !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return true;
    for (const QString& argument : arguments)
        if (argument == QLatin1String("-platform") || argument == QLatin1String("--platform") ||
            argument.startsWith(QLatin1String("-platform=")) ||
            argument.startsWith(QLatin1String("--platform=")))
            return true;
    return false;
}

// While the GUI application starts: a display that is named but cannot be reached ends Qt with
// a fatal message in English; the user gets ours instead, and the exit code of a failure.
QtMessageHandler previousHandler = nullptr;
void startupHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg && message.contains(QLatin1String("platform plugin"))) {
        print(stderr, noDisplayText(true));
        std::_Exit(1);
    }
    // Qt's own complaints on the way there (the display it could not reach) go to the
    // developer log only when one was asked for.
    if (message.startsWith(QLatin1String("qt.qpa.")) ||
        (context.category && QByteArray(context.category).startsWith("qt.qpa")))
        return;
    if (previousHandler)
        previousHandler(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
    // Qt's default backend on Linux lists no V4L2 camera; the FFmpeg one does.
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    // Qt 6.4's FFmpeg camera plugin prints debug lines for every camera it opens; the journal is
    // the program's only log, and our own categories go to the report's ring. QT_LOGGING_RULES
    // still overrides this for a developer.
    DeveloperLog::install(QStringLiteral("default.debug=false"));
    if (const int code = answerWithoutWindow(argc, argv); code >= 0)
        return code;

    previousHandler = qInstallMessageHandler(startupHandler);
    auto app = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(previousHandler);
    QCoreApplication::setApplicationName(QStringLiteral("BravikLabTessa"));
    QCoreApplication::setApplicationVersion(QLatin1String(kAppVersion));
    QCoreApplication::setOrganizationName(QStringLiteral("Bravik"));
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/assets/app-icon.png")));
    PlatformUi::configureFonts();
    PlatformUi::installQtTranslation();
    QGuiApplication::setDesktopFileName(QStringLiteral("bravik-lab-tessa"));

    const CommandLine line = CommandLine::parse(QCoreApplication::arguments());

    // The work outlives its window: a video is finished and a series ended after the window has
    // gone.
    auto bench = std::make_unique<Workbench>(line.autoConnect);
    if (!line.camera.isEmpty() && !bench->setStartCamera(line.camera))
        print(stderr, CommandLine::unknownCameraText(line.camera) + QLatin1Char('\n'));
    auto window = std::make_unique<Window>(*bench);
    window->show();
    // Ended from outside, the program closes as its window does: the video finished, the search
    // pages removed, the settings written.
    auto bridge = std::make_unique<SignalBridge>();
    QObject::connect(bridge.get(), &SignalBridge::received, window.get(), &Window::closeForSignal);
    const int code = app->exec();
    window.reset();
    bench.reset();
    const int caught = bridge->firstReceived();
    bridge.reset();
    app.reset();
    // Once everything is closed, the signal still ends the program, so that whoever started it
    // learns how it ended (a shell stops its loop on Ctrl+C).
    if (caught)
        SignalBridge::endBy(caught);
    return code;
}
