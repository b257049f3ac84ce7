#include "recording/video_encoder.h"

#include "capture/frame_decoder.h"
#include "capture/frame_queue.h"
#include "capture/screen_decoder.h"

#include "recording/faststart_copy.h"
#include "recording/recording_file.h"
#include "recording/recording_log.h"
#include "recording/stream_output.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QStringList>

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <pthread.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <libyuv/planar_functions.h>
#include <libyuv/rotate.h>

namespace {

// "ultrafast" keeps 1080p at 30 frames per second within two cores, with room left for decoding
// and painting the camera picture, holds few frames (about 70 MB at 1080p) and writes from the
// first frame on. The slower presets give smaller files of the same quality, but cost more
// than two cores and, from "veryfast" on, some 300 MB of look-ahead and a stall at the start.
// CRF 18 keeps the fine structure of a specimen (the lines of a stage micrometer, cell walls)
// that higher values smear.
constexpr const char* kEncoderName = "libx264";
constexpr const char* kPreset = "ultrafast";
constexpr const char* kCrf = "18";
// Frame threads cost a few frames of memory each; beyond eight they add latency, not speed.
constexpr int kMaxThreads = 8;
// A fragment begins at every keyframe and is on the disk as soon as the next one begins: a kill
// loses at most this much of the recording, plus what the encoder holds back. A keyframe costs a
// few frames' worth of bytes (the file grows by about a quarter against one a second).
constexpr qint64 kKeyframeIntervalUs = 500000;
// Frame threads hold several frames each before any reaches the muxer, which a kill loses too
// (with fragments of a second: 0.7 s on average, up to 1.3 s; of half a second: up to 0.7 s).
// Slice threads hold none. Measured on two cores at 1080p30 (bench_recording, bench_kill_loss):
// they cost the CPU frame threads cost (8.5 to 8.8 ms a frame against 8.6 to 8.8) and 15 MB less
// memory, where frame threads would need fragments of a quarter second, 9.2 ms a frame and
// files three quarters larger.
constexpr bool kNoDelay = true;
// x264 would otherwise add keyframes of its own only every 250 frames; the interval above rules.
constexpr int kMaxGopSeconds = 10;
// A broadcast's server that takes nothing for this long counts as gone; so does one that does
// not answer a connection within it.
constexpr qint64 kNetworkWaitMs = 5000;

// Owners of FFmpeg's objects, so that every way out of a function releases what it made.
struct FormatContextFree {
    void operator()(AVFormatContext* context) const {
        if (context->pb && !(context->flags & AVFMT_FLAG_CUSTOM_IO))
            avio_closep(&context->pb);
        avformat_free_context(context);
    }
};
struct CodecContextFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextFree>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

QString ffmpegError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromLocal8Bit(text);
}

QString versionText(unsigned version) {
    return QStringLiteral("%1.%2.%3")
        .arg(AV_VERSION_MAJOR(version))
        .arg(AV_VERSION_MINOR(version))
        .arg(AV_VERSION_MICRO(version));
}

// "avformat_write_header: No space left on device (-28)", for the developer log.
QString failedCall(const char* call, int code) {
    return QStringLiteral("%1: %2 (%3)")
        .arg(QLatin1String(call), ffmpegError(code), QString::number(code));
}

int usableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return std::max(1, CPU_COUNT(&set));
}

int encoderThreads() {
    return std::clamp(usableCpus() * 3 / 2, 1, kMaxThreads);
}

// FFmpeg speaks at "info" level by default (encoder banners and statistics on every recording);
// only real errors belong on the program's standard error.
void quietFfmpeg() {
    static const bool done = [] {
        if (av_log_get_level() == AV_LOG_INFO)
            av_log_set_level(AV_LOG_ERROR);
        return true;
    }();
    (void)done;
}

// 4:2:0 needs even dimensions: an odd last row or column is left out.
int evenDown(int value) {
    return std::max(2, value & ~1);
}

CodecContextPtr newEncoderContext(const AVCodec* codec, int width, int height, double frameRate,
                                  bool globalHeader) {
    CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context)
        return nullptr;
    context->width = evenDown(width);
    context->height = evenDown(height);
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->time_base = AVRational{1, 1000000};
    context->framerate = av_d2q(frameRate, 1000000);
    context->sample_aspect_ratio = AVRational{1, 1};
    // What the planes carry: the camera's BT.601 matrix (a JPEG's full range squeezed into the
    // video range on the way, which every player reads alike), and sRGB colours, whose primaries
    // are BT.709's.
    context->color_range = AVCOL_RANGE_MPEG;
    context->colorspace = AVCOL_SPC_SMPTE170M;
    context->color_primaries = AVCOL_PRI_BT709;
    context->color_trc = AVCOL_TRC_IEC61966_2_1;
    context->thread_count = encoderThreads();
    context->gop_size = std::max(1, int(std::lround(frameRate * kMaxGopSeconds)));
    if (globalHeader)
        context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    return context;
}

