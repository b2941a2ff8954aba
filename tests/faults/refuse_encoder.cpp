// Preloaded into the converter by the tests, in front of libavcodec and
// libavformat: after REFUSE_OPEN_AFTER encoders were opened, every further
// open fails; after REFUSE_FRAME_AFTER frames were given to encoders, every
// further frame is refused (the end of the frames still passes), with the
// error REFUSE_FRAME_ERROR (ENOMEM when not set); the frame LOSE_FRAME_AT
// (counting from 1) is taken and never compressed, as an encoder's thread
// without memory loses it; after REFUSE_MUX_AFTER packets were handed to
// the muxer, every further one is refused. They fail as the system's
// refusing memory makes them fail. With REFUSE_LENGTH set, setting a file's
// length to anything but 0 fails with EIO, as on a file system that takes
// the bytes but cannot cut the file.
#include <dlfcn.h>
#include <errno.h>
#include <unistd.h>
#include <stdlib.h>

#include <atomic>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/macros.h>
}

#define EXPORTED extern "C" __attribute__((visibility("default")))

namespace {

std::atomic<long> opened{0}, frames{0}, muxed{0};

// Whether the `n`th call, counting from 1, is beyond the setting `name`.
bool beyond(const char* name, long n) {
    const char* setting = getenv(name);
    return setting && n > atol(setting);
}

// The function of libavcodec itself, which the codec layer has loaded by
// the time it calls here; its name ends in the major version.
template <typename Function>
Function real(const char* name, const char* library_name = "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR)) {
    void* library = dlopen(library_name, RTLD_LAZY | RTLD_NOLOAD);
    return reinterpret_cast<Function>(library ? dlsym(library, name) : nullptr);
}

bool at(const char* name, long n) {
    const char* setting = getenv(name);
    return setting && n == atol(setting);
}

}  // namespace

EXPORTED int avcodec_open2(AVCodecContext* context, const AVCodec* codec, AVDictionary** options) {
    static const auto open = real<decltype(&avcodec_open2)>("avcodec_open2");
    if (beyond("REFUSE_OPEN_AFTER", ++opened)) return AVERROR(ENOMEM);
    return open(context, codec, options);
}

EXPORTED int avcodec_send_frame(AVCodecContext* context, const AVFrame* frame) {
    static const auto send = real<decltype(&avcodec_send_frame)>("avcodec_send_frame");
    if (!frame) return send(context, frame);
    const long n = ++frames;
    if (beyond("REFUSE_FRAME_AFTER", n)) {
        const char* error = getenv("REFUSE_FRAME_ERROR");
        return error ? atoi(error) : AVERROR(ENOMEM);
    }
    if (at("LOSE_FRAME_AT", n)) return 0;
    return send(context, frame);
}

EXPORTED int av_interleaved_write_frame(AVFormatContext* context, AVPacket* packet) {
    static const auto write = real<decltype(&av_interleaved_write_frame)>(
        "av_interleaved_write_frame", "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR));
    static const auto unref = real<decltype(&av_packet_unref)>("av_packet_unref");
    if (packet && beyond("REFUSE_MUX_AFTER", ++muxed)) {
        unref(packet);
        return AVERROR(ENOMEM);
    }
    return write(context, packet);
}

// Where the codec layer sets its target's length, once when it begins the
// file and once when it closes it.
template <typename Length>
int refused_or(const char* name, int fd, Length length) {
    using Cut = int (*)(int, Length);
    static const Cut cut = reinterpret_cast<Cut>(dlsym(RTLD_NEXT, name));
    if (length != 0 && getenv("REFUSE_LENGTH")) {
        errno = EIO;
        return -1;
    }
    return cut(fd, length);
}

EXPORTED int ftruncate(int fd, off_t length) noexcept { return refused_or("ftruncate", fd, length); }

EXPORTED int ftruncate64(int fd, off64_t length) noexcept { return refused_or("ftruncate64", fd, length); }
