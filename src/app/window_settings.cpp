// The main window's side of the settings dialog: the camera check, the journal and its report.
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QMediaDevices>
#include <QSaveFile>
#include <QStandardPaths>

#include "app/app_version.h"
#include "app/camera_record.h"
#include "app/developer_log.h"
#include "app/diagnostics_report.h"
#include "app/settings_dialog.h"
#include "app/window.h"
#include "files/durable_file.h"

void Window::showCameraSettings() {
    hint->hide();
    updateOptionalPanels();
    bench.beginCameraCheck();
    settingsDialog->presentCameraTab();
}

void Window::exportLog() {
    // A bare name would open the dialog in the process's working directory.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!QFileInfo(folder).isDir())
        folder = QDir::homePath();
    const QString path =
        dialogs.saveFile(settingsDialog, QStringLiteral("Сохранить диагностику"),
                         QDir(folder).filePath(QStringLiteral("Tessa-diagnostics.txt")),
                         QStringLiteral("Текст (*.txt)"));
    if (path.isEmpty())
        return;
    const QByteArray bytes =
        DiagnosticsReport::text(QLatin1String(kAppVersion), QString::fromLatin1(qVersion()),
                                QDateTime::currentDateTime(),
                                CameraRecord::from(QMediaDevices::videoInputs()),
                                bench.journal().text(), DeveloperLog::lines())
            .toUtf8();
    QSaveFile file(path);
    // The flush is checked first: commit() of Qt 6.4 renames even when flushing its buffer
    // failed (a full disk), which would leave a truncated report.
    const bool saved = file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() &&
                       file.flush() && file.commit();
    if (saved) {
        syncFolderOf(path);
        notify(QStringLiteral("Диагностика сохранена."), false);
    } else {
        qCWarning(lcApp) << "diagnostics export failed:" << file.errorString();
        dialogs.warning(settingsDialog, QStringLiteral("Не удалось сохранить диагностику"),
                        file.errorString());
    }
}