int openEncoder(AVCodecContext* context, const AVCodec* codec, bool noDelay = false,
                int bitsPerSecond = 0) {
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", kPreset, 0);
    // A broadcast has to fit the line to the server: a bitrate with a one-second buffer, where
    // a file keeps its quality whatever it costs.
    if (bitsPerSecond > 0) {
        context->bit_rate = bitsPerSecond;
        context->rc_max_rate = bitsPerSecond;
        context->rc_buffer_size = bitsPerSecond;
    } else {
        av_dict_set(&options, "crf", kCrf, 0);
    }
    // A shot of a time-lapse must reach the file before the next one is taken, minutes later:
    // no frame threads holding frames back.
    if (noDelay)
        av_dict_set(&options, "tune", "zerolatency", 0);
    // x264 rounds its larger buffers up to whole 2 MiB pages and asks for transparent huge
    // pages, which makes each such page resident at once, touched or not. Measured at 720p:
    // 8 MiB less at the peak of a recording, no processor time more that the runs could tell.
    prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
    const int result = avcodec_open2(context, codec, &options);
    av_dict_free(&options);
    return result;
}

}  // namespace

struct VideoEncoder::Shared {
    // The GUI thread waits for this one in every hand-over: it is held for a few instructions
    // only, never across a call that may block or take long.
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable finished;
    std::mutex postMutex;
    VideoEncoder* owner = nullptr;  // guarded by postMutex; null once the GUI-side object is gone

    // Guarded by mutex (pushed to under it, so that the encoder thread's wait sees every frame).
    std::unique_ptr<FrameQueue> queue;
    bool waiting = false;  // the encoder thread waits for a frame
    bool held = false;     // the encoder thread leaves the queue alone (tests only)
    bool stopRequested = false;
    bool closed = false;  // the encoder thread takes no more frames
    bool done = false;    // the encoder thread has finished and touches nothing any more

    // Owned by the GUI thread until record(), then by the encoder thread.
    RecordingFile file;
    QString path;
    FormatContextPtr format;
    CodecContextPtr codec;
    AVStream* stream = nullptr;  // belongs to format
    FramePtr frame;
    PacketPtr packet;
    FrameDecoder decoder;
    // The screen path, handed the planes of each camera frame decoded; null once the GUI-side
    // object is gone. Guarded by screenMutex.
    std::mutex screenMutex;
    ScreenDecoder* screen = nullptr;
    std::vector<uchar> planes;   // a frame's planes where they cannot go straight into `frame`
    std::atomic<int> mirror{0};  // 1: left and right, 2: top and bottom
    bool headerWritten = false;
    qint64 headerBytes = 0;
    QString detail;  // the first failure in English, for the developer log
    std::atomic<quint64> damaged{0};
    qint64 lastDecodedUs = 0;  // the stamp of the last frame that decoded, or the start
    qint64 damagedRun = 0;     // damaged frames since the last one that decoded
    bool damagedEnd = false;   // the recording ends: no frame decoded for too long
    qint64 lastPts = AV_NOPTS_VALUE;
    qint64 lastKeyPts = AV_NOPTS_VALUE;
    qint64 frames = 0;
    quint64 recording = 0;
    int width = 0;
    int height = 0;
    double frameRate = 30;
    Pacing pacing;
    bool faststart = true;  // guarded by mutex: set by stop()
    // A broadcast: the address the muxer writes to instead of `file`, and its bitrate.
    QByteArray url;
    int bitsPerSecond = 0;
    StreamInterrupt network;

    void post(const std::function<void(VideoEncoder*)>& call) {
        std::lock_guard<std::mutex> lock(postMutex);
        if (!owner)
            return;
        VideoEncoder* receiver = owner;
        QMetaObject::invokeMethod(
            receiver, [receiver, call] { call(receiver); }, Qt::QueuedConnection);
    }

