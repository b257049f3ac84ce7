#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include "app/camera_record.h"

// The plain-text report saved from the diagnostics tab. The developer log's lines, when there
// are any, follow the journal under a heading of their own.
class DiagnosticsReport {
public:
    static QString text(const QString& version, const QString& qtVersion, const QDateTime& now,
                        const QList<CameraRecord>& cameras, const QString& journal,
                        const QStringList& developerLog = {});
};
