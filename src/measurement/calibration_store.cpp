#include "measurement/calibration_store.h"

#include "files/durable_file.h"
#include "files/ordered_writer.h"
#include "measurement/measurement_log.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLineF>
#include <QLocale>
#include <QLockFile>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>

#include <signal.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace {

const QList<int> defaultObjectives{4, 10, 40};

// Lookups run again on every edit of a mark, so a broken file is reported once, not with every
// read; an empty problem means the file read well (or does not exist yet).
void noteReadProblem(const QString& path, const QString& problem) {
    // Lookups on the GUI thread and background saves read the file at the same time.
    static QMutex guard;
    const QMutexLocker locker(&guard);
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

enum class LockOutcome { Locked, Held, FolderUnwritable, Failed };

// Qt serialises the removal of a stale lock through a guard file beside it ("….lock.rmlock"),
// which it treats as a lock of its own with Qt's default stale time of 30 s. A process killed
// while it held that guard, before it wrote its owner into it, leaves an empty guard that keeps
// every later take-over waiting for half a minute. An empty or ownerless guard older than our
// own stale time, or one whose owner is gone, is abandoned and goes.
void removeAbandonedGuard(const QString& lockName) {
    const QString guard = lockName + QStringLiteral(".rmlock");
    const QFileInfo info(guard);
    if (!info.exists())
        return;
    QFile file(guard);
    qint64 owner = 0;
    if (file.open(QIODevice::ReadOnly))
        owner = file.readLine().trimmed().toLongLong();
    const bool ownerGone = owner > 0 && ::kill(pid_t(owner), 0) != 0 && errno == ESRCH;
    const qint64 age = info.lastModified().msecsTo(QDateTime::currentDateTime());
    if (ownerGone || (owner <= 0 && age > CalibrationStore::abandonedLockMs)) {
        qCInfo(lcMeasurement).noquote() << "Removing an abandoned lock guard" << guard;
        removeAbandonedGuard(guard);
        QFile::remove(guard);
    }
}

// Waits for the lock while a running instance holds it, and takes over what a dead one left.
// Qt removes a lock whose owner is gone, or one older than the stale time, only when no process
// holds the native lock on it, so a live holder keeps its lock however long it works; a lock
// without a readable owner is therefore waited for until it is old enough to be taken over.
LockOutcome acquire(QLockFile& lock) {
    lock.setStaleLockTime(CalibrationStore::abandonedLockMs);
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (lock.tryLock(0))
            return LockOutcome::Locked;
        if (lock.error() == QLockFile::PermissionError) {
            qCWarning(lcMeasurement).noquote()
                << "Calibration lock" << lock.fileName() << "cannot be created: PermissionError";
            return LockOutcome::FolderUnwritable;
        }
        if (lock.error() != QLockFile::LockFailedError) {
            qCWarning(lcMeasurement).noquote()
                << "Calibration lock" << lock.fileName()
                << "cannot be created:" << lockErrorName(lock.error());
            return LockOutcome::Failed;
        }
        removeAbandonedGuard(lock.fileName());
        qint64 holder = 0;
        QString host, application;
        const bool known = lock.getLockInfo(&holder, &host, &application);
        // Only a live holder is waited for briefly. A dead owner's lock can still wait behind
        // an empty guard of Qt's until that guard is old enough to count as abandoned.
        const bool elsewhere = !host.isEmpty() && host != QSysInfo::machineHostName();
        const bool holderAlive =
            known &&
            (elsewhere || (holder > 0 && (::kill(pid_t(holder), 0) == 0 || errno == EPERM)));
        const int limit = holderAlive
                              ? CalibrationStore::lockWaitMs
                              : CalibrationStore::lockWaitMs + CalibrationStore::abandonedLockMs;
        if (waited.elapsed() >= limit) {
            qCWarning(lcMeasurement).noquote()
                << "Calibration lock" << lock.fileName() << "not taken within" << waited.elapsed()
                << "ms:" << lockErrorName(lock.error())
                << (known ? QStringLiteral("(held by process %1 on %2)").arg(holder).arg(host)
                          : QStringLiteral("(held, owner unreadable)"));
            return LockOutcome::Held;
        }
        QThread::msleep(20);
    }
}

void setError(QString* error, const QString& text) {
    if (error)
        *error = text;
}

}  // namespace

CalibrationStore::CalibrationStore(const QString& path, QObject* parent)
    : QObject(parent), storePath(path) {
    if (storePath.isEmpty())
        storePath = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
                    QStringLiteral("/calibration-v1.json");
    removeLeftovers();
}

