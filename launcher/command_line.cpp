#include "command_line.h"

#include <cstddef>
#include <cstring>

struct LineWriter {
    char* out;
    int32_t capacity;
    int32_t length;
    bool fits;
};

static void put_char(LineWriter* writer, char c) {
    // One byte always stays free for the terminating zero.
    if (writer->length + 1 >= writer->capacity) {
        writer->fits = false;
        return;
    }
    writer->out[writer->length++] = c;
}

static void put_text(LineWriter* writer, const char* text) {
    for (; *text && writer->fits; text++) put_char(writer, *text);
}

static void put_backslashes(LineWriter* writer, size_t count) {
    for (size_t i = 0; i < count && writer->fits; i++) put_char(writer, '\\');
}

// Both rules end an unquoted argument at a space or a tab, and take a double
// quote as the start or end of a quoted stretch; an empty argument exists
// only as a quoted one.
static bool needs_quotes(const char* argument) {
    return *argument == '\0' || strpbrk(argument, " \t\"") != nullptr;
}

// Inside the quotes, n backslashes before a double quote stand for n/2
// backslashes, and an odd one left over makes the quote a character of the
// argument; before anything else they stand for themselves.
static void put_quoted(LineWriter* writer, const char* argument) {
    put_char(writer, '"');
    const char* at = argument;
    while (writer->fits) {
        size_t backslashes = 0;
        while (*at == '\\') {
            backslashes++;
            at++;
        }
        if (*at == '\0') {
            put_backslashes(writer, 2 * backslashes);
            break;
        }
        if (*at == '"') {
            put_backslashes(writer, 2 * backslashes + 1);
        } else {
            put_backslashes(writer, backslashes);
        }
        put_char(writer, *at++);
    }
    put_char(writer, '"');
}

int32_t build_command_line(const char* executable_path, int count,
                           const char* const* arguments, char* out, int32_t capacity) {
    if (capacity <= 0) return -1;
    LineWriter writer = {out, capacity, 0, true};
    put_char(&writer, '"');
    put_text(&writer, executable_path);
    put_char(&writer, '"');
    for (int i = 0; i < count && writer.fits; i++) {
        put_char(&writer, ' ');
        if (needs_quotes(arguments[i])) {
            put_quoted(&writer, arguments[i]);
        } else {
            put_text(&writer, arguments[i]);
        }
    }
    if (!writer.fits) {
        out[0] = '\0';
        return -1;
    }
    out[writer.length] = '\0';
    return writer.length;
}