    void note(const QString& what) {
        if (detail.isEmpty())
            detail = what;
    }
    // A failed muxer call: the file's own errno when the file refused the bytes.
    void muxerFailed(const char* call, int code, const QString& prefix, QString* error) {
        if (!url.isEmpty()) {
            *error = StreamOutput::failureText(code);
            note(failedCall(call, code));
        } else if (file.error()) {
            *error = prefix.isEmpty()
                         ? writeFailureText(file.error())
                         : prefix + QStringLiteral(": ") + writeFailureText(file.error());
            note(QStringLiteral("%1: %2").arg(QLatin1String(call), file.failure()));
        } else {
            *error = prefix.isEmpty() ? QStringLiteral("ошибка записи файла") : prefix;
            note(failedCall(call, code));
        }
    }
    void run();
    bool start(QString* error);
    bool encode(const CompressedFrame& source, qint64 startUs, qint64 endUs, QString* error);
    bool decodeInto(const CompressedFrame& source, QString* why);
    void toScreen(const CompressedFrame& source, const uchar* y, int strideY, const uchar* u,
                  int strideU, const uchar* v, int strideV);
    bool writePackets(qint64 durationUs, QString* error);
    void finish(QString* error);
    void release();
};

bool VideoEncoder::Shared::start(QString* error) {
    if (width < 2 || height < 2) {
        *error = QStringLiteral("кадр %1 × %2 слишком мал для видео").arg(width).arg(height);
        note(QStringLiteral("a %1x%2 frame is too small for 4:2:0 video").arg(width).arg(height));
        return false;
    }
    const AVCodec* encoder = avcodec_find_encoder_by_name(kEncoderName);
    if (!encoder) {
        *error = QStringLiteral("кодировщик H.264 не найден");
        note(
            QStringLiteral("avcodec_find_encoder_by_name: no %1").arg(QLatin1String(kEncoderName)));
        return false;
    }
    codec = newEncoderContext(encoder, width, height, frameRate,
                              format->oformat->flags & AVFMT_GLOBALHEADER);
    stream = avformat_new_stream(format.get(), nullptr);
    frame.reset(av_frame_alloc());
    packet.reset(av_packet_alloc());
    if (!codec || !stream || !frame || !packet) {
        *error = QStringLiteral("недостаточно памяти");
        note(failedCall("allocating the codec context, stream, frame and packet", AVERROR(ENOMEM)));
        return false;
    }
    const bool holdsNoFrame =
        pacing.keyframeEveryFrame || (pacing.noDelay < 0 ? kNoDelay : pacing.noDelay > 0);
    int result = openEncoder(codec.get(), encoder, holdsNoFrame, bitsPerSecond);
    if (result < 0) {
        *error = QStringLiteral("кодировщик H.264 не запустился");
        note(failedCall("avcodec_open2", result));
        return false;
    }
    frame->format = codec->pix_fmt;
    frame->width = codec->width;
    frame->height = codec->height;
    frame->color_range = codec->color_range;
    frame->colorspace = codec->colorspace;
    frame->color_primaries = codec->color_primaries;
    frame->color_trc = codec->color_trc;
    result = av_frame_get_buffer(frame.get(), 0);
    const char* call = "av_frame_get_buffer";
    if (result >= 0) {
        result = avcodec_parameters_from_context(stream->codecpar, codec.get());
        call = "avcodec_parameters_from_context";
    }
    if (result < 0) {
        *error = QStringLiteral("не удалось подготовить кадр");
        note(failedCall(call, result));
        return false;
    }
    stream->time_base = AVRational{1, 90000};
    stream->avg_frame_rate = codec->framerate;
    stream->sample_aspect_ratio = codec->sample_aspect_ratio;

    // Fragmented: an empty index first, then a fragment with its own small index per keyframe,
    // so that the file plays up to its last fragment whatever ends the program. A normal stop
    // rewrites it with one index in front (FaststartCopy).
    AVDictionary* options = nullptr;
    if (url.isEmpty()) {
        av_dict_set(&options, "movflags", "+frag_keyframe+empty_moov+default_base_moof", 0);
    } else {
        network.arm(kNetworkWaitMs);
        result = network.open(format.get(), url);
        if (result < 0) {
            muxerFailed("avio_open2", result, QString(), error);
            return false;
        }
    }
    result = avformat_write_header(format.get(), &options);
    av_dict_free(&options);
    if (result >= 0 && url.isEmpty() && !file.sync())
        result = AVERROR(file.error());
    if (result < 0) {
        muxerFailed("avformat_write_header", result, QStringLiteral("не удалось начать файл"),
                    error);
        return false;
    }
    headerWritten = true;
    headerBytes = file.bytesOnDisk();
    return true;
}

