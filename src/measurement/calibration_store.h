#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "measurement/calibration.h"
#include "measurement/measurement_frame.h"

class OrderedWriter;

// The calibrations of the user's objectives in one JSON file. Every lookup reads the file afresh,
// so a calibration saved by another running instance is seen at once; writes are serialised
// between instances by a lock file, merge into what is on disk and replace the file atomically.
// A file that cannot be read is never replaced silently: it is reported (fileProblem) and moved
// aside before the next save; a file of a newer format is never written at all.
//
// A save can wait for another instance's lock for seconds, so the program saves in the
// background (saveInBackground and its kin) and learns the outcome from saveFinished; the plain
// saves block their caller and serve tools, tests and helper processes.
class CalibrationStore : public QObject {
    Q_OBJECT
public:
    // An empty path selects "calibration-v1.json" in the application data folder. Temporary
    // copies that earlier saves left behind in a crash are removed here.
    explicit CalibrationStore(const QString& path = QString(), QObject* parent = nullptr);
    // Background saves still under way are finished first: a calibration confirmed by the user
    // is on the disk when the store is gone.
    ~CalibrationStore() override;

    QString path() const { return storePath; }

    std::optional<Calibration> find(int objective, const MeasurementFrame& frame) const;
    static std::optional<Calibration> fromReference(int objective, const MeasurementFrame& frame,
                                                    QPointF a, QPointF b, double microns);
    // The objectives of the last complete set saved, or 4, 10, 40.
    QList<int> objectives() const;

    // Empty while the file reads well or does not exist yet; otherwise what is wrong with it
    // and what the next save will do, for the user.
    QString fileProblem() const;

    // A complete set of 3 to 5 different objectives of one channel and frame size. On success,
    // notice (when given) receives what the user should know beyond the save itself (where an
    // unreadable file was moved), or is cleared.
    bool saveSet(const QList<Calibration>& set, QString* error = nullptr,
                 QString* notice = nullptr);
    bool save(const Calibration& calibration, QString* error = nullptr, QString* notice = nullptr);
    bool saveValues(const QList<Calibration>& values, QString* error = nullptr,
                    QString* notice = nullptr);

    // The same saves on a thread of the store's own, one after another in the order asked, so
    // that the caller's event loop runs on while the lock is waited for. Each returns a ticket;
    // saveFinished carries it with the outcome, always later and on this object's thread, a
    // refused save included.
    quint64 saveSetInBackground(const QList<Calibration>& set);
    quint64 saveInBackground(const Calibration& calibration);
    quint64 saveValuesInBackground(const QList<Calibration>& values);
    // Background saves asked for and not yet finished on the disk.
    int savesPending() const;
    // Blocks until every background save asked for so far has finished on the disk (written or
    // refused); their saveFinished follows once the event loop runs. The program's last step
    // before it ends on a signal, so that a save under way then is still written whole.
    void waitForSaves();

    static constexpr qint64 readLimit = 1024 * 1024;
    // A lock held by a running instance is waited for this long.
    static constexpr int lockWaitMs = 1000;
    // A lock file without a readable owner is taken over once it is this old: a process killed
    // between creating the lock and writing its id leaves one behind.
    static constexpr int abandonedLockMs = 2000;
    // Temporary copies of a save killed before its rename are removed once they are this old.
    static constexpr int leftoverAgeMs = 60 * 1000;

    // How the file on disk reads.
    enum class FileState {
        Missing,   // no file yet
        Good,      // a schema 1 document
        Broken,    // there, but not a whole document of a known form
        Newer,     // a schema above 1: written by a later version
        NotAFile,  // a folder or a device where the file should be
        TooLarge,  // larger than readLimit: not read, and never replaced or moved aside for it
    };

signals:
    // notice: what the user should know beyond the save itself, as saveValues gives it.
    void saveFinished(quint64 ticket, bool ok, const QString& error, const QString& notice);

private:
    struct Document {
        FileState state = FileState::Missing;
        QJsonObject root;  // empty unless state is Good
    };
    Document loadDocument() const;
    void removeLeftovers() const;
    bool moveAside(QString* aside) const;
    quint64 inBackground(std::function<bool(QString* error, QString* notice)> save);

    QString storePath;
    quint64 lastTicket = 0;
    std::unique_ptr<OrderedWriter> saveWriter;  // made with the first background save
};
