#pragma once

#include <QByteArray>
#include <QString>

// Replaces the file at path with bytes: either the whole new content is there afterwards or the
// previous file is left exactly as it was. The content is written beside the file under a hidden
// name of its own (atomicCopyName) and reaches the disk before the rename, and the rename reaches
// it after, so a power cut right after a save keeps the new file. A symbolic link keeps pointing
// at the file it points to, and the file keeps its permissions. On failure, errorString (when
// given) receives the technical reason, for the developer log.
bool writeFileAtomically(const QString& path, const QByteArray& bytes,
                         QString* errorString = nullptr);

// Whether `name` (a file name, no folder) is one a save of a file named `fileName` writes its
// copy under: ".NAME.tessa-save-XXXXXX", a name no user would choose, so that a clean-up after
// a killed save can tell it from the user's own files.
bool isAtomicCopyName(const QString& name, const QString& fileName);

// Makes a rename or removal in the folder survive a power cut. False with the reason in
// errorString when the folder cannot be synced.
bool syncFolder(const QString& folder, QString* errorString = nullptr);

// The same for the folder that holds the file at path, after the file was renamed into it.
bool syncFolderOf(const QString& path, QString* errorString = nullptr);
