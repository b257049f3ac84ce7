#pragma once

#include <QList>
#include <QString>

#include <optional>

#include "measurement/calibration.h"

// A calibration left unfinished when the program was ended from outside: the objectives chosen
// and those already confirmed. It lives in a file of its own beside the calibration file, so
// that the calibration file is still written only when the user saves the set, and neither the
// store's loader nor its clean-up of leftovers ever reads or removes it.
struct CalibrationDraft {
    bool singleObjective = false;
    QList<int> objectives;         // in the order the wizard walks them
    QList<Calibration> confirmed;  // a subset of objectives, each at most once

    // "calibration-v1.draft.json" beside the calibration file at calibrationPath.
    static QString pathFor(const QString& calibrationPath);
    // Written whole or not at all (a kill half way leaves the previous draft or none).
    static bool save(const QString& calibrationPath, const CalibrationDraft& draft,
                     QString* error = nullptr);
    // Nothing when there is no draft or it does not read as one.
    static std::optional<CalibrationDraft> load(const QString& calibrationPath);
    static void remove(const QString& calibrationPath);
};
