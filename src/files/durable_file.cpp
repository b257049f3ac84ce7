/*
 * Saves a file by writing a hidden copy beside it, flushing that copy to disk and renaming it over
 * the target, so the old content stays in place until the new is complete. writeFileAtomically()
 * runs these steps in a fixed order and ends with syncFolder(), which makes the rename itself
 * durable. isAtomicCopyName() recognises the names a save gives its copies, so both rely on the
 * same marker, alphabet and length.
 */
#include "files/durable_file.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QSaveFile>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace {

Q_LOGGING_CATEGORY(lcFiles, "tessa.files")

constexpr const char* kCopyMarker = ".tessa-save-";
constexpr char kCopyCharacters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int kCopyRandomLength = 6;

QString errnoText(int code) {
    return QStringLiteral("%1 (%2)").arg(QString::fromLocal8Bit(strerrordesc_np(code)),
                                         QString::fromLatin1(strerrorname_np(code)));
}

}  // namespace

bool syncFolder(const QString& folder, QString* errorString) {
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // errno is kept before close() runs, which may change it; 0 stands for success from here on.
    int code = fd < 0 ? errno : 0;
    if (fd >= 0) {
        if (::fsync(fd) != 0)
            code = errno;
        ::close(fd);
    }
    if (code != 0 && errorString)
        *errorString = QStringLiteral("fsync of folder %1: %2").arg(folder, errnoText(code));
    return code == 0;
}

bool syncFolderOf(const QString& path, QString* errorString) {
    return syncFolder(QFileInfo(path).absolutePath(), errorString);
}

bool isAtomicCopyName(const QString& name, const QString& fileName) {
    const QString prefix = QLatin1Char('.') + fileName + QLatin1String(kCopyMarker);
    // For the file name a.jpg the prefix .a.jpg.tessa-save- has 18 characters, so just names of 24
    // go on to the check of the last six.
    if (name.size() != prefix.size() + kCopyRandomLength || !name.startsWith(prefix))
        return false;
    for (qsizetype i = prefix.size(); i < name.size(); ++i)
        if (!QLatin1String(kCopyCharacters).contains(name.at(i)))
            return false;
    return true;
}

bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* errorString) {
    const auto fail = [&](const QString& reason) {
        if (errorString)
            *errorString = reason;
        return false;
    };
    const QFileInfo given(path);
    // A link is resolved first, so the copy lands in the folder of the real file, and the rename
    // replaces that file and not the link.
    const QFileInfo target(given.isSymLink() ? given.symLinkTarget() : given.absoluteFilePath());
    // The same words as QSaveFile's, which wrote these files before.
    if (target.isDir())
        return fail(QSaveFile::tr("Filename refers to a directory"));
    QFile copy;
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString suffix;
        // sizeof counts the closing zero byte: 63 - 1 = 62, and bounded(62) gives 0 to 61, so the
        // zero never gets into a name.
        for (int i = 0; i < kCopyRandomLength; ++i)
            suffix += QLatin1Char(kCopyCharacters[QRandomGenerator::global()->bounded(
                int(sizeof kCopyCharacters) - 1)]);
        copy.setFileName(target.dir().filePath(QLatin1Char('.') + target.fileName() +
                                               QLatin1String(kCopyMarker) + suffix));
        // NewOnly refuses a name that exists, so a copy belonging to another save is not
        // overwritten; the loop then draws a new suffix.
        if (copy.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            break;
        if (!copy.exists())
            break;  // not a name taken: the folder refuses
    }
    if (!copy.isOpen())
        return fail(copy.errorString());
    // Callers build the reason before this runs, while errno and the copy's error text still
    // describe the failure; close() and remove() could replace both.
    const auto abandon = [&](const QString& reason) {
        copy.close();
        copy.remove();
        return fail(reason);
    };
    if (target.exists() && !copy.setPermissions(target.permissions()))
        qCWarning(lcFiles).noquote()
            << "The copy of" << path << "keeps default permissions:" << copy.errorString();
    // The flush hands Qt's buffer to the kernel; fdatasync() below covers just what the kernel
    // already has.
    if (copy.write(bytes) != bytes.size() || !copy.flush())
        return abandon(copy.errorString());
    // Without the sync a crash soon after the rename can leave an empty file where the old one
    // was.
    if (::fdatasync(copy.handle()) != 0)
        return abandon(QStringLiteral("fdatasync: %1").arg(errnoText(errno)));
    copy.close();
    if (copy.error() != QFileDevice::NoError)
        return abandon(copy.errorString());
    if (std::rename(QFile::encodeName(copy.fileName()).constData(),
                    QFile::encodeName(target.absoluteFilePath()).constData()) != 0)
        return abandon(QStringLiteral("rename: %1").arg(errnoText(errno)));
    // The new content is in place; a folder that cannot be synced only weakens the guarantee
    // against a power cut, so the save stands.
    QString folderError;
    if (!syncFolder(target.absolutePath(), &folderError))
        qCWarning(lcFiles).noquote() << "After saving" << path << folderError;
    return true;
}