bool VideoEncoder::Shared::decodeInto(const CompressedFrame& source, QString* why) {
    const QSize size = source.size();
    // Nothing is allocated for a frame of another size than the recording's.
    if (size != QSize(width, height)) {
        *why = QStringLiteral("a %1x%2 frame in a %3x%4 recording")
                   .arg(size.width())
                   .arg(size.height())
                   .arg(width)
                   .arg(height);
        return false;
    }
    const int w = codec->width, h = codec->height;
    const int flags = mirror.load(std::memory_order_relaxed);
    bool ok = false;
    if (size == QSize(w, h) && flags == 0) {
        ok = decoder.toI420(source, frame->data[0], frame->linesize[0], frame->data[1],
                            frame->linesize[1], frame->data[2], frame->linesize[2]);
        if (ok)
            toScreen(source, frame->data[0], frame->linesize[0], frame->data[1], frame->linesize[1],
                     frame->data[2], frame->linesize[2]);
    } else {
        // An odd side (4:2:0 leaves out the last column or row) or a mirror: decoded whole
        // beside the encoder's frame, then cut or turned into it.
        const int cw = (size.width() + 1) / 2, ch = (size.height() + 1) / 2;
        planes.resize(size_t(size.width()) * size.height() + 2 * size_t(cw) * ch);
        uchar* y = planes.data();
        uchar* u = y + size_t(size.width()) * size.height();
        uchar* v = u + size_t(cw) * ch;
        ok = decoder.toI420(source, y, size.width(), u, cw, v, cw);
        if (ok) {
            toScreen(source, y, size.width(), u, cw, v, cw);
            uint8_t* const* out = frame->data;
            const int* stride = frame->linesize;
            if (flags == 3)
                libyuv::I420Rotate(y, size.width(), u, cw, v, cw, out[0], stride[0], out[1],
                                   stride[1], out[2], stride[2], w, h, libyuv::kRotate180);
            else if (flags == 1)
                libyuv::I420Mirror(y, size.width(), u, cw, v, cw, out[0], stride[0], out[1],
                                   stride[1], out[2], stride[2], w, h);
            else  // a negative height copies the rows bottom up
                libyuv::I420Copy(y, size.width(), u, cw, v, cw, out[0], stride[0], out[1],
                                 stride[1], out[2], stride[2], w, flags == 2 ? -h : h);
        }
    }
    if (!ok) {
        *why = QStringLiteral("decoding a %1x%2 frame into the encoder's planes: %3")
                   .arg(size.width())
                   .arg(size.height())
                   .arg(decoder.errorText());
        return false;
    }
    if (FrameDecoder::colourOf(source).range == YuvColour::Range::Full)
        FrameDecoder::toVideoRange(frame->data[0], frame->linesize[0], frame->data[1],
                                   frame->linesize[1], frame->data[2], frame->linesize[2], w, h);
    return true;
}

void VideoEncoder::Shared::toScreen(const CompressedFrame& source, const uchar* y, int strideY,
                                    const uchar* u, int strideU, const uchar* v, int strideV) {
    // Before the range is squeezed: the screen converts the JPEG's own numbers.
    if (source.format() == CompressedFrame::Format::Image)
        return;  // not the screen's: it shows such pictures as they come
    std::lock_guard<std::mutex> lock(screenMutex);
    if (screen)
        screen->fromPlanes(source, y, strideY, u, strideU, v, strideV,
                           FrameDecoder::colourOf(source));
}

