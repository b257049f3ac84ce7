#include "measurement/calibration_draft.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace {

constexpr qint64 draftReadLimit = 256 * 1024;

QJsonObject toJson(const Calibration& c) {
    return QJsonObject{{QStringLiteral("objective"), c.objective},
                       {QStringLiteral("channel"), c.channel},
                       {QStringLiteral("width"), c.size.width()},
                       {QStringLiteral("height"), c.size.height()},
                       {QStringLiteral("micronsPerPixel"), c.micronsPerPixel},
                       {QStringLiteral("referenceMicrons"), c.referenceMicrons},
                       {QStringLiteral("referencePixels"), c.referencePixels}};
}

Calibration fromJson(const QJsonObject& o) {
    Calibration c;
    c.objective = o.value(QStringLiteral("objective")).toInt(0);
    c.channel = o.value(QStringLiteral("channel")).toString();
    c.size = QSize(o.value(QStringLiteral("width")).toInt(0),
                   o.value(QStringLiteral("height")).toInt(0));
    c.micronsPerPixel = o.value(QStringLiteral("micronsPerPixel")).toDouble(0);
    c.referenceMicrons = o.value(QStringLiteral("referenceMicrons")).toDouble(0);
    c.referencePixels = o.value(QStringLiteral("referencePixels")).toDouble(0);
    return c;
}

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
        confirmed << toJson(c);
    const QJsonObject root{{QStringLiteral("schema"), 1},
                           {QStringLiteral("single"), draft.singleObjective},
                           {QStringLiteral("objectives"), objectives},
                           {QStringLiteral("confirmed"), confirmed}};
    QSaveFile file(pathFor(calibrationPath));
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(root).toJson()) < 0 ||
        !file.commit()) {
        if (error)
            *error = QStringLiteral("Не удалось сохранить незавершённую калибровку: %1")
                         .arg(file.errorString());
        return false;
    }
    return true;
}

std::optional<CalibrationDraft> CalibrationDraft::load(const QString& calibrationPath) {
    QFile file(pathFor(calibrationPath));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonObject root = QJsonDocument::fromJson(file.read(draftReadLimit)).object();
    if (root.value(QStringLiteral("schema")).toInt() != 1)
        return std::nullopt;
    CalibrationDraft draft;
    draft.singleObjective = root.value(QStringLiteral("single")).toBool();
    for (const QJsonValue& value : root.value(QStringLiteral("objectives")).toArray()) {
        const int objective = value.toInt(0);
        if (objective < 1 || objective > 150 || draft.objectives.contains(objective))
            return std::nullopt;
        draft.objectives << objective;
    }
    if (draft.objectives.isEmpty() || draft.objectives.size() > 5 ||
        (draft.singleObjective && draft.objectives.size() != 1) ||
        (!draft.singleObjective && draft.objectives.size() < 3))
        return std::nullopt;
    QList<int> seen;
    for (const QJsonValue& value : root.value(QStringLiteral("confirmed")).toArray()) {
        const Calibration c = fromJson(value.toObject());
        // One the wizard cannot place is dropped with the rest: a half draft would mislead.
        if (!c.valid() || !draft.objectives.contains(c.objective) || seen.contains(c.objective))
            return std::nullopt;
        seen << c.objective;
        draft.confirmed << c;
    }
    return draft;
}

void CalibrationDraft::remove(const QString& calibrationPath) {
    QFile::remove(pathFor(calibrationPath));
}
