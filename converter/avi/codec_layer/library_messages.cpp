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
    // Every byte kept since the layer was begun, the dropped ones too: the
    // marks library_messages_kept hands out count in it.
    size_t kept_total = 0;
    // The words of the lines shown while the layer is in use, as many as
    // fit, so that a line shown once is not shown again later in the run.
    char shown[4096];
    size_t shown_length = 0;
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
    messages.kept_total += length;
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
    messages.shown_length = 0;
}

size_t library_messages_kept() {
    std::lock_guard<std::mutex> guard(messages.lock);
    return messages.kept_total;
}

// The mark counts every byte kept, so that what came since it is known
// also after older bytes gave way to it.
void forget_library_messages_since(size_t kept) {
    std::lock_guard<std::mutex> guard(messages.lock);
    if (kept >= messages.kept_total) return;
    const size_t since = messages.kept_total - kept;
    messages.kept_length = since < messages.kept_length ? messages.kept_length - since : 0;
    messages.kept_total = kept;
}

namespace {

// A line's words without the "[name @ 0x...] " head of the object that said
// them.
void line_words(const char* line, size_t length, const char** words, size_t* words_length) {
    const char* end = line[0] == '[' ? static_cast<const char*>(memchr(line, ']', length)) : nullptr;
    const size_t skip = end && end + 1 < line + length && end[1] == ' ' ? static_cast<size_t>(end - line) + 2 : 0;
    *words = line + skip;
    *words_length = length - skip;
}

size_t line_length(size_t at) {
    const char* line = messages.kept + at;
    const char* end = static_cast<const char*>(memchr(line, '\n', messages.kept_length - at));
    return end ? static_cast<size_t>(end - line) + 1 : messages.kept_length - at;
}

// Whether `words` are among those shown before.
bool shown_before(const char* words, size_t length) {
    for (size_t at = 0; at < messages.shown_length;) {
        const char* line = messages.shown + at;
        const size_t line_length = static_cast<size_t>(
            static_cast<const char*>(memchr(line, '\n', messages.shown_length - at)) - line) + 1;
        if (line_length == length && memcmp(line, words, length) == 0) return true;
        at += line_length;
    }
    return false;
}

// Whether the words of the line at `at` were said by a line before it, or
// shown before; those that were not are remembered as shown, where they fit.
bool said_before(size_t at) {
    const char* words;
    size_t length;
    line_words(messages.kept + at, line_length(at), &words, &length);
    if (shown_before(words, length)) return true;
    if (words[length - 1] == '\n' && messages.shown_length + length <= sizeof messages.shown) {
        memcpy(messages.shown + messages.shown_length, words, length);
        messages.shown_length += length;
    }
    for (size_t before = 0; before < at; before += line_length(before)) {
        const char* earlier;
        size_t earlier_length;
        line_words(messages.kept + before, line_length(before), &earlier, &earlier_length);
        if (earlier_length == length && memcmp(earlier, words, length) == 0) return true;
    }
    return false;
}

}  // namespace

// Each thing said is shown once: an encoder repeats a failure for each of
// its threads (each its own object) or attempts.
void show_library_messages() {
    std::lock_guard<std::mutex> guard(messages.lock);
    for (size_t at = 0; at < messages.kept_length;) {
        const size_t length = line_length(at);
        if (!said_before(at)) fwrite(messages.kept + at, 1, length, stderr);
        at += length;
    }
    messages.kept_length = 0;
}

}  // namespace codec_layer