bool VideoEncoder::Shared::encode(const CompressedFrame& source, qint64 startUs, qint64 endUs,
                                  QString* error) {
    int result = av_frame_make_writable(frame.get());
    if (result < 0) {
        *error = ffmpegError(result);
        note(failedCall("av_frame_make_writable", result));
        return false;
    }
    // A damaged frame is left out: the one before lasts until the next good one, whose stamp
    // is its arrival, so the file's timing stays right.
    QString why;
    if (!decodeInto(source, &why)) {
        damaged.fetch_add(1, std::memory_order_relaxed);
        if (source.format() != CompressedFrame::Format::Image) {
            std::lock_guard<std::mutex> lock(screenMutex);
            if (screen)
                screen->claimedDamaged(source);
        }
        if (damagedRun++ == 0)
            qCWarning(lcRecording).noquote()
                << "damaged frames from" << startUs / 1000 << "ms on are left out:" << why;
        if (startUs - lastDecodedUs < damagedLimitUs)
            return true;
        *error = QStringLiteral("камера присылает повреждённые кадры");
        note(QStringLiteral("no frame decoded for %1 ms (%2 damaged in a row): %3")
                 .arg((startUs - lastDecodedUs) / 1000)
                 .arg(damagedRun)
                 .arg(why));
        damagedEnd = true;
        return false;
    }
    if (damagedRun > 0)
        qCInfo(lcRecording) << damagedRun << "damaged frames left out until" << startUs / 1000
                            << "ms";
    damagedRun = 0;
    lastDecodedUs = startUs;

    // The muxer refuses time stamps that do not increase in the file's time base, which is
    // coarser than a microsecond. Two frames can reach us microseconds apart (a busy GUI thread
    // delivers the camera's queued frames back to back), so a frame is kept at least one tick of
    // that time base after the one before it.
    qint64 pts = startUs;
    if (pacing.playbackRate > 0) {
        pts = qint64(std::llround(double(frames) * 1e6 / pacing.playbackRate));
        endUs = pts + qint64(1e6 / pacing.playbackRate);
        startUs = pts;
    }
    ++frames;
    if (lastPts != AV_NOPTS_VALUE) {
        const qint64 tick = std::max<qint64>(
            1, av_rescale_q_rnd(1, stream->time_base, codec->time_base, AV_ROUND_UP));
        pts = std::max(pts, lastPts + tick);
    }
    lastPts = pts;
    frame->pts = pts;
    // Keyframes by time, not by count: the camera's real rate may lie well below the nominal one.
    const bool key =
        pacing.keyframeEveryFrame || lastKeyPts == AV_NOPTS_VALUE ||
        pts - lastKeyPts >= (pacing.keyframeUs > 0 ? pacing.keyframeUs : kKeyframeIntervalUs);
    frame->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (key)
        lastKeyPts = pts;
    result = avcodec_send_frame(codec.get(), frame.get());
    if (result < 0) {
        *error = QStringLiteral("ошибка кодирования");
        note(failedCall("avcodec_send_frame", result));
        return false;
    }
    return writePackets(std::max<qint64>(1, endUs - startUs), error);
}

bool VideoEncoder::Shared::writePackets(qint64 durationUs, QString* error) {
    for (;;) {
        int result = avcodec_receive_packet(codec.get(), packet.get());
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return true;
        if (result < 0) {
            *error = QStringLiteral("ошибка кодирования");
            note(failedCall("avcodec_receive_packet", result));
            return false;
        }
        // Only the last sample's duration is not implied by the next time stamp; every frame
        // lasts one nominal frame time.
        packet->duration = durationUs;
        av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        if (!url.isEmpty())
            network.arm(kNetworkWaitMs);
        result = av_interleaved_write_frame(format.get(), packet.get());
        // A shot of a time-lapse is a fragment of its own at once, not when the next one comes.
        if (result >= 0 && pacing.keyframeEveryFrame)
            result = av_write_frame(format.get(), nullptr);
        // The muxer hands a fragment over only when the next keyframe begins one; between
        // fragments this finds nothing new and costs nothing.
        if (result >= 0 && url.isEmpty() && !file.sync())
            result = AVERROR(file.error());
        if (result < 0) {
            muxerFailed("av_interleaved_write_frame", result, QString(), error);
            return false;
        }
    }
}

void VideoEncoder::Shared::finish(QString* error) {
    QString problem;
    if (headerWritten && !file.error()) {
        int result = avcodec_send_frame(codec.get(), nullptr);
        if (result >= 0) {
            if (!writePackets(qint64(1000000 / frameRate), &problem) && error->isEmpty())
                *error = problem;
        }
        if (!file.error()) {
            // A server that has gone takes nothing more: the end of a broadcast is not waited
            // for as long as a frame is.
            if (!url.isEmpty())
                network.arm(kNetworkWaitMs / 5);
            result = av_write_trailer(format.get());
            if (result >= 0 && url.isEmpty() && !file.sync())
                result = AVERROR(file.error());
            if (result < 0 && error->isEmpty())
                muxerFailed("av_write_trailer", result, QStringLiteral("не удалось завершить файл"),
                            error);
        }
    }
    // A fragment broken by a failed write would make the whole file fail to decode in some
    // players; without it the file plays up to the fragment before.
    if (file.error())
        file.cutToLastFragment();
    const bool noFrameKept = file.error() && file.bytesOnDisk() <= headerBytes;
    if (format && !url.isEmpty())
        avio_closep(&format->pb);
    if (format)
        format->pb = nullptr;
    if (!file.close() && error->isEmpty()) {
        *error = writeFailureText(file.error());
        note(file.failure());
    }
    // A header without a single whole fragment is no video at all.
    if (noFrameKept && QFile::remove(path))
        qCInfo(lcRecording).noquote() << "no fragment reached the disk; removed" << path;
}

