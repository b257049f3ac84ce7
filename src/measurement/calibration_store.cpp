#include "measurement/calibration_store.h"

#include "measurement/atomic_write.h"
#include "measurement/measurement_log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLineF>
#include <QLockFile>
#include <QSet>
#include <QStandardPaths>

namespace {

const QList<int> defaultObjectives{4, 10, 40};

// Lookups run again on every edit of a mark, so a broken file is reported once, not with every
// read; an empty problem means the file read well (or does not exist yet).
void noteReadProblem(const QString& path, const QString& problem) {
    static QHash<QString, QString> lastReported;
    QString& last = lastReported[path];
    if (problem == last)
        return;
    last = problem;
    if (!problem.isEmpty())
        qCWarning(lcMeasurement).noquote()
            << "Calibration file" << path << problem << "- treated as empty";
}

const char* lockErrorName(QLockFile::LockError error) {
    switch (error) {
        case QLockFile::NoError:
            return "NoError";
        case QLockFile::LockFailedError:
            return "LockFailedError";
        case QLockFile::PermissionError:
            return "PermissionError";
        case QLockFile::UnknownError:
            break;
    }
    return "UnknownError";
}

void setError(QString* error, const QString& text) {
    if (error)
        *error = text;
}

QJsonObject toJson(const Calibration& c) {
    QJsonObject o;
    o.insert(QStringLiteral("objective"), c.objective);
    o.insert(QStringLiteral("channel"), c.channel);
    o.insert(QStringLiteral("width"), c.size.width());
    o.insert(QStringLiteral("height"), c.size.height());
    o.insert(QStringLiteral("micronsPerPixel"), c.micronsPerPixel);
    o.insert(QStringLiteral("referenceMicrons"), c.referenceMicrons);
    o.insert(QStringLiteral("referencePixels"), c.referencePixels);
    o.insert(QStringLiteral("savedAt"), c.savedAt);
    return o;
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
    c.savedAt = o.value(QStringLiteral("savedAt")).toString();
    c.demo = false;
    return c;
}

}  // namespace

CalibrationStore::CalibrationStore(const QString& path) : m_path(path) {
    if (m_path.isEmpty())
        m_path = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
                 QStringLiteral("/calibration-v1.json");
}

QJsonObject CalibrationStore::loadDocument() const {
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        // No file is the normal state before the first save.
        noteReadProblem(m_path, file.exists()
                                    ? QStringLiteral("cannot be opened: %1").arg(file.errorString())
                                    : QString());
        return {};
    }
    const QByteArray bytes = file.read(readLimit);
    if (file.error() != QFileDevice::NoError) {
        noteReadProblem(m_path, QStringLiteral("cannot be read: %1").arg(file.errorString()));
        return {};
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        const QString limit = file.size() > readLimit
                                  ? QStringLiteral(" (only the first %1 of %2 bytes are read)")
                                        .arg(readLimit)
                                        .arg(file.size())
                                  : QString();
        noteReadProblem(m_path, QStringLiteral("is not valid JSON: %1 at offset %2%3")
                                    .arg(parseError.errorString())
                                    .arg(parseError.offset)
                                    .arg(limit));
        return {};
    }
    if (!document.isObject()) {
        noteReadProblem(m_path, QStringLiteral("has no JSON object at its root"));
        return {};
    }
    const QJsonObject root = document.object();
    const QJsonValue schema = root.value(QStringLiteral("schema"));
    if (schema.toInt(0) != 1) {
        // Written as JSON, so that a schema "1" in quotes reads differently from the number.
        const QByteArray text = QJsonDocument(QJsonArray{schema}).toJson(QJsonDocument::Compact);
        noteReadProblem(m_path, QStringLiteral("has schema %1, not 1")
                                    .arg(QString::fromUtf8(text.mid(1, text.size() - 2))));
        return {};
    }
    noteReadProblem(m_path, QString());
    return root;
}

std::optional<Calibration> CalibrationStore::find(int objective,
                                                  const MeasurementFrame& frame) const {
    if (!frame.valid() || frame.demo)
        return std::nullopt;
    const QJsonObject calibrations =
        loadDocument().value(QStringLiteral("calibrations")).toObject();
    const QSize size = frame.image.size();
    const Calibration c =
        fromJson(calibrations.value(key(objective, frame.channel, size)).toObject());
    if (!c.valid() || c.objective != objective || c.channel != frame.channel || c.size != size)
        return std::nullopt;
    return c;
}

