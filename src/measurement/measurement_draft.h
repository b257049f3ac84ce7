#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "measurement/measurement_frame.h"
#include "measurement/measurement_mark.h"

// Measurements left open when the program was ended from outside: every frozen frame with its
// marks, as the measuring window held them. It lives in a file of its own in the program's data
// folder, beside the calibration file, and is offered at the next opening of the window.
struct MeasurementDraft {
    struct Frame {
        MeasurementFrame frame;
        int objective = 0;  // 0: the frame may not be measured (it showed the ruler)
        int nextNumber = 1;
        QString photoName;
        QList<MeasurementMark> marks;
    };
    QList<Frame> frames;
    int shown = 0;
    bool millimetres = false;
    QStringList counterClasses;

    // "measurements-v1.draft.json" in the folder of the calibration file at calibrationPath.
    static QString pathFor(const QString& calibrationPath);
    // Written whole or not at all; error gets a Russian message.
    static bool save(const QString& calibrationPath, const MeasurementDraft& draft,
                     QString* error = nullptr);
    // Nothing when there is no draft or it does not read as one.
    static std::optional<MeasurementDraft> load(const QString& calibrationPath);
    static void remove(const QString& calibrationPath);
};
