/*
 * Gathers libav warnings and errors in a fixed buffer until show_library_messages prints them to
 * stderr and empties it. The callback is installed for the first user and taken out with the last,
 * which also discards what was not shown, so each begin needs its end. One lock guards the buffer
 * and the user count.
 */
#include "library_messages.h"

#include <cstdio>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

// Encoders log from their own threads.
static std::mutex messages_lock;
static int users;
// The latest messages; older ones give way when it fills.
static char kept[16384];
static size_t kept_length;

static void keep_message(void* object, int level, const char* format, va_list arguments) {
    if (level > AV_LOG_WARNING) return;
    char line[1024];
    // Kept across calls, as a message may come in pieces; the lock is therefore taken before
    // formatting.
    static int print_prefix = 1;
    std::lock_guard<std::mutex> guard(messages_lock);
    av_log_format_line2(object, level, format, arguments, line, sizeof line, &print_prefix);
    size_t length = strlen(line);
    if (length > sizeof kept) return;
    if (kept_length + length > sizeof kept) {
        // With 16000 bytes kept and a line of 500, the oldest 116 go, even if that cuts a line.
        size_t drop = kept_length + length - sizeof kept;
        memmove(kept, kept + drop, kept_length - drop);
        kept_length -= drop;
    }
    memcpy(kept + kept_length, line, length);
    kept_length += length;
}

void begin_library_messages() {
    std::lock_guard<std::mutex> guard(messages_lock);
    if (users++ == 0) av_log_set_callback(keep_message);
}

void end_library_messages() {
    std::lock_guard<std::mutex> guard(messages_lock);
    if (users == 0 || --users > 0) return;
    av_log_set_callback(av_log_default_callback);
    kept_length = 0;
}

void show_library_messages() {
    std::lock_guard<std::mutex> guard(messages_lock);
    fwrite(kept, 1, kept_length, stderr);
    kept_length = 0;
}
