/*
 * Keeps a text list of recordings still to be finished and, on a worker thread, finishes what the
 * list holds. Changes to the list go through one read-modify-write under a lock file, so several
 * instances can share it. The repair takes a snapshot of the list and handles one file at a time:
 * it walks the MP4's top-level boxes to find the last whole fragment, cuts off the rest, has the
 * file rewritten, and only then takes it off the list. Results return to the object's own thread
 * as queued calls.
 */
#include "recording/unfinished_recordings.h"

#include "files/durable_file.h"
#include "recording/faststart_copy.h"
#include "recording/recording_log.h"
#include "recording/video_recording.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QSet>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Gives the symbolic name, as in "open: EACCES", which does not change with the locale; a code
// without a name is printed as its number.
QString errnoCall(const char* call, int code) {
    const char* name = strerrorname_np(code);
    return QStringLiteral("%1: %2").arg(QLatin1String(call),
                                        name ? QString::fromLatin1(name) : QString::number(code));
}

// The list's lock, held while it is read and written again.
class ListLock {
public:
    explicit ListLock(const QString& listPath) {
        QDir().mkpath(QFileInfo(listPath).absolutePath());
        // The lock sits on a file of its own because the list itself is deleted once it is empty:
        // a lock on a deleted file would not hold back an instance that creates a new one.
        // O_CLOEXEC keeps a started program from inheriting the descriptor and the lock with it.
        fd = ::open(QFile::encodeName(listPath + QStringLiteral(".lock")).constData(),
                    O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            failure = errnoCall("open", errno);
            return;
        }
        int result;
        // Waits as long as another holder needs; a signal only interrupts the wait, so it is taken
        // up again.
        do {
            result = ::flock(fd, LOCK_EX);
        } while (result != 0 && errno == EINTR);
        if (result != 0)
            failure = errnoCall("flock", errno);
    }
    // Closing the descriptor gives up the flock too, so the lock lasts exactly as long as the
    // object's scope.
    ~ListLock() {
        if (fd >= 0)
            ::close(fd);
    }
    ListLock(const ListLock&) = delete;
    ListLock& operator=(const ListLock&) = delete;
    // Empty when the lock is held; otherwise the call that failed and its error.
    QString failure;

private:
    int fd = -1;
};

