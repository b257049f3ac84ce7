// The least a recording can cost on this machine: each camera frame decoded once by
// libjpeg-turbo into its planes and encoded by x264 with our recorder's settings, nothing else
// (no capture, no screen, no file). Reads JPEG frames from files, as the device sent them, and
// encodes them over and over until the count is reached:
//
//   tessa_compare_limit FPS FRAMES FRAME.jpg…
//
// Prints key=value lines: frames, the process's processor seconds over the encoding (all
// threads), and per 100 frames. The chroma of a 4:2:2 frame is halved in height on the way, as
// 4:2:0 needs; 4:2:0 frames go straight into the encoder's planes.

#include <turbojpeg.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <libyuv/scale.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sched.h>
#include <sys/resource.h>

namespace {

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

// As the recorder: one and a half threads per usable processor, up to eight.
int encoderThreads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    int cpus = 1;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        cpus = std::max(1, CPU_COUNT(&set));
    return std::clamp(cpus * 3 / 2, 1, 8);
}

int fail(const char* what) {
    std::fprintf(stderr, "tessa_compare_limit: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4)
        return fail("usage: tessa_compare_limit FPS FRAMES FRAME.jpg…");
    const double fps = std::atof(argv[1]);
    const int total = std::atoi(argv[2]);
    std::vector<std::vector<unsigned char>> jpegs;
    for (int i = 3; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        jpegs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (jpegs.back().empty())
            return fail("an empty frame file");
    }
    if (fps <= 0 || total < 1)
        return fail("FPS and FRAMES must be positive");

    av_log_set_level(AV_LOG_ERROR);  // x264's banner and statistics
    tjhandle jpeg = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3(jpeg, jpegs[0].data(), jpegs[0].size(), &width, &height, &subsampling,
                            &colourspace) != 0)
        return fail(tjGetErrorStr2(jpeg));
    if (subsampling != TJSAMP_420 && subsampling != TJSAMP_422)
        return fail("frames neither 4:2:0 nor 4:2:2");

    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec)
        return fail("no libx264");
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->width = width & ~1;
    context->height = height & ~1;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->time_base = AVRational{1, 1000000};
    context->framerate = av_d2q(fps, 1000000);
    context->color_range = AVCOL_RANGE_MPEG;
    context->colorspace = AVCOL_SPC_SMPTE170M;
    context->thread_count = encoderThreads();
    context->gop_size = int(fps * 10);
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", "ultrafast", 0);
    av_dict_set(&options, "crf", "18", 0);
    av_dict_set(&options, "tune", "zerolatency", 0);
    if (avcodec_open2(context, codec, &options) < 0)
        return fail("libx264 did not open");
    av_dict_free(&options);
    AVFrame* frame = av_frame_alloc();
    frame->format = context->pix_fmt;
    frame->width = context->width;
    frame->height = context->height;
    av_frame_get_buffer(frame, 0);
    AVPacket* packet = av_packet_alloc();

    // A 4:2:2 frame's chroma planes, decoded beside the encoder's.
    const int cw = tjPlaneWidth(1, width, subsampling), ch = tjPlaneHeight(1, height, subsampling);
    std::vector<unsigned char> chroma(2 * size_t(cw) * ch);
    std::vector<unsigned char> luma(size_t(tjPlaneWidth(0, width, subsampling)) *
                                    tjPlaneHeight(0, height, subsampling));
    const bool lumaInPlace = tjPlaneWidth(0, width, subsampling) == frame->width &&
                             tjPlaneHeight(0, height, subsampling) == frame->height;

    const double cpu0 = processCpuSeconds();
    long long bytesOut = 0;
    int encoded = 0;
    for (int n = 0; n < total; ++n) {
        const std::vector<unsigned char>& data = jpegs[size_t(n) % jpegs.size()];
        av_frame_make_writable(frame);
        unsigned char* planes[3];
        int strides[3];
        planes[0] = lumaInPlace ? frame->data[0] : luma.data();
        strides[0] = lumaInPlace ? frame->linesize[0] : tjPlaneWidth(0, width, subsampling);
        if (subsampling == TJSAMP_420) {
            planes[1] = frame->data[1];
            planes[2] = frame->data[2];
            strides[1] = frame->linesize[1];
            strides[2] = frame->linesize[2];
        } else {
            planes[1] = chroma.data();
            planes[2] = chroma.data() + size_t(cw) * ch;
            strides[1] = strides[2] = cw;
        }
        if (tjDecompressToYUVPlanes(jpeg, data.data(), data.size(), planes, width, strides, height,
                                    0) != 0 &&
            tjGetErrorCode(jpeg) != TJERR_WARNING)
            return fail(tjGetErrorStr2(jpeg));
        if (subsampling == TJSAMP_422)
            for (int p = 1; p < 3; ++p)
                libyuv::ScalePlane(planes[p], cw, cw, ch, frame->data[p], frame->linesize[p],
                                   frame->width / 2, frame->height / 2, libyuv::kFilterBox);
        frame->pts = (long long)(n * 1e6 / fps);
        // A keyframe every half second, as the recorder makes them.
        frame->pict_type =
            n % std::max(1, int(fps / 2 + 0.5)) == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        if (avcodec_send_frame(context, frame) < 0)
            return fail("avcodec_send_frame");
        while (avcodec_receive_packet(context, packet) == 0) {
            bytesOut += packet->size;
            ++encoded;
            av_packet_unref(packet);
        }
    }
    avcodec_send_frame(context, nullptr);
    while (avcodec_receive_packet(context, packet) == 0) {
        bytesOut += packet->size;
        ++encoded;
        av_packet_unref(packet);
    }
    const double cpu = processCpuSeconds() - cpu0;
    std::printf(
        "frames=%d\nencoded=%d\nbytes=%lld\ncpu_s=%.4f\ncpu100=%.4f\nwidth=%d\nheight=%d\n"
        "subsampling=%s\n",
        total, encoded, bytesOut, cpu, cpu / total * 100, width, height,
        subsampling == TJSAMP_420 ? "4:2:0" : "4:2:2");
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    tjDestroy(jpeg);
    return 0;
}
