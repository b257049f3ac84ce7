#pragma once

#include <QByteArray>
#include <QString>

// Replaces the file at path with bytes through QSaveFile: either the whole new content is there
// afterwards or the previous file is left exactly as it was. The content reaches the disk before
// the rename and the rename reaches it after, so a power cut right after a save keeps the new
// file. On failure, errorString (when given) receives the technical reason, for the developer log.
bool writeFileAtomically(const QString& path, const QByteArray& bytes,
                         QString* errorString = nullptr);

// Makes a rename or removal in the folder survive a power cut. False with the reason in
// errorString when the folder cannot be synced.
bool syncFolder(const QString& folder, QString* errorString = nullptr);