CalibrationStore::~CalibrationStore() {
    // Drained before anything the saves use goes; outcomes still queued for this object are
    // dropped with it.
    saveWriter.reset();
}

quint64 CalibrationStore::saveSetInBackground(const QList<Calibration>& set) {
    return inBackground(
        [this, set](QString* error, QString* notice) { return saveSet(set, error, notice); });
}

quint64 CalibrationStore::saveInBackground(const Calibration& calibration) {
    return inBackground([this, calibration](QString* error, QString* notice) {
        return save(calibration, error, notice);
    });
}

quint64 CalibrationStore::saveValuesInBackground(const QList<Calibration>& values) {
    return inBackground([this, values](QString* error, QString* notice) {
        return saveValues(values, error, notice);
    });
}

quint64 CalibrationStore::inBackground(std::function<bool(QString*, QString*)> save) {
    if (!saveWriter)
        saveWriter = std::make_unique<OrderedWriter>();
    const quint64 ticket = ++lastTicket;
    saveWriter->post([this, ticket, save = std::move(save)] {
        QString error, notice;
        const bool ok = save(&error, &notice);
        QMetaObject::invokeMethod(
            this,
            [this, ticket, ok, error, notice] { emit saveFinished(ticket, ok, error, notice); },
            Qt::QueuedConnection);
    });
    return ticket;
}

int CalibrationStore::savesPending() const {
    return saveWriter ? saveWriter->pending() : 0;
}

void CalibrationStore::waitForSaves() {
    if (saveWriter)
        saveWriter->waitForDone();
}

// A save killed before its rename leaves its copy behind under a hidden name of its own, which
// no user would choose; files of the user's (a "calibration-v1.json.backup") are never touched.
// A copy that reads as a whole calibration is kept as well: it may be the only place a newer
// calibration survives. Young copies may belong to a save running in another instance.
void CalibrationStore::removeLeftovers() const {
    const QFileInfo info(storePath);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QFileInfoList candidates =
        QDir(info.absolutePath())
            .entryInfoList({QLatin1Char('.') + info.fileName() + QStringLiteral(".*")},
                           QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& candidate : candidates) {
        if (!isAtomicCopyName(candidate.fileName(), info.fileName()) || candidate.isSymLink())
            continue;
        if (candidate.lastModified().toUTC().msecsTo(now) < leftoverAgeMs)
            continue;
        QFile file(candidate.absoluteFilePath());
        const QJsonObject root = file.open(QIODevice::ReadOnly)
                                     ? QJsonDocument::fromJson(file.read(readLimit)).object()
                                     : QJsonObject();
        file.close();
        if (root.contains(QStringLiteral("schema"))) {
            qCInfo(lcMeasurement).noquote() << "Kept" << candidate.absoluteFilePath()
                                            << "left behind by an interrupted save: it reads as "
                                               "a calibration";
            continue;
        }
        if (QFile::remove(candidate.absoluteFilePath()))
            qCInfo(lcMeasurement).noquote() << "Removed" << candidate.absoluteFilePath()
                                            << "left behind by an interrupted save";
        else
            qCWarning(lcMeasurement).noquote() << "Cannot remove" << candidate.absoluteFilePath()
                                               << "left behind by an interrupted save";
    }
}

