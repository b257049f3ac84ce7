#include "measurement/atomic_write.h"

#include <QSaveFile>

bool writeFileAtomically(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The flush is checked here because QSaveFile::commit() of Qt 6.4 renames the temporary
    // file even when flushing its buffer fails (a full disk, a file size limit), which would
    // replace a good file by a truncated one.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}
