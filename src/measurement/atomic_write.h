#pragma once

#include <QByteArray>
#include <QString>

// Replaces the file at path with bytes through QSaveFile: either the whole new content is there
// afterwards or the previous file is left exactly as it was. On failure, errorString (when given)
// receives Qt's technical reason, for the developer log.
bool writeFileAtomically(const QString& path, const QByteArray& bytes,
                         QString* errorString = nullptr);
