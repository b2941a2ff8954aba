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

// Only errors are kept: what an encoder says of itself as it works (Ut
// Video's notes, say) is no part of a failure.
void keep_message(void* object, int level, const char* format, va_list arguments) {
    if (level > AV_LOG_ERROR) return;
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

size_t library_messages_kept() {
    std::lock_guard<std::mutex> guard(messages.lock);
    return messages.kept_length;
}

void forget_library_messages_since(size_t kept) {
    std::lock_guard<std::mutex> guard(messages.lock);
    if (messages.kept_length > kept) messages.kept_length = kept;
}

// A line said again right after itself is shown once: encoders repeat a
// failure for each thread or attempt.
void show_library_messages() {
    std::lock_guard<std::mutex> guard(messages.lock);
    const char* previous = nullptr;
    size_t previous_length = 0;
    for (size_t at = 0; at < messages.kept_length;) {
        const char* line = messages.kept + at;
        const char* end = static_cast<const char*>(memchr(line, '\n', messages.kept_length - at));
        const size_t length = end ? static_cast<size_t>(end - line) + 1 : messages.kept_length - at;
        if (!previous || length != previous_length || memcmp(line, previous, length) != 0)
            fwrite(line, 1, length, stderr);
        previous = line;
        previous_length = length;
        at += length;
    }
    messages.kept_length = 0;
}

}  // namespace codec_layer