QStringList readList(const QString& listPath) {
    QFile file(listPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList files;
    // Trimming only decides whether a line is blank. The path is kept untrimmed, since spaces at
    // its ends belong to the file's name.
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            files << QString::fromUtf8(line);
    files.removeDuplicates();
    return files;
}

// Adds or removes one path with the lock held from the reading to the writing; without that, two
// instances could each write back a list lacking the other's change.
bool change(const QString& listPath, const QString& file, bool adding, QString* detail) {
    const ListLock lock(listPath);
    if (!lock.failure.isEmpty()) {
        if (detail)
            *detail = lock.failure;
        return false;
    }
    QStringList files = readList(listPath);
    const bool present = files.contains(file);
    // Adding a listed path or removing an absent one is a success that writes nothing.
    if (present == adding)
        return true;
    if (adding)
        files << file;
    else
        files.removeAll(file);
    if (files.isEmpty() && !adding) {
        // A list that is already gone counts as removed.
        if (QFile::remove(listPath) || !QFileInfo::exists(listPath))
            return true;
        if (detail)
            *detail = QStringLiteral("cannot remove %1").arg(listPath);
        return false;
    }
    QByteArray bytes;
    for (const QString& f : std::as_const(files))
        bytes += f.toUtf8() + '\n';
    return writeFileAtomically(listPath, bytes, detail);
}

// Offsets in bytes from the start of the file; `end` is the first byte after the box.
struct Box {
    qint64 start = 0;
    qint64 end = 0;
    QByteArray type;
};

// The top-level boxes of an MP4 as far as they are whole; `complete` is false when the file
// ends inside one (or in a header that makes no sense).
QList<Box> topLevelBoxes(QFile& file, bool* complete, bool stopAtFragment = false) {
    QList<Box> boxes;
    const qint64 size = file.size();
    qint64 at = 0;
    *complete = true;
    while (at < size) {
        if (!file.seek(at) || size - at < 8) {
            *complete = false;
            break;
        }
        const QByteArray header = file.read(16);
        if (header.size() < 8) {
            *complete = false;
            break;
        }
        // Reads a big-endian number: the bytes 00 00 01 08 give 264.
        const auto be = [&](int from, int count) {
            quint64 value = 0;
            for (int i = 0; i < count; ++i)
                value = value << 8 | uchar(header[from + i]);
            return value;
        };
        quint64 length = be(0, 4);
        // A 32-bit length of 1 means that the real one follows the type as 64 bits, which makes
        // the header 16 bytes long.
        if (length == 1) {
            if (header.size() < 16) {
                *complete = false;
                break;
            }
            length = be(8, 8);
        }
        // Compared with the bytes left rather than added to `at` first, so a huge length cannot
        // overflow. A length below 8 would not even cover the header, and 0 would keep the loop in
        // place.
        if (length < 8 || length > quint64(size - at)) {
            *complete = false;
            break;
        }
        boxes << Box{at, at + qint64(length), header.mid(4, 4)};
        // One moof answers whether the file is fragmented, so a long recording need not be walked
        // to its end.
        if (stopAtFragment && boxes.constLast().type == "moof")
            break;
        at += qint64(length);
    }
    return boxes;
}

// Where the last whole fragment ends: after a moof and the mdat that follows it (and anything
// whole after those); -1 without a single whole fragment.
qint64 endOfWholeFragments(QFile& file) {
    bool complete = false;
    const QList<Box> boxes = topLevelBoxes(file, &complete);
    qint64 end = -1;
    bool inFragment = false;
    for (const Box& box : boxes) {
        if (box.type == "moof") {
            inFragment = true;
            continue;
        }
        if (box.type == "mdat" && inFragment) {
            inFragment = false;
            // With a moof at 800 to 1000, its mdat at 1000 to 5000, and then a moof at 5000 whose
            // mdat is broken off, the result is 5000: the second moof sets `inFragment`, but no
            // whole mdat follows to move `end`.
            end = box.end;
        } else if (!inFragment && end >= 0) {
            end = box.end;
        }
    }
    return end;
}

}  // namespace

QString UnfinishedRecordings::defaultListPath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
           QStringLiteral("/unfinished-recordings");
}

bool UnfinishedRecordings::add(const QString& listPath, const QString& file, QString* detail) {
    return change(listPath, file, true, detail);
}

bool UnfinishedRecordings::remove(const QString& listPath, const QString& file, QString* detail) {
    return change(listPath, file, false, detail);
}

QStringList UnfinishedRecordings::listed(const QString& listPath) {
    const ListLock lock(listPath);
    return readList(listPath);
}

bool UnfinishedRecordings::isFragmented(const QString& file) {
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        return false;
    bool complete = false;
    for (const Box& box : topLevelBoxes(input, &complete, true))
        if (box.type == "moof")
            return true;
    return false;
}

bool UnfinishedRecordings::isLockedByWriter(const QString& file) {
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A shared lock conflicts only with an exclusive one, so two instances probing at once do not
    // take each other for a writer. The probe's own lock goes with the close.
    const bool locked = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
}

RecordingRepair::RecordingRepair(QObject* parent)
    : QObject(parent), listPath(UnfinishedRecordings::defaultListPath()) {}

RecordingRepair::~RecordingRepair() {
    // Seen between two files and, through the pointer given to FaststartCopy::replace, during a
    // copy. It must be set before the join, which would otherwise wait for the whole list.
    cancel = true;
    if (worker.joinable())
        worker.join();
}

void RecordingRepair::start(const QStringList& folders) {
    if (running)
        return;
    const QStringList files = UnfinishedRecordings::listed(listPath);
    if (files.isEmpty()) {
        for (const QString& folder : folders)
            FaststartCopy::removeStale(folder);
        // Queued, so that done() arrives after start() has returned, as it does when there is
        // work.
        QMetaObject::invokeMethod(this, &RecordingRepair::done, Qt::QueuedConnection);
        return;
    }
    running = true;
    worker = std::thread([this, files, folders] { run(files, folders); });
}

