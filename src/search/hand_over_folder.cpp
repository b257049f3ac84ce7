/*
 * Picks and checks the folder that receives pages for the browser, and reserves file names in it.
 * There are two candidates with the same folder name, one under the temporary location and one
 * under the user's runtime location; prepare() takes the first that can be made and passes
 * isPrivate(). existing() applies the same test but creates nothing. No result is kept between
 * calls, so an answer reflects the file system at that moment. A writer calls prepare() for the
 * folder first, then reserve() for the file.
 */
#include "search/hand_over_folder.h"

#include "search/search_log.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace {

// "ELOOP (Too many levels of symbolic links)", for the developer log.
QString errnoText(int code) {
    // strerrorname_np gives null for a code it does not know; the log then shows the number
    // instead.
    const char* name = strerrorname_np(code);
    return QStringLiteral("%1 (%2)").arg(name ? QString::fromLatin1(name) : QString::number(code),
                                         QString::fromLocal8Bit(std::strerror(code)));
}

// Why a folder that exists is not ours alone; empty when it is.
QString whyNotPrivate(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        // Copied at once, because building the text below may overwrite errno.
        const int code = errno;
        return QStringLiteral("lstat: ") + errnoText(code);
    }
    if (!S_ISDIR(info.st_mode)) {
        return S_ISLNK(info.st_mode) ? QStringLiteral("a symbolic link")
                                     : QStringLiteral("not a folder");
    }
    if (info.st_uid != ::geteuid()) {
        return QStringLiteral("owned by user %1").arg(info.st_uid);
    }
    // 077 covers the rights of group and others: 0750 & 077 leaves 050 and is refused, 0700 leaves
    // 0 and passes.
    if ((info.st_mode & 077) != 0) {
        return QStringLiteral("mode %1 lets others in")
            .arg(info.st_mode & 0777, 4, 8, QLatin1Char('0'));
    }
    return QString();
}

const QString kFolderName = QStringLiteral("BravikLabTessa-search");

// The folder itself, created with no rights for anyone else; an existing one is left as it is
// and judged by isPrivate.
bool makeFolder(const QString& path) {
    const QString parent = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(parent)) {
        return false;
    }
    const QByteArray native = QFile::encodeName(path);
    // EEXIST counts as success even if the name belongs to a file or a link, so the caller must
    // still ask isPrivate().
    if (::mkdir(native.constData(), 0700) == 0 || errno == EEXIST) {
        return true;
    }
    const QString why = errnoText(errno);
    qCWarning(lcSearch).noquote() << "hand-over folder" << path << "not made: mkdir" << why;
    return false;
}

}  // namespace

QString HandOverFolder::shared() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation))
        .absoluteFilePath(kFolderName);
}

QString HandOverFolder::fallback() {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // The empty result makes prepare() and existing() skip this candidate.
    if (runtime.isEmpty() || !isPrivate(runtime)) {
        return QString();
    }
    return QDir(runtime).absoluteFilePath(kFolderName);
}

bool HandOverFolder::isPrivate(const QString& path) {
    struct stat info {};
    const QByteArray native = QFile::encodeName(path);
    // lstat looks at the name itself, so a link fails the test even when it points to a private
    // folder. A missing path fails too.
    if (::lstat(native.constData(), &info) != 0) {
        return false;
    }
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

QString HandOverFolder::prepare() {
    for (const QString& candidate : {shared(), fallback()}) {
        if (candidate.isEmpty() || !makeFolder(candidate)) {
            continue;
        }
        if (isPrivate(candidate)) {
            return candidate;
        }
        qCWarning(lcSearch).noquote()
            << "hand-over folder" << candidate << "not used:" << whyNotPrivate(candidate);
    }
    qCWarning(lcSearch).noquote() << "no private folder for hand-over pages"
                                  << (fallback().isEmpty()
                                          ? QStringLiteral("(and no private runtime folder)")
                                          : QString());
    return QString();
}

QStringList HandOverFolder::existing() {
    QStringList folders;
    for (const QString& candidate : {shared(), fallback()}) {
        // Both locations may resolve to the same folder, which must then be listed once.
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
        // With O_CREAT, O_EXCL makes the call fail when the name is taken, a dangling link
        // included. A call interrupted by a signal is repeated.
        fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const QString why = errnoText(errno);
        qCWarning(lcSearch).noquote() << "hand-over page" << path << "not created: open" << why;
        return false;
    }
    ::close(fd);
    return true;
}
