// Preloaded into the converter by the tests, in front of libavcodec: after
// REFUSE_OPEN_AFTER encoders were opened, every further open fails; after
// REFUSE_FRAME_AFTER frames were given to encoders, every further frame is
// refused (the end of the frames still passes). Both fail as the system's
// refusing memory makes them fail.
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>

#include <atomic>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/macros.h>
}

#define EXPORTED extern "C" __attribute__((visibility("default")))

namespace {

std::atomic<long> opened{0}, frames{0};

// Whether the `n`th call, counting from 1, is beyond the setting `name`.
bool beyond(const char* name, long n) {
    const char* setting = getenv(name);
    return setting && n > atol(setting);
}

// The function of libavcodec itself, which the codec layer has loaded by
// the time it calls here; its name ends in the major version.
template <typename Function>
Function real(const char* name) {
    void* library = dlopen("libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR), RTLD_LAZY | RTLD_NOLOAD);
    return reinterpret_cast<Function>(library ? dlsym(library, name) : nullptr);
}

}  // namespace

EXPORTED int avcodec_open2(AVCodecContext* context, const AVCodec* codec, AVDictionary** options) {
    static const auto open = real<decltype(&avcodec_open2)>("avcodec_open2");
    if (beyond("REFUSE_OPEN_AFTER", ++opened)) return AVERROR(ENOMEM);
    return open(context, codec, options);
}

EXPORTED int avcodec_send_frame(AVCodecContext* context, const AVFrame* frame) {
    static const auto send = real<decltype(&avcodec_send_frame)>("avcodec_send_frame");
    if (frame && beyond("REFUSE_FRAME_AFTER", ++frames)) return AVERROR(ENOMEM);
    return send(context, frame);
}