void VideoEncoder::Shared::release() {
    packet.reset();
    frame.reset();
    codec.reset();
    stream = nullptr;
    format.reset();
}

void VideoEncoder::Shared::run() {
    pthread_setname_np(pthread_self(), "tessa-encoder");
    // Batch scheduling: a waking encoder thread never preempts the GUI thread that has just
    // handed it a frame (a few microseconds of work would otherwise take milliseconds on a
    // two-core machine). The encoder's own threads inherit it.
    sched_param batch{};
    sched_setscheduler(pid_t(syscall(SYS_gettid)), SCHED_BATCH, &batch);
    const quint64 number = recording;
    QString error;
    bool ok = start(&error);
    if (ok)
        post([number](VideoEncoder* owner) { owner->deliverState(number, State::Recording); });
    const qint64 frameUs = qint64(1000000 / frameRate);
    while (ok) {
        std::optional<CompressedFrame> next;
        {
            std::unique_lock<std::mutex> lock(mutex);
            waiting = true;
            // A stop takes what is queued, held or not.
            wake.wait(lock, [this] { return (!held && queue->count() > 0) || stopRequested; });
            waiting = false;
            next = queue->pop();
            if (!next)
                break;
        }
        ok = encode(*next, next->timeUs(), next->timeUs() + frameUs, &error);
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        waiting = false;
        closed = true;
        queue->clear();
    }
    // Frames that were claimed for the screen and will not be decoded here go back to it.
    {
        std::lock_guard<std::mutex> lock(screenMutex);
        if (screen)
            screen->unclaim();
    }
    if (!error.isEmpty())
        post([number, error, detail = detail, damaged = damagedEnd](VideoEncoder* owner) {
            owner->deliverError(number, error, detail, damaged);
        });
    QString closing;
    finish(&closing);
    release();
#ifdef __GLIBC__
    // The encoder's threads are gone, but glibc keeps the free memory of their arenas, tens of
    // megabytes per recording. Measured: trimming here keeps the process at its size after the
    // first recording; capping the arenas (M_ARENA_MAX 2) does not, it fragments them instead.
    malloc_trim(0);
#endif
    bool rewrite = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        rewrite = faststart;
    }
    if (rewrite && url.isEmpty() && error.isEmpty() && closing.isEmpty() && frames > 0) {
        QString why;
        if (FaststartCopy::replace(path, &why))
            qCInfo(lcRecording).noquote() << "rewritten with the index in front:" << path;
        else
            qCWarning(lcRecording).noquote()
                << "kept fragmented, the copy with the index in front failed:" << why;
    }
    if (!closing.isEmpty() && error.isEmpty())
        post([number, closing, detail = detail](VideoEncoder* owner) {
            owner->deliverError(number, closing, detail, false);
        });
    post([number](VideoEncoder* owner) { owner->deliverState(number, State::Stopped); });
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    finished.notify_all();
}

VideoEncoder::VideoEncoder(QObject* parent) : QObject(parent) {}

bool VideoEncoder::finishWithin(std::chrono::milliseconds limit) {
    if (!shared || !worker.joinable())
        return true;
    {
        std::unique_lock<std::mutex> lock(shared->mutex);
        if (!shared->finished.wait_for(lock, limit, [this] { return shared->done; }))
            return false;
    }
    worker.join();
    // Only this object's own reports, in the order the thread posted them.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    return true;
}

VideoEncoder::~VideoEncoder() {
    if (shared) {
        {
            std::lock_guard<std::mutex> lock(shared->postMutex);
            shared->owner = nullptr;
        }
        {
            std::lock_guard<std::mutex> lock(shared->screenMutex);
            if (shared->screen)
                shared->screen->unclaim();
            shared->screen = nullptr;
        }
        std::unique_lock<std::mutex> lock(shared->mutex);
        shared->stopRequested = true;
        shared->network.abort();
        shared->wake.notify_all();
        // The recording has already had its chance to finish; a file system that hangs must
        // not hang the program's exit as well.
        if (worker.joinable() && !shared->done)
            shared->finished.wait_for(lock, std::chrono::seconds(1),
                                      [this] { return shared->done; });
    }
    if (worker.joinable()) {
        if (shared->done)
            worker.join();
        else
            worker.detach();  // it owns its state through the shared pointer
    }
    closeUnusedFile();
}