// `running` and done() are not settled on return: they follow when this object's thread handles
// the queued call.
void RecordingRepair::waitForDone() {
    if (worker.joinable())
        worker.join();
}

void RecordingRepair::run(const QStringList& files, const QStringList& folders) {
    pthread_setname_np(pthread_self(), "tessa-repair");
    // Cleaned paths in a set, so that a folder given as "/a/" and "/a", or holding several listed
    // files, is gone through once.
    QSet<QString> cleaned;
    for (const QString& folder : folders)
        cleaned.insert(QDir::cleanPath(folder));
    for (const QString& file : files)
        cleaned.insert(QFileInfo(file).absolutePath());
    for (const QString& folder : std::as_const(cleaned))
        FaststartCopy::removeStale(folder);
    for (const QString& file : files) {
        if (cancel)
            break;
        finishOne(file);
    }
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared on the object's thread, where start() reads it, so a plain bool is enough.
            running = false;
            emit done();
        },
        Qt::QueuedConnection);
}

// Takes the file off the list when nothing is left to do or can be done, and leaves it listed
// where a later start may succeed: another writer, too little room, a failed cut or a cancelled
// copy.
void RecordingRepair::finishOne(const QString& file) {
    const auto drop = [&] {
        QString why;
        if (!UnfinishedRecordings::remove(listPath, file, &why))
            qCWarning(lcRecording).noquote()
                << "the list of unfinished recordings" << listPath << "cannot be written:" << why;
    };
    const QFileInfo info(file);
    if (!info.isFile() || info.isSymLink()) {
        qCInfo(lcRecording).noquote() << "an unfinished recording is gone:" << file;
        drop();
        return;
    }
    // Asked before anything is changed: a recording still being written is fragmented as well, and
    // cutting it would damage it under its writer.
    if (UnfinishedRecordings::isLockedByWriter(file)) {
        qCInfo(lcRecording).noquote() << "left alone, another instance writes it:" << file;
        return;
    }
    if (!UnfinishedRecordings::isFragmented(file)) {
        drop();  // finished after all, by the stop that did not get to take it off the list
        return;
    }
    // A kill in the middle of a fragment leaves it broken at the end; the demuxer would stop on
    // it, and some players give up on the whole file.
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        return;
    const qint64 size = input.size();
    const qint64 whole = endOfWholeFragments(input);
    input.close();
    if (whole < 0) {
        qCInfo(lcRecording).noquote() << "an unfinished recording holds no whole fragment:" << file;
        drop();
        return;
    }
    const qint64 free = VideoRecording::freeSpaceOf(info.absolutePath());
    // The copy needs a tenth more than its size beyond the reserve: 1000 MB of whole fragments
    // need over 1100 MB. A negative `free` skips the test. It comes before the cut, so a postponed
    // file stays untouched.
    if (free >= 0 && free - VideoRecording::reserveFor(0) <= whole + whole / 10) {
        qCInfo(lcRecording).noquote() << "left fragmented for now," << free
                                      << "bytes free for a copy of" << whole << "bytes:" << file;
        return;
    }
    if (whole < size) {
        if (::truncate(QFile::encodeName(file).constData(), whole) != 0) {
            qCWarning(lcRecording).noquote()
                << "an unfinished recording cannot be cut back to" << whole
                << "bytes:" << errnoCall("truncate", errno) << file;
            return;
        }
        qCInfo(lcRecording).noquote() << "an unfinished recording was cut back to its last whole"
                                      << "fragment at" << whole << "bytes, from" << size << file;
    }
    QString why;
    if (!FaststartCopy::replace(file, &why, &cancel)) {
        qCWarning(lcRecording).noquote()
            << "an unfinished recording stays fragmented, the copy failed:" << why << file;
        if (!cancel && !UnfinishedRecordings::isLockedByWriter(file))
            drop();  // a file the copy cannot read now will not read better at the next start
        return;
    }
    qCInfo(lcRecording).noquote() << "an unfinished recording was finished:" << file;
    // Last, so that a kill before this line leaves the file listed; the next start then finds it
    // no longer fragmented and just drops it.
    drop();
    QMetaObject::invokeMethod(
        this, [this, file] { emit recordingFinished(file); }, Qt::QueuedConnection);
}