CalibrationStore::Document CalibrationStore::loadDocument() const {
    const auto broken = [&](FileState state, const QString& problem) {
        noteReadProblem(storePath, problem);
        return Document{state, {}};
    };
    const QFileInfo info(storePath);
    if (!info.exists() && !info.isSymLink()) {
        noteReadProblem(storePath, QString());  // no file is the normal state before the first save
        return {};
    }
    if (!info.isFile())
        return broken(FileState::NotAFile, QStringLiteral("is not a regular file"));
    // Too large to be ours is not damaged: such a file may hold good calibrations (written by
    // hand or by a tool), so it is left as it is.
    if (info.size() > readLimit)
        return broken(
            FileState::TooLarge,
            QStringLiteral("has %1 bytes, more than the %2 read").arg(info.size()).arg(readLimit));
    QFile file(storePath);
    if (!file.open(QIODevice::ReadOnly))
        return broken(FileState::Broken,
                      QStringLiteral("cannot be opened: %1").arg(file.errorString()));
    QByteArray bytes = file.read(readLimit);
    if (file.error() != QFileDevice::NoError)
        return broken(FileState::Broken,
                      QStringLiteral("cannot be read: %1").arg(file.errorString()));
    // A power cut can leave zeros after the last byte written; white space is harmless too.
    while (!bytes.isEmpty() && (bytes.back() == '\0' || std::isspace(uchar(bytes.back()))))
        bytes.chop(1);
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        const QString limit = file.size() > readLimit
                                  ? QStringLiteral(" (only the first %1 of %2 bytes are read)")
                                        .arg(readLimit)
                                        .arg(file.size())
                                  : QString();
        return broken(FileState::Broken, QStringLiteral("is not valid JSON: %1 at offset %2%3")
                                             .arg(parseError.errorString())
                                             .arg(int(parseError.offset))
                                             .arg(limit));
    }
    if (!document.isObject())
        return broken(FileState::Broken, QStringLiteral("has no JSON object at its root"));
    const QJsonObject root = document.object();
    const QJsonValue schema = root.value(QStringLiteral("schema"));
    const double number = schema.toDouble(0);
    if (schema.isDouble() && number == 1) {
        noteReadProblem(storePath, QString());
        return {FileState::Good, root};
    }
    // Written as JSON, so that a schema "1" in quotes reads differently from the number.
    const QByteArray text = QJsonDocument(QJsonArray{schema}).toJson(QJsonDocument::Compact);
    const QString shown = QString::fromUtf8(text.mid(1, text.size() - 2));
    if (schema.isDouble() && number > 1 && std::floor(number) == number)
        return broken(FileState::Newer,
                      QStringLiteral("has schema %1, written by a later version").arg(shown));
    return broken(FileState::Broken, QStringLiteral("has schema %1, not 1").arg(shown));
}

QString CalibrationStore::fileProblem() const {
    switch (loadDocument().state) {
        case FileState::Missing:
        case FileState::Good:
            return {};
        case FileState::Broken:
            return QStringLiteral(
                       "Файл калибровки «%1» повреждён и не читается, сохранённые в "
                       "нём калибровки недоступны. При следующем сохранении он будет "
                       "отложен в ту же папку под именем с датой, а не стёрт.")
                .arg(QDir::toNativeSeparators(storePath));
        case FileState::Newer:
            return QStringLiteral(
                       "Файл калибровки «%1» записан более новой версией программы. "
                       "Эта версия не может его прочитать и не будет его менять: "
                       "калибровки из него здесь недоступны.")
                .arg(QDir::toNativeSeparators(storePath));
        case FileState::TooLarge:
            return QStringLiteral(
                       "Файл калибровки «%1» слишком велик (%2 МБ, читается не больше %3 МБ): "
                       "калибровки из него здесь недоступны. Программа не будет его менять.")
                .arg(QDir::toNativeSeparators(storePath),
                     QLocale(QLocale::Russian)
                         .toString(double(QFileInfo(storePath).size()) / (1024 * 1024), 'f', 1),
                     QString::number(readLimit / (1024 * 1024)));
        case FileState::NotAFile:
            return QStringLiteral(
                       "На месте файла калибровки «%1» находится папка или другой "
                       "объект, а не файл: калибровки не читаются и не сохраняются.")
                .arg(QDir::toNativeSeparators(storePath));
    }
    return {};
}

// "calibration-v1.json" becomes "calibration-v1.broken-20261231-071502.json" beside it, with a
// counter when two moves fall into one second.
bool CalibrationStore::moveAside(QString* aside) const {
    const QFileInfo info(storePath);
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    const QString stem = info.suffix().isEmpty() ? info.fileName() : info.completeBaseName();
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const QString counter = attempt == 1 ? QString() : QStringLiteral("-%1").arg(attempt);
        const QString target = info.absoluteDir().filePath(
            QStringLiteral("%1.broken-%2%3%4").arg(stem, stamp, counter, suffix));
        if (QFileInfo::exists(target))
            continue;
        QFile file(storePath);
        if (!file.rename(target)) {
            qCWarning(lcMeasurement).noquote()
                << "Unreadable calibration file" << storePath << "cannot be moved to" << target
                << ":" << file.errorString();
            return false;
        }
        QString folderError;
        if (!syncFolder(info.absolutePath(), &folderError))
            qCWarning(lcMeasurement).noquote() << folderError;
        qCWarning(lcMeasurement).noquote()
            << "Unreadable calibration file" << storePath << "moved to" << target;
        *aside = target;
        return true;
    }
    return false;
}