std::optional<Calibration> CalibrationStore::fromReference(int objective,
                                                           const MeasurementFrame& frame, QPointF a,
                                                           QPointF b, double microns) {
    if (!frame.valid())
        return std::nullopt;
    const double right = frame.image.width() - 1;
    const double bottom = frame.image.height() - 1;
    const auto inside = [&](QPointF p) {
        return p.x() >= 0 && p.y() >= 0 && p.x() <= right && p.y() <= bottom;
    };
    if (!inside(a) || !inside(b))
        return std::nullopt;
    Calibration c;
    c.objective = objective;
    c.channel = frame.channel;
    c.size = frame.image.size();
    c.referencePixels = QLineF(a, b).length();
    c.referenceMicrons = microns;
    c.micronsPerPixel = microns / c.referencePixels;
    c.savedAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    c.demo = frame.demo;
    if (!c.valid())
        return std::nullopt;
    return c;
}

QList<int> CalibrationStore::objectives() const {
    const QJsonArray array = loadDocument().value(QStringLiteral("objectives")).toArray();
    QList<int> result;
    for (const QJsonValue& value : array) {
        const int objective = value.toInt(0);
        if (objective < 1 || objective > 150 || result.contains(objective))
            return defaultObjectives;
        result.append(objective);
    }
    if (result.size() < 3 || result.size() > 5)
        return defaultObjectives;
    return result;
}

bool CalibrationStore::saveSet(const QList<Calibration>& set, QString* error) {
    bool ok = set.size() >= 3 && set.size() <= 5;
    QSet<int> seen;
    for (const Calibration& c : set) {
        if (!ok)
            break;
        ok = c.valid() && !c.demo && c.channel == set.first().channel &&
             c.size == set.first().size && !seen.contains(c.objective);
        seen.insert(c.objective);
    }
    if (!ok) {
        setError(error, QStringLiteral("Нужны от 3 до 5 разных объективов для одного подключения "
                                       "и размера кадра. Прежние настройки сохранены."));
        return false;
    }
    return saveValues(set, error);
}

bool CalibrationStore::save(const Calibration& calibration, QString* error) {
    return saveValues({calibration}, error);
}

bool CalibrationStore::saveValues(const QList<Calibration>& values, QString* error) {
    if (values.isEmpty()) {
        setError(error, QStringLiteral("Нет данных для сохранения."));
        return false;
    }
    for (const Calibration& c : values) {
        if (!c.valid() || c.demo) {
            setError(error, QStringLiteral("Демонстрационные или неполные данные нельзя сохранить "
                                           "как калибровку микроскопа."));
            return false;
        }
    }
    const QFileInfo info(m_path);
    if (!QDir().mkpath(info.absolutePath())) {
        qCWarning(lcMeasurement).noquote()
            << "Calibration folder" << info.absolutePath() << "cannot be created";
        setError(error, QStringLiteral(
                            "Не удалось открыть папку калибровки. Прежние настройки сохранены."));
        return false;
    }
    QLockFile lock(m_path + QStringLiteral(".lock"));
    if (!lock.tryLock(lockWaitMs)) {
        qint64 holder = 0;
        QString host, application;
        const bool known = lock.getLockInfo(&holder, &host, &application);
        qCWarning(lcMeasurement).noquote()
            << "Calibration lock" << lock.fileName() << "not taken within" << lockWaitMs
            << "ms:" << lockErrorName(lock.error())
            << (known ? QStringLiteral("(held by process %1)").arg(holder) : QString());
        setError(error, QStringLiteral("Калибровка открыта в другом экземпляре программы. "
                                       "Повторите сохранение."));
        return false;
    }

    // Merge under the lock, so that keys saved meanwhile by another instance survive.
    QJsonObject root = loadDocument();
    QJsonObject calibrations = root.value(QStringLiteral("calibrations")).toObject();
    for (const Calibration& c : values)
        calibrations.insert(key(c.objective, c.channel, c.size), toJson(c));
    root.insert(QStringLiteral("schema"), 1);
    root.insert(QStringLiteral("calibrations"), calibrations);
    if (values.size() >= 3 && values.size() <= 5) {
        QJsonArray objectives;
        for (const Calibration& c : values)
            objectives.append(c.objective);
        root.insert(QStringLiteral("objectives"), objectives);
    }

    const QByteArray bytes = QJsonDocument(root).toJson(QJsonDocument::Indented);
    QString writeError;
    if (!writeFileAtomically(m_path, bytes, &writeError)) {
        qCWarning(lcMeasurement).noquote()
            << "Calibration file" << m_path << "cannot be written:" << writeError;
        setError(error,
                 QStringLiteral("Не удалось сохранить калибровку. Прежние настройки не заменены."));
        return false;
    }
    QStringList keys;
    for (const Calibration& c : values)
        keys << key(c.objective, c.channel, c.size);
    qCInfo(lcMeasurement).noquote()
        << "Calibration file" << m_path << "saved:" << keys.join(QStringLiteral(", "));
    return true;
}
