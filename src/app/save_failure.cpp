/*
 * Probes the target folder in a fixed order and returns the first reason that holds: no folder
 * set, folder missing or not a directory, no write access, too little free space. The wording is a
 * separate step that works on strings alone and does not touch the disk. Nothing is kept between
 * calls, so an answer describes the folder at the moment of the call.
 */
#include "app/save_failure.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

#include <unistd.h>

namespace {

// Less than this free beside the file counts as full: a file system keeps blocks of its own.
constexpr qint64 kFullMargin = 64 * 1024;

// cleanPath drops a trailing slash, which would otherwise leave fileName() empty: "/a/b/" gives
// "b". The root has no name, so "/" is returned as it is.
QString folderName(const QString& folder) {
    const QString name = QFileInfo(QDir::cleanPath(folder)).fileName();
    return name.isEmpty() ? QDir::cleanPath(folder) : name;
}

}  // namespace

SaveFailure::Cause SaveFailure::cause(const QString& folder, qint64 bytesNeeded) {
    if (folder.trimmed().isEmpty())
        return Cause::NoFolderSetting;
    const QFileInfo info(folder);
    if (!info.exists() || !info.isDir()) {
        // A folder that was never there is made on the first save: what stops that is the
        // nearest existing path above it.
        QString above = QDir::cleanPath(info.absoluteFilePath());
        // Climbs one level at a time; a root is its own path(), and that ends the loop when
        // nothing on the way exists.
        while (!QFileInfo::exists(above) && above != QFileInfo(above).path())
            above = QFileInfo(above).path();
        const QFileInfo existing(above);
        if (existing.exists() && !existing.isDir())
            return Cause::CannotCreate;
        // Making an entry in a directory takes both write and search permission, hence the two
        // flags.
        if (above != QDir::cleanPath(info.absoluteFilePath()) &&
            ::access(QFile::encodeName(above).constData(), W_OK | X_OK) != 0)
            return Cause::NotWritable;
        return info.exists() ? Cause::CannotCreate : Cause::FolderGone;
    }
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0)
        return Cause::NotWritable;
    const QStorageInfo storage(folder);
    // A need below the margin is raised to it, so 0 bytes needed still reports a full disk under
    // 64 KiB free.
    if (storage.isValid() && storage.bytesAvailable() >= 0 &&
        storage.bytesAvailable() < qMax(bytesNeeded, kFullMargin))
        return Cause::DiskFull;
    return Cause::Other;
}

QString SaveFailure::text(Cause cause, const QString& what, const QString& folder,
                          const QString& path) {
    const QString file = QFileInfo(path).fileName();
    switch (cause) {
        case Cause::NoFolderSetting:
            return QStringLiteral("Папка для %1 не задана: выберите её в настройках.").arg(what);
        case Cause::FolderGone:
            return QStringLiteral(
                       "Папка «%1» пропала: %2 не сохранено. Выберите папку в "
                       "настройках.")
                .arg(folderName(folder), what);
        case Cause::CannotCreate:
            return QStringLiteral(
                       "Не удалось создать папку «%1»: %2 не сохранено. Выберите "
                       "другую папку в настройках.")
                .arg(folderName(folder), what);
        case Cause::NotWritable:
            return QStringLiteral("Нет права записи в папку «%1»: %2 не сохранено.")
                .arg(folderName(folder), what);
        case Cause::DiskFull:
            return QStringLiteral("На диске нет места: %1 «%2» не сохранено.").arg(what, file);
        case Cause::Other:
            break;
    }
    return QStringLiteral("Не удалось сохранить %1 «%2». Проверьте папку в настройках.")
        .arg(what, file);
}
