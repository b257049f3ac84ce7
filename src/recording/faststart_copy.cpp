/*
 * Rewrites a fragmented recording as an MP4 with its index in front, and clears away copies that a
 * crash interrupted. The data goes from the demuxer packet by packet into a muxer writing a hidden
 * neighbour of the recording, which is then synced and renamed over it. Order matters: the lock is
 * taken first, the copy reaches the disk before the rename, and the folder is synced last. The
 * lock on the original also tells the cleanup that a copy is still under way, since the copy
 * itself carries none.
 */
#include "recording/faststart_copy.h"

#include "files/durable_file.h"
#include "recording/recording_log.h"
#include "recording/unfinished_recordings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

namespace {

// The prefix and suffix are wrapped around the full file name, so "a.mp4" is copied as
// ".a.mp4.faststart"; removeStale() strips the same two to find the recording again, so both sides
// must change together.
const QString kCopyPrefix = QStringLiteral(".");
const QString kCopySuffix = QStringLiteral(".faststart");
constexpr qint64 kStaleAfterMs = 60 * 1000;

QString ffmpegCall(const char* call, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QStringLiteral("%1: %2 (%3)")
        .arg(QLatin1String(call), QString::fromLocal8Bit(text), QString::number(code));
}

// strerrorname_np() gives null for a number it does not know; the number itself then stands in for
// the name. A missing file reads like "open: ENOENT (No such file or directory)".
QString errnoCall(const char* call, int code) {
    const char* name = strerrorname_np(code);
    return QStringLiteral("%1: %2 (%3)")
        .arg(QLatin1String(call), name ? QString::fromLatin1(name) : QString::number(code),
             QString::fromLocal8Bit(std::strerror(code)));
}

struct InputClose {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
// avformat_free_context() does not close the output, so on an early return pb is closed here
// first. After a finished copy pb is already null, because avio_closep() clears it.
struct OutputFree {
    void operator()(AVFormatContext* context) const {
        if (context->pb)
            avio_closep(&context->pb);
        avformat_free_context(context);
    }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

// fdatasync() works on the file, not on what this descriptor wrote, so a read-only descriptor is
// enough to flush what the muxer wrote through its own.
bool syncFile(const QString& path, QString* detail) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *detail = errnoCall("open", errno);
        return false;
    }
    const bool ok = ::fdatasync(fd) == 0;
    if (!ok)
        *detail = errnoCall("fdatasync", errno);
    ::close(fd);
    return ok;
}

// FFmpeg polls this during its input and output, and a nonzero result breaks the operation off. A
// null flag means the copy cannot be cancelled.
int cancelled(void* flag) {
    return flag && static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

// Every failure returns false with `detail` filled in and may leave a partial file at `to`;
// removing it is the caller's job. `detail` must not be null here.
bool copy(const QString& from, const QString& to, QString* detail,
          const std::atomic<bool>* cancel) {
    // With the protocol spelled out, a colon in a file name is not taken for the end of a
    // protocol's name.
    const QByteArray input = "file:" + QFile::encodeName(from);
    const QByteArray output = "file:" + QFile::encodeName(to);
    const AVIOInterruptCB interrupt{cancelled, const_cast<void*>(static_cast<const void*>(cancel))};
    AVFormatContext* opened = avformat_alloc_context();
    if (!opened) {
        *detail = ffmpegCall("avformat_alloc_context", AVERROR(ENOMEM));
        return false;
    }
    // The callback has to be in place before opening, which already reads the file.
    opened->interrupt_callback = interrupt;
    int result = avformat_open_input(&opened, input.constData(), nullptr, nullptr);
    // Ownership is taken after the call because avformat_open_input() frees the context on failure
    // and sets the pointer to null; holding it earlier would free it twice.
    std::unique_ptr<AVFormatContext, InputClose> in(opened);
    if (result < 0) {
        *detail = ffmpegCall("avformat_open_input", result);
        return false;
    }
    if (in->nb_streams != 1 || in->streams[0]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
        *detail = QStringLiteral("%1 streams, expected one video stream").arg(in->nb_streams);
        return false;
    }
    AVFormatContext* allocated = nullptr;
    result = avformat_alloc_output_context2(&allocated, nullptr, "mp4", output.constData());
    std::unique_ptr<AVFormatContext, OutputFree> out(allocated);
    if (result < 0 || !out) {
        *detail = ffmpegCall("avformat_alloc_output_context2", result < 0 ? result : ENOMEM);
        return false;
    }
    const AVStream* source = in->streams[0];
    AVStream* stream = avformat_new_stream(out.get(), nullptr);
    if (!stream) {
        *detail = ffmpegCall("avformat_new_stream", AVERROR(ENOMEM));
        return false;
    }
    result = avcodec_parameters_copy(stream->codecpar, source->codecpar);
    if (result < 0) {
        *detail = ffmpegCall("avcodec_parameters_copy", result);
        return false;
    }
    // The tag belongs to the source container; zero lets the mp4 muxer choose its own.
    stream->codecpar->codec_tag = 0;
    // For the muxer this is a wish: avformat_write_header() may settle on another time base, which
    // is why write() rescales the timestamps of each packet.
    stream->time_base = source->time_base;
    stream->avg_frame_rate = source->avg_frame_rate;
    stream->sample_aspect_ratio = source->sample_aspect_ratio;
    // Moving the index to the front reads the copy back: local files only.
    out->protocol_whitelist = av_strdup("file");
    out->interrupt_callback = interrupt;
    result = avio_open2(&out->pb, output.constData(), AVIO_FLAG_WRITE, &interrupt, nullptr);
    if (result < 0) {
        *detail = ffmpegCall("avio_open2", result);
        return false;
    }
    AVDictionary* options = nullptr;
    // The muxer writes the index at the end as usual and moves it to the front in
    // av_write_trailer().
    av_dict_set(&options, "movflags", "+faststart", 0);
    result = avformat_write_header(out.get(), &options);
    av_dict_free(&options);
    if (result < 0) {
        *detail = ffmpegCall("avformat_write_header", result);
        return false;
    }
    // The demuxer gives a sample its duration only from the next one; without it the muxer
    // would guess the last one's. So each packet waits for the next, and the last one lasts to
    // the end of the stream, as the fragments say.
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    std::unique_ptr<AVPacket, PacketFree> next(av_packet_alloc());
    if (!packet || !next) {
        *detail = ffmpegCall("av_packet_alloc", AVERROR(ENOMEM));
        return false;
    }
    // Sends one packet on and leaves it blank, since av_interleaved_write_frame() takes over its
    // reference; that makes it ready for the next move. The byte position is reset because it
    // refers to the source file.
    const auto write = [&](AVPacket* held) {
        av_packet_rescale_ts(held, source->time_base, stream->time_base);
        held->stream_index = 0;
        held->pos = -1;
        result = av_interleaved_write_frame(out.get(), held);
        if (result < 0)
            *detail = ffmpegCall("av_interleaved_write_frame", result);
        return result >= 0;
    };
    bool holding = false;
    for (;;) {
        if (cancelled(interrupt.opaque)) {
            *detail = QStringLiteral("cancelled");
            return false;
        }
        result = av_read_frame(in.get(), next.get());
        if (result == AVERROR_EOF)
            break;
        if (result < 0) {
            *detail = ffmpegCall("av_read_frame", result);
            return false;
        }
        if (holding) {
            // With decode times 3000 and 3600 and no duration, the held packet gets 600. Times
            // that do not increase leave the duration as it was.
            if (packet->duration <= 0 && next->dts > packet->dts)
                packet->duration = next->dts - packet->dts;
            if (!write(packet.get()))
                return false;
        }
        // Moving the reference copies no data and leaves `next` blank for the following read.
        av_packet_move_ref(packet.get(), next.get());
        holding = true;
    }
    if (holding) {
        // The end lies on the stream's own clock, in its time base: a start of 1000 and a duration
        // of 9000 end at 10000, so a last packet shown at 9400 lasts 600. An unknown start counts
        // as zero, and an unknown duration leaves the packet alone.
        const int64_t end =
            source->duration != AV_NOPTS_VALUE
                ? source->duration + (source->start_time != AV_NOPTS_VALUE ? source->start_time : 0)
                : AV_NOPTS_VALUE;
        if (packet->duration <= 0 && end != AV_NOPTS_VALUE && end > packet->pts)
            packet->duration = end - packet->pts;
        if (!write(packet.get()))
            return false;
    }
    result = av_write_trailer(out.get());
    if (result < 0) {
        *detail = ffmpegCall("av_write_trailer", result);
        return false;
    }
    // Closed by hand rather than by OutputFree, which drops the result: the last buffered bytes
    // are flushed here, and a full disk may show up only now.
    result = avio_closep(&out->pb);
    if (result < 0) {
        *detail = ffmpegCall("avio_closep", result);
        return false;
    }
    return true;
}

}  // namespace

// The copy shares the recording's folder, hence its file system, which rename() needs to swap the
// two in one step.
QString FaststartCopy::copyName(const QString& path) {
    const QFileInfo info(path);
    return info.dir().filePath(kCopyPrefix + info.fileName() + kCopySuffix);
}

bool FaststartCopy::replace(const QString& path, QString* detail, const std::atomic<bool>* cancel) {
    // Held on the file being replaced until it is replaced; the new file needs none, it is
    // finished.
    const int lock = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    // A lock held elsewhere fails at once instead of blocking. The message is built before
    // ::close(), which could overwrite errno.
    if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        if (detail)
            *detail = errnoCall(lock < 0 ? "open" : "flock", errno);
        if (lock >= 0)
            ::close(lock);
        return false;
    }
    const QString copyPath = copyName(path);
    QString why;
    // The sync must succeed before the rename; otherwise a power cut could leave the recording's
    // name on a file whose data never reached the disk.
    bool ok = copy(path, copyPath, &why, cancel) && syncFile(copyPath, &why);
    if (ok && std::rename(QFile::encodeName(copyPath).constData(),
                          QFile::encodeName(path).constData()) != 0) {
        why = errnoCall("rename", errno);
        ok = false;
    }
    ::close(lock);
    if (!ok) {
        QFile::remove(copyPath);
        if (detail)
            *detail = why;
        return false;
    }
    // The rename changes the folder, not the file's data, so syncing the copy did not cover it.
    syncFolderOf(path);
    return true;
}

// The name pattern needs QDir::Hidden because of the leading dot; links are passed over.
void FaststartCopy::removeStale(const QString& folder) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QFileInfoList entries =
        QDir(folder).entryInfoList({kCopyPrefix + QStringLiteral("*.mp4") + kCopySuffix},
                                   QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo& entry : entries) {
        // A modification time in the future gives a negative age, so such a copy is kept too.
        if (entry.lastModified().toUTC().msecsTo(now) < kStaleAfterMs)
            continue;  // a copy another instance is writing right now
        const QString name = entry.fileName();
        // Cuts ".a.mp4.faststart" back to "a.mp4": replace() locks the recording, not the copy, so
        // that is the file to ask about.
        const QString original = entry.dir().filePath(
            name.mid(kCopyPrefix.size(), name.size() - kCopyPrefix.size() - kCopySuffix.size()));
        if (UnfinishedRecordings::isLockedByWriter(original))
            continue;  // a slow copy of a long recording, under way
        if (QFile::remove(entry.absoluteFilePath()))
            qCInfo(lcRecording).noquote() << "removed a copy left by a crash:" << entry.fileName();
    }
}
