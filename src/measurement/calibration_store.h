#pragma once

#include <QJsonObject>
#include <QList>
#include <QPointF>
#include <QString>

#include <optional>

#include "measurement/calibration.h"
#include "measurement/measurement_frame.h"

// The calibrations of the user's objectives in one JSON file. Every lookup reads the file afresh,
// so a calibration saved by another running instance is seen at once; writes are serialised
// between instances by a lock file, merge into what is on disk and replace the file atomically.
class CalibrationStore {
public:
    // An empty path selects "calibration-v1.json" in the application data folder.
    explicit CalibrationStore(const QString& path = QString());

    QString path() const { return m_path; }

    std::optional<Calibration> find(int objective, const MeasurementFrame& frame) const;
    static std::optional<Calibration> fromReference(int objective, const MeasurementFrame& frame,
                                                    QPointF a, QPointF b, double microns);
    // The objectives of the last complete set saved, or 4, 10, 40.
    QList<int> objectives() const;

    // A complete set of 3 to 5 different objectives of one channel and frame size.
    bool saveSet(const QList<Calibration>& set, QString* error = nullptr);
    bool save(const Calibration& calibration, QString* error = nullptr);
    bool saveValues(const QList<Calibration>& values, QString* error = nullptr);

    static constexpr qint64 readLimit = 1024 * 1024;
    static constexpr int lockWaitMs = 1000;

private:
    QJsonObject loadDocument() const;

    QString m_path;
};
