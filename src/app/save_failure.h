#pragma once

#include <QString>

// Why a file the user asked for could not be written, in Russian, with the file's name: the
// notice names the file, the journal gets the full path. The cause is read from the folder as it
// is after the failure (gone, not writable, full), since the writer's own text is often only
// "unknown error".
class SaveFailure {
public:
    enum class Cause { NoFolderSetting, FolderGone, CannotCreate, NotWritable, DiskFull, Other };

    // `bytesNeeded` is about what the file would have taken; a disk with less free space than
    // that (or than a small margin) counts as full.
    static Cause cause(const QString& folder, qint64 bytesNeeded);
    // `what` is the thing in the accusative ("фото", "видео"), `path` the file meant.
    static QString text(Cause cause, const QString& what, const QString& folder,
                        const QString& path);
    static QString text(const QString& what, const QString& folder, const QString& path,
                        qint64 bytesNeeded) {
        return text(cause(folder, bytesNeeded), what, folder, path);
    }
};
