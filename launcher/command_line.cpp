#include "command_line.h"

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

int32_t build_command_line(const char* executable_path, int count,
                           const char* const* arguments, char* out, int32_t capacity) {
    if (capacity <= 0) return -1;
    LineWriter writer = {out, capacity, 0, true};
    put_char(&writer, '"');
    put_text(&writer, executable_path);
    put_char(&writer, '"');
    for (int i = 0; i < count && writer.fits; i++) {
        put_char(&writer, ' ');
        // Only a space makes an argument quoted; tabs and quotes inside an
        // argument pass as they are.
        bool quoted = strchr(arguments[i], ' ') != nullptr;
        if (quoted) put_char(&writer, '"');
        put_text(&writer, arguments[i]);
        if (quoted) put_char(&writer, '"');
    }
    if (!writer.fits) {
        out[0] = '\0';
        return -1;
    }
    out[writer.length] = '\0';
    return writer.length;
}
