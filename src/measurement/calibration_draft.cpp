/*
 * Keeps an unfinished calibration as a JSON file that save() writes, load() reads and remove()
 * deletes. All three get the file name from pathFor(), so they meet only when given the same
 * calibration path. save() checks nothing about the draft; load() does, and a single bad entry
 * rejects the whole file.
 */
#include "measurement/calibration_draft.h"

#include "files/durable_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// A longer file is cut here, and JSON cut in the middle does not parse, so load() returns nothing.
constexpr qint64 draftReadLimit = 256 * 1024;

}  // namespace

QString CalibrationDraft::pathFor(const QString& calibrationPath) {
    return QFileInfo(calibrationPath).dir().filePath(QStringLiteral("calibration-v1.draft.json"));
}

bool CalibrationDraft::save(const QString& calibrationPath, const CalibrationDraft& draft,
                            QString* error) {
    QJsonArray objectives;
    for (int objective : draft.objectives)
        objectives << objective;
    QJsonArray confirmed;
    for (const Calibration& c : draft.confirmed)
        confirmed << calibrationToJson(c);
    const QJsonObject root{{QStringLiteral("schema"), 1},
                           {QStringLiteral("single"), draft.singleObjective},
                           {QStringLiteral("objectives"), objectives},
                           {QStringLiteral("confirmed"), confirmed}};
    // Whole or not at all, and on the disk before the program ends by its signal.
    QString reason;
    if (!writeFileAtomically(pathFor(calibrationPath), QJsonDocument(root).toJson(), &reason)) {
        if (error)
            *error =
                QStringLiteral("Не удалось сохранить незавершённую калибровку: %1").arg(reason);
        return false;
    }
    return true;
}

std::optional<CalibrationDraft> CalibrationDraft::load(const QString& calibrationPath) {
    QFile file(pathFor(calibrationPath));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Broken JSON or a root that is no object becomes an empty object, whose schema reads as 0 and
    // fails the next check.
    const QJsonObject root = QJsonDocument::fromJson(file.read(draftReadLimit)).object();
    if (root.value(QStringLiteral("schema")).toInt() != 1)
        return std::nullopt;
    CalibrationDraft draft;
    draft.singleObjective = root.value(QStringLiteral("single")).toBool();
    for (const QJsonValue& value : root.value(QStringLiteral("objectives")).toArray()) {
        // Text or a fraction reads as 0 and so falls out of the range.
        const int objective = value.toInt(0);
        if (objective < 1 || objective > 150 || draft.objectives.contains(objective))
            return std::nullopt;
        draft.objectives << objective;
    }
    // A single run has exactly one objective, a set has 3 to 5: {4, 10} is refused either way, {4,
    // 10, 40} only when single is true.
    if (draft.objectives.isEmpty() || draft.objectives.size() > 5 ||
        (draft.singleObjective && draft.objectives.size() != 1) ||
        (!draft.singleObjective && draft.objectives.size() < 3))
        return std::nullopt;
    // Objectives already confirmed, so a second entry for 10 rejects the draft. An empty confirmed
    // list is accepted: nothing was confirmed yet.
    QList<int> seen;
    for (const QJsonValue& value : root.value(QStringLiteral("confirmed")).toArray()) {
        const Calibration c = calibrationFromJson(value.toObject());
        // One the wizard cannot place is dropped with the rest: a half draft would mislead.
        if (!c.valid() || !draft.objectives.contains(c.objective) || seen.contains(c.objective))
            return std::nullopt;
        seen << c.objective;
        draft.confirmed << c;
    }
    return draft;
}

void CalibrationDraft::remove(const QString& calibrationPath) {
    // The result is ignored, so having no draft to delete is no error.
    QFile::remove(pathFor(calibrationPath));
}
