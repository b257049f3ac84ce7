#include <QApplication>
#include <QIcon>
#include <QLoggingCategory>
#include <memory>

#include "app/app_version.h"
#include "app/developer_log.h"
#include "app/platform_ui.h"
#include "app/window.h"

int main(int argc, char** argv) {
    // Qt's default backend on Linux lists no V4L2 camera; the FFmpeg one does.
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    // Qt 6.4's FFmpeg camera plugin prints debug lines for every camera it opens; the journal is
    // the program's only log, and our own categories go to the report's ring. QT_LOGGING_RULES
    // still overrides this for a developer.
    DeveloperLog::install(QStringLiteral("default.debug=false"));
    auto app = std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("BravikLabTessa"));
    QCoreApplication::setApplicationVersion(QLatin1String(kAppVersion));
    QCoreApplication::setOrganizationName(QStringLiteral("Bravik"));
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/assets/app-icon.png")));
    PlatformUi::configureFonts();
    PlatformUi::installQtTranslation();
    QGuiApplication::setDesktopFileName(QStringLiteral("bravik-lab-tessa"));

    auto window = std::make_unique<Window>(true);
    window->show();
    const int code = app->exec();
    window.reset();
    app.reset();
    return code;
}
