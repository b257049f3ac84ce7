/*
 * Carries a muxer's output to a file and keeps count of how much of it the disk has confirmed.
 * Bytes pass from the AVIO buffer through write() to the descriptor and raise `written`; sync()
 * flushes, waits for the disk and lifts `durable` to the same value. The first error is kept and
 * stops later writes, after which cutToLastFragment() shortens the file to `durable`. Both it and
 * sync() must come before close(), which discards what is still buffered.
 */
#include "recording/recording_file.h"

#include "recording/recording_log.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avio.h>
#include <libavformat/version.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace {

// A fragment of 1080p video is a few megabytes; the muxer hands it over in pieces of this size.
constexpr int kBufferSize = 256 * 1024;

QString errnoText(int code) {
    const char* name = strerrorname_np(code);
    return QStringLiteral("%1 (%2)").arg(name ? QString::fromLatin1(name) : QString::number(code),
                                         QString::fromLocal8Bit(std::strerror(code)));
}

#if LIBAVFORMAT_VERSION_MAJOR >= 61
int writeCallback(void* opaque, const uint8_t* data, int size) {
    return RecordingFile::write(opaque, data, size);
}
#else
int writeCallback(void* opaque, uint8_t* data, int size) {
    return RecordingFile::write(opaque, data, size);
}
#endif

}  // namespace

RecordingFile::~RecordingFile() {
    close();
}

// A lock that cannot be had is only logged, and recording goes on without it. Failing to create
// the file or its AVIO context ends in false, with no descriptor left open.
bool RecordingFile::open(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    do {
        fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return fail("open", errno);
    // Tells another instance, which finishes the recordings a crash left, that this one is
    // being written.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        qCWarning(lcRecording).noquote() << "the file is locked by another process:" << path;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (buffer)
        context = avio_alloc_context(buffer, kBufferSize, 1, this, nullptr, writeCallback, nullptr);
    if (!context) {
        // The context did not take the buffer over, so it is freed here; av_free() accepts null
        // when the buffer itself was what failed.
        av_free(buffer);
        fail("avio_alloc_context", ENOMEM);
        close();
        return false;
    }
    // No seek callback was given, so the muxer must not count on going back to patch earlier
    // bytes.
    context->seekable = 0;
    return true;
}

// Returns `size` or a negative AVERROR, never a partial count. After the first failure later calls
// get the same error without touching the file, so nothing lands behind a gap.
int RecordingFile::write(void* opaque, const uint8_t* data, int size) {
    auto* file = static_cast<RecordingFile*>(opaque);
    if (file->errorCode)
        return AVERROR(file->errorCode);
    int done = 0;
    while (done < size) {
        size_t chunk = size_t(size - done);
        if (file->limit >= 0) {
            if (file->written >= file->limit) {
                file->fail("write", file->limitCode);
                return AVERROR(file->errorCode);
            }
            // Writes up to the limit exactly before failing, like a disk filling up: with a limit
            // of 100 and 90 written, a call with 30 bytes stores 10 and fails on the next pass.
            chunk = std::min<size_t>(chunk, size_t(file->limit - file->written));
        }
        const ssize_t n = ::write(file->fd, data + done, chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that takes nothing sets no errno; it is reported as a full disk rather than
            // tried forever.
            file->fail("write", n < 0 ? errno : ENOSPC);
            return AVERROR(file->errorCode);
        }
        done += int(n);
        file->written += n;
    }
    return size;
}

bool RecordingFile::sync() {
    if (!context || errorCode)
        return false;
    avio_flush(context);
    // The flush returns nothing, so its failure is read from the code write() stored, or from the
    // context's own error, reported as EIO.
    if (errorCode || context->error < 0)
        return fail("write", errorCode ? errorCode : EIO);
    // Nothing new since the last sync, so the wait for the disk is spared.
    if (written == durable)
        return true;
    if (::fdatasync(fd) != 0)
        return fail("fdatasync", errno);
    durable = written;
    return true;
}

// For use after a failure: ftruncate() leaves the write position beyond the new end, and it is the
// stored error that keeps write() from adding data there.
void RecordingFile::cutToLastFragment() {
    if (fd < 0 || written == durable)
        return;
    // What the muxer still holds belongs to the broken fragment too.
    if (context)
        context->buf_ptr = context->buffer;
    if (::ftruncate(fd, durable) == 0 && ::fdatasync(fd) == 0) {
        qCInfo(lcRecording).noquote() << "the file was cut back to its last whole fragment at"
                                      << durable << "bytes, from" << written;
        written = durable;
    } else {
        const int code = errno;
        qCWarning(lcRecording).noquote()
            << "the file could not be cut back to" << durable << "bytes:" << errnoText(code);
    }
}

// Can be called again, as the destructor does: released members are reset and skipped.
bool RecordingFile::close() {
    bool ok = true;
    if (context) {
        // Nothing unsynced may reach the file now: a failure has cut it, a success synced it.
        context->buf_ptr = context->buffer;
        // Freed through the context, since libavformat may have replaced the buffer from open(),
        // and avio_context_free() does not free it.
        av_freep(&context->buffer);
        avio_context_free(&context);
    }
    if (fd >= 0) {
        // Linux releases the descriptor even when close() is interrupted, so EINTR is no failure
        // and a retry could close someone else's descriptor.
        if (::close(fd) != 0 && errno != EINTR)
            ok = fail("close", errno);
        fd = -1;
    }
    return ok;
}

void RecordingFile::failBeyond(qint64 bytes, int code) {
    limit = bytes;
    limitCode = code;
}

// Keeps the first failure, since later ones tend to follow from it. Always returns false, so
// callers can return its result directly.
bool RecordingFile::fail(const char* call, int code) {
    if (!errorCode) {
        errorCode = code;
        failedCall = QStringLiteral("%1: %2").arg(QLatin1String(call), errnoText(code));
    }
    return false;
}

// Codes not listed get a general text; the exact errno stays available in failure().
QString writeFailureText(int code) {
    switch (code) {
        case ENOSPC:
            return QStringLiteral("на диске закончилось место");
        case EDQUOT:
            return QStringLiteral("исчерпана квота на диске");
        case EFBIG:
            return QStringLiteral("файл стал больше, чем позволяет этот диск");
        case EROFS:
            return QStringLiteral("диск доступен только для чтения");
        case EACCES:
        case EPERM:
            return QStringLiteral("нет доступа к файлу");
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return QStringLiteral("диск отключён");
        case EIO:
            return QStringLiteral("диск не отвечает или отключён");
        default:
            return QStringLiteral("ошибка записи на диск");
    }
}
