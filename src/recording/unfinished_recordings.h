#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <thread>

// The recordings this program has started and not yet finished, one path a line in a list of the
// program's state folder: a recording is listed as its file is created and taken off once the
// file is finished (rewritten with its index in front, or removed). What a crash, a kill or a
// disk without room for the copy left fragmented stays listed, and only those files are ever
// rewritten at a later start: never a file this program did not write.
//
// A file being written holds its writer's lock (flock, exclusive) for as long as it is written
// or rewritten, so that another instance leaves it alone.
namespace UnfinishedRecordings {

// In the program's state folder.
QString defaultListPath();
// Both under the list's own lock, so that instances do not lose each other's lines. False
// (with the reason in `detail`, in English) when the list cannot be written.
bool add(const QString& listPath, const QString& file, QString* detail = nullptr);
bool remove(const QString& listPath, const QString& file, QString* detail = nullptr);
QStringList listed(const QString& listPath);

// The file is a fragmented MP4, as a recording is while it is written.
bool isFragmented(const QString& file);
// Another process (or another descriptor of this one) holds the file's writer's lock.
bool isLockedByWriter(const QString& file);

}  // namespace UnfinishedRecordings

// Finishes at start what the list holds, on a thread of its own: each listed file that is still
// fragmented is cut back to its last whole fragment (a kill in the middle of one leaves a
// broken tail) and rewritten by the same stream copy as a normal stop, atomically and only when
// the disk has room for the copy beside it. Stale copies of that rewrite in the given folders
// and in the folders of the listed files go as well.
class RecordingRepair : public QObject {
    Q_OBJECT
public:
    explicit RecordingRepair(QObject* parent = nullptr);
    // Stops the rewrite under way (its copy is removed, the file stays as it was) and waits for
    // the thread.
    ~RecordingRepair() override;

    void setListPath(const QString& path) { listPath = path; }
    void start(const QStringList& folders = {});
    bool isRunning() const { return running; }
    // For tests and the end of the program: waits for the thread to end.
    void waitForDone();

signals:
    // A listed file is now whole; in the journal.
    void recordingFinished(const QString& file);
    void done();

private:
    void run(const QStringList& files, const QStringList& folders);
    void finishOne(const QString& file);

    QString listPath;
    std::thread worker;
    std::atomic<bool> cancel{false};
    bool running = false;
};
