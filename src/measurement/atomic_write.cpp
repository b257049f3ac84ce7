#include "measurement/atomic_write.h"

#include "measurement/measurement_log.h"

#include <QFileInfo>
#include <QSaveFile>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace {

QString errnoText(int code) {
    return QStringLiteral("%1 (%2)").arg(QString::fromLocal8Bit(strerrordesc_np(code)),
                                         QString::fromLatin1(strerrorname_np(code)));
}

}  // namespace

bool syncFolder(const QString& folder, QString* errorString) {
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* errorString) {
    QSaveFile file(path);
    const auto fail = [&](const QString& reason) {
        if (errorString)
            *errorString = reason;
        return false;
    };
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    // The flush is checked here because QSaveFile::commit() of Qt 6.4 renames the temporary
    // file even when flushing its buffer fails (a full disk, a file size limit), which would
    // replace a good file by a truncated one.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return fail(reason);
    }
    // Qt syncs before its rename today, but says nothing of it; without the sync a crash soon
    // after the rename can leave an empty file where the old one was.
    if (::fdatasync(file.handle()) != 0) {
        const QString reason = QStringLiteral("fdatasync: %1").arg(errnoText(errno));
        file.cancelWriting();
        return fail(reason);
    }
    if (!file.commit())
        return fail(file.errorString());
    // The new content is in place; a folder that cannot be synced only weakens the guarantee
    // against a power cut, so the save stands.
    QString folderError;
    if (!syncFolder(QFileInfo(path).absolutePath(), &folderError))
        qCWarning(lcMeasurement).noquote() << "After saving" << path << folderError;
    return true;
}