bool VideoEncoder::isAvailable() {
    return av_guess_format("mp4", nullptr, nullptr) != nullptr;
}

bool VideoEncoder::isH264Supported() {
    static const bool supported = [] {
        quietFfmpeg();
        const AVOutputFormat* mp4 = av_guess_format("mp4", nullptr, nullptr);
        const AVCodec* encoder = avcodec_find_encoder_by_name(kEncoderName);
        if (!mp4 || !encoder ||
            avformat_query_codec(mp4, AV_CODEC_ID_H264, FF_COMPLIANCE_NORMAL) != 1) {
            QStringList missing;
            if (!mp4)
                missing << QStringLiteral("no MP4 muxer");
            if (!encoder)
                missing << QStringLiteral("no encoder named %1").arg(QLatin1String(kEncoderName));
            if (missing.isEmpty())
                missing << QStringLiteral("the MP4 muxer does not carry H.264");
            qCWarning(lcRecording).noquote()
                << "no H.264 in MP4:" << missing.join(QStringLiteral("; ")) << "(libavformat"
                << versionText(avformat_version()) << "libavcodec" << versionText(avcodec_version())
                << ")";
            return false;
        }
        const CodecContextPtr probe = newEncoderContext(encoder, 64, 64, 30, true);
        if (!probe)
            return false;
        probe->thread_count = 1;
        const int result = openEncoder(probe.get(), encoder);
        if (result < 0)
            qCWarning(lcRecording).noquote() << "no H.264 in MP4: a trial encoder does not open:"
                                             << failedCall("avcodec_open2", result);
        return result >= 0;
    }();
    return supported;
}

bool VideoEncoder::openFile(const QString& path, QString* error) {
    if (currentState != State::Stopped)
        return false;
    quietFfmpeg();
    if (worker.joinable())
        worker.join();  // the previous recording's thread has reported Stopped: it is done
    closeUnusedFile();
    shared = std::make_shared<Shared>();
    shared->owner = this;
    shared->held = held;
    shared->screen = screenDecoder;
    setMirror(mirror);

    AVFormatContext* allocated = nullptr;
    const int result = avformat_alloc_output_context2(&allocated, nullptr, "mp4", nullptr);
    FormatContextPtr format(allocated);
    if (result < 0 || !format) {
        const int code = result < 0 ? result : AVERROR(ENOMEM);
        qCWarning(lcRecording).noquote()
            << "cannot open" << path
            << "for the MP4 muxer:" << failedCall("avformat_alloc_output_context2", code);
        if (error)
            *error = failedCall("avformat_alloc_output_context2", code);
        shared.reset();
        return false;
    }
    if (!shared->file.open(path)) {
        qCWarning(lcRecording).noquote()
            << "cannot create" << path << ":" << shared->file.failure();
        if (error)
            *error = shared->file.failure();
        shared.reset();
        return false;
    }
    if (writeFailureAt >= 0)
        shared->file.failBeyond(writeFailureAt, writeFailureCode);
    format->pb = shared->file.io();
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    shared->path = path;
    shared->format = std::move(format);
    lastError.clear();
    return true;
}

bool VideoEncoder::openStream(const QString& url, const QString& muxer, int bitsPerSecond,
                              QString* error) {
    if (currentState != State::Stopped)
        return false;
    quietFfmpeg();
    if (worker.joinable())
        worker.join();
    closeUnusedFile();
    AVFormatContext* allocated = nullptr;
    const int result =
        avformat_alloc_output_context2(&allocated, nullptr, muxer.toLatin1().constData(), nullptr);
    FormatContextPtr format(allocated);
    if (result < 0 || !format) {
        const int code = result < 0 ? result : AVERROR(ENOMEM);
        qCWarning(lcRecording).noquote()
            << "no" << muxer
            << "muxer for a broadcast:" << failedCall("avformat_alloc_output_context2", code);
        if (error)
            *error = failedCall("avformat_alloc_output_context2", code);
        return false;
    }
    shared = std::make_shared<Shared>();
    shared->owner = this;
    shared->held = held;
    setMirror(mirror);
    shared->url = url.toUtf8();
    shared->bitsPerSecond = bitsPerSecond;
    shared->format = std::move(format);
    lastError.clear();
    return true;
}

void VideoEncoder::configure(const QSize& frameSize, double frameRate, const Pacing& timing) {
    size = frameSize;
    rate = frameRate > 0 ? frameRate : 30;
    pacing = timing;
}

