#include "measurement/atomic_write.h"

#include <QSaveFile>

bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* errorString) {
    QSaveFile file(path);
    const auto fail = [&] {
        if (errorString)
            *errorString = file.errorString();
        return false;
    };
    if (!file.open(QIODevice::WriteOnly))
        return fail();
    // The flush is checked here because QSaveFile::commit() of Qt 6.4 renames the temporary
    // file even when flushing its buffer fails (a full disk, a file size limit), which would
    // replace a good file by a truncated one.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        fail();
        file.cancelWriting();
        return false;
    }
    if (!file.commit())
        return fail();
    return true;
}
