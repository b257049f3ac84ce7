#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include "app/camera_record.h"

// The plain-text report saved from the diagnostics tab.
class DiagnosticsReport {
public:
    static QString text(const QString& version, const QString& qtVersion, const QDateTime& now,
                        const QList<CameraRecord>& cameras, const QString& journal);
};