void VideoEncoder::record() {
    if (currentState != State::Stopped || !shared || !shared->format || worker.joinable())
        return;
    shared->recording = ++recordingNumber;
    damagedEnd = false;
    shared->width = size.width();
    shared->height = size.height();
    shared->frameRate = rate;
    shared->pacing = pacing;
    // Made here, where the frame size is known: the bound grows with it.
    shared->queue =
        std::make_unique<FrameQueue>(queueLimit > 0 ? queueLimit : FrameQueue::byteLimitFor(size));
    currentState = State::Starting;
    qCInfo(lcRecording).noquote() << QStringLiteral(
                                         "encoder %1, preset %2, crf %3, %4 threads, %5x%6 at %7 "
                                         "frames/s, recording %8")
                                         .arg(QLatin1String(kEncoderName), QLatin1String(kPreset),
                                              QLatin1String(kCrf))
                                         .arg(encoderThreads())
                                         .arg(evenDown(size.width()))
                                         .arg(evenDown(size.height()))
                                         .arg(rate)
                                         .arg(recordingNumber);
    if (!shared->url.isEmpty())
        qCInfo(lcRecording).noquote()
            << "a broadcast: at" << shared->bitsPerSecond / 1000 << "kbit/s in place of the crf";
    std::shared_ptr<Shared> state = shared;
    worker = std::thread([state] { state->run(); });
    emit stateChanged(currentState);
}

void VideoEncoder::stop(bool faststart) {
    if (currentState != State::Starting && currentState != State::Recording)
        return;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->faststart = faststart;
        shared->stopRequested = true;
        shared->wake.notify_all();
    }
    currentState = State::Stopping;
    emit stateChanged(currentState);
}

bool VideoEncoder::sendVideoFrame(const CompressedFrame& frame, qint64 startUs) {
    if (currentState != State::Recording || frame.isNull())
        return false;
    CompressedFrame stamped = frame;
    stamped.setTimeUs(startUs);
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (shared->stopRequested || shared->closed)
            return false;
        // Claimed before it is queued, so that its planes are never handed over unclaimed; and
        // only when no frame waits before it: behind others it is left to the screen's own
        // thread, so that the live picture never lags behind with an encoder that does.
        if (screenDecoder && shared->queue->count() == 0)
            screenDecoder->claim(frame);
        shared->queue->push(stamped);
    }
    shared->wake.notify_one();
    return true;
}

int VideoEncoder::framesQueued() const {
    return shared && shared->queue ? shared->queue->count() : 0;
}

quint64 VideoEncoder::framesReplaced() const {
    return shared && shared->queue ? shared->queue->replaced() : replacedBefore;
}

quint64 VideoEncoder::framesDamaged() const {
    return shared ? shared->damaged.load(std::memory_order_relaxed) : damagedBefore;
}

void VideoEncoder::setMirror(VideoMirror to) {
    mirror = to;
    if (shared)
        shared->mirror.store((to.horizontal ? 1 : 0) | (to.vertical ? 2 : 0),
                             std::memory_order_relaxed);
}

void VideoEncoder::setHeld(bool hold) {
    held = hold;
    if (!shared)
        return;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->held = hold;
    }
    shared->wake.notify_all();
}

void VideoEncoder::failWritesBeyond(qint64 bytes, int code) {
    writeFailureAt = bytes;
    writeFailureCode = code;
}

bool VideoEncoder::ready() const {
    if (!shared || currentState != State::Recording)
        return false;
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->waiting && shared->queue->count() == 0 && !shared->stopRequested;
}

void VideoEncoder::closeUnusedFile() {
    // A file opened for a recording that never started.
    if (shared && !worker.joinable() && shared->format) {
        shared->release();
        shared.reset();
    }
}

void VideoEncoder::deliverState(quint64 recording, State state) {
    if (recording != recordingNumber)
        return;
    if (state == State::Recording) {
        if (currentState != State::Starting)
            return;
    } else if (state == State::Stopped) {
        if (worker.joinable())
            worker.join();
        replacedBefore = shared && shared->queue ? shared->queue->replaced() : 0;
        damagedBefore = shared ? shared->damaged.load(std::memory_order_relaxed) : 0;
        shared.reset();
    }
    currentState = state;
    emit stateChanged(currentState);
}

void VideoEncoder::deliverError(quint64 recording, const QString& text, const QString& detail,
                                bool damaged) {
    if (recording != recordingNumber)
        return;
    damagedEnd = damaged;
    qCWarning(lcRecording).noquote() << "encoder failed:" << detail;
    lastError = text;
    emit errorOccurred(text);
}