std::optional<Calibration> CalibrationStore::find(int objective,
                                                  const MeasurementFrame& frame) const {
    if (!frame.valid() || frame.demo)
        return std::nullopt;
    const QJsonObject calibrations =
        loadDocument().root.value(QStringLiteral("calibrations")).toObject();
    const QSize size = frame.image.size();
    const Calibration c = calibrationFromJson(
        calibrations.value(calibrationKey(objective, frame.channel, size)).toObject());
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
    const QJsonArray array = loadDocument().root.value(QStringLiteral("objectives")).toArray();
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

bool CalibrationStore::saveSet(const QList<Calibration>& set, QString* error, QString* notice) {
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
    return saveValues(set, error, notice);
}

bool CalibrationStore::save(const Calibration& calibration, QString* error, QString* notice) {
    return saveValues({calibration}, error, notice);
}

bool CalibrationStore::saveValues(const QList<Calibration>& values, QString* error,
                                  QString* notice) {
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
    const QFileInfo info(storePath);
    const QString folder = info.absolutePath();
    if (!QDir().mkpath(folder)) {
        qCWarning(lcMeasurement).noquote() << "Calibration folder" << folder << "cannot be created";
        setError(error, QStringLiteral(
                            "Не удалось открыть папку калибровки. Прежние настройки сохранены."));
        return false;
    }
    const QString unwritable =
        QStringLiteral(
            "Нет доступа на запись в папку калибровки «%1». Прежние настройки "
            "сохранены.")
            .arg(QDir::toNativeSeparators(folder));
    // Checked before the lock, whose creation would fail too but say less.
    if (::access(QFile::encodeName(folder).constData(), W_OK) != 0) {
        qCWarning(lcMeasurement).noquote()
            << "Calibration folder" << folder << "cannot be written:" << strerrorname_np(errno);
        setError(error, unwritable);
        return false;
    }

    // QLockFile keeps other processes out, not other threads of this one: a background save and a
    // plain one take turns here.
    static QMutex inThisProcess;
    const QMutexLocker turn(&inThisProcess);
    QLockFile lock(storePath + QStringLiteral(".lock"));
    switch (acquire(lock)) {
        case LockOutcome::Locked:
            break;
        case LockOutcome::Held:
            setError(error, QStringLiteral("Калибровка открыта в другом экземпляре программы. "
                                           "Повторите сохранение."));
            return false;
        case LockOutcome::FolderUnwritable:
            setError(error, unwritable);
            return false;
        case LockOutcome::Failed:
            setError(error, QStringLiteral(
                                "Не удалось сохранить калибровку. Прежние настройки не заменены."));
            return false;
    }

    // Merge under the lock, so that keys saved meanwhile by another instance survive.
    Document current = loadDocument();
    QString aside;
    switch (current.state) {
        case FileState::Missing:
        case FileState::Good:
        case FileState::NotAFile:  // the write below fails and says so
            break;
        case FileState::Newer:
            qCWarning(lcMeasurement).noquote()
                << "Calibration file" << storePath << "of a later version is not overwritten";
            setError(error, QStringLiteral("Файл калибровки записан более новой версией "
                                           "программы, и эта версия не будет его менять. "
                                           "Прежние настройки сохранены."));
            return false;
        case FileState::TooLarge:
            qCWarning(lcMeasurement).noquote()
                << "Calibration file" << storePath << "is too large to read and is not replaced";
            setError(error, QStringLiteral("Файл калибровки слишком велик, и программа не будет "
                                           "его менять. Прежние настройки сохранены."));
            return false;
        case FileState::Broken:
            if (!moveAside(&aside)) {
                setError(error, QStringLiteral("Не удалось сохранить калибровку. Прежние "
                                               "настройки не заменены."));
                return false;
            }
            break;
    }
    QJsonObject root = current.root;
    QJsonObject calibrations = root.value(QStringLiteral("calibrations")).toObject();
    for (const Calibration& c : values)
        calibrations.insert(calibrationKey(c.objective, c.channel, c.size), calibrationToJson(c));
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
    if (!writeFileAtomically(storePath, bytes, &writeError)) {
        qCWarning(lcMeasurement).noquote()
            << "Calibration file" << storePath << "cannot be written:" << writeError;
        setError(error,
                 QStringLiteral("Не удалось сохранить калибровку. Прежние настройки не заменены."));
        return false;
    }
    QStringList keys;
    for (const Calibration& c : values)
        keys << calibrationKey(c.objective, c.channel, c.size);
    qCInfo(lcMeasurement).noquote()
        << "Calibration file" << storePath << "saved:" << keys.join(QStringLiteral(", "));
    if (notice)
        *notice = aside.isEmpty() ? QString()
                                  : QStringLiteral(
                                        "Прежний файл калибровки не читался, поэтому он отложен "
                                        "как «%1», а калибровка записана в новый файл.")
                                        .arg(QDir::toNativeSeparators(aside));
    return true;
}
