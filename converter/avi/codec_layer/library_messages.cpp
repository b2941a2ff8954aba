#include "library_messages.h"

#include <cstdio>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace codec_layer {

namespace {

// The messages of the libraries while the layer is in use: the latest ones,
// older ones giving way when the block fills. Encoders log from their own
// threads, and FFmpeg's callback is one for the process, so this is too.
struct LibraryMessages {
    std::mutex lock;
    int users = 0;
    int print_prefix = 1;
    char kept[16384];
    size_t kept_length = 0;
};

LibraryMessages messages;

void keep_message(void* object, int level, const char* format, va_list arguments) {
    if (level > AV_LOG_WARNING) return;
    char line[1024];
    std::lock_guard<std::mutex> guard(messages.lock);
    av_log_format_line2(object, level, format, arguments, line, sizeof line, &messages.print_prefix);
    const size_t length = strlen(line);
    if (length > sizeof messages.kept) return;
    if (messages.kept_length + length > sizeof messages.kept) {
        const size_t drop = messages.kept_length + length - sizeof messages.kept;
        memmove(messages.kept, messages.kept + drop, messages.kept_length - drop);
        messages.kept_length -= drop;
    }
    memcpy(messages.kept + messages.kept_length, line, length);
    messages.kept_length += length;
}

}  // namespace

void begin_library_messages() {
    std::lock_guard<std::mutex> guard(messages.lock);
    if (messages.users++ == 0) av_log_set_callback(keep_message);
}

void end_library_messages() {
    std::lock_guard<std::mutex> guard(messages.lock);
    if (messages.users == 0 || --messages.users > 0) return;
    av_log_set_callback(av_log_default_callback);
    messages.kept_length = 0;
}

void show_library_messages() {
    std::lock_guard<std::mutex> guard(messages.lock);
    fwrite(messages.kept, 1, messages.kept_length, stderr);
    messages.kept_length = 0;
}

}  // namespace codec_layer
