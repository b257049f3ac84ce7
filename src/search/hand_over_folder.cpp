#include "search/hand_over_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace {

const QString kFolderName = QStringLiteral("BravikLabTessa-search");

// The folder itself, created with no rights for anyone else; an existing one is left as it is
// and judged by isPrivate.
bool makeFolder(const QString& path) {
    const QString parent = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(parent)) {
        return false;
    }
    const QByteArray native = QFile::encodeName(path);
    return ::mkdir(native.constData(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

QString HandOverFolder::shared() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation))
        .absoluteFilePath(kFolderName);
}

QString HandOverFolder::fallback() {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty() || !isPrivate(runtime)) {
        return QString();
    }
    return QDir(runtime).absoluteFilePath(kFolderName);
}

bool HandOverFolder::isPrivate(const QString& path) {
    struct stat info {};
    const QByteArray native = QFile::encodeName(path);
    if (::lstat(native.constData(), &info) != 0) {
        return false;
    }
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

QString HandOverFolder::prepare() {
    for (const QString& candidate : {shared(), fallback()}) {
        if (!candidate.isEmpty() && makeFolder(candidate) && isPrivate(candidate)) {
            return candidate;
        }
    }
    return QString();
}

QStringList HandOverFolder::existing() {
    QStringList folders;
    for (const QString& candidate : {shared(), fallback()}) {
        if (!candidate.isEmpty() && isPrivate(candidate) && !folders.contains(candidate)) {
            folders << candidate;
        }
    }
    return folders;
}

bool HandOverFolder::reserve(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    int fd;
    do {
        fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}
