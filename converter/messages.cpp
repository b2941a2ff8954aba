/*
 * Formats a line printf-style and passes it to write_text in one piece, whatever its length.
 */
#include "messages.h"

#include <cstdarg>
#include <cstdlib>

#include "platform.h"

// Room for every line but one that names a very long path.
constexpr int LINE_CAPACITY = 4096;

void print_text(FILE* stream, const char* format, ...) {
    char line[LINE_CAPACITY];
    va_list arguments;
    va_start(arguments, format);
    const int length = vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (length < 0) return;
    if (length < LINE_CAPACITY) {
        write_text(stream, line, static_cast<size_t>(length));
        return;
    }
    // vsnprintf returned the full length without the terminator, so a 5000-byte line gets 5001
    // bytes here.
    char* longer = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
    if (!longer) return;
    // The first formatting used the argument list up, so it is started again.
    va_start(arguments, format);
    vsnprintf(longer, static_cast<size_t>(length) + 1, format, arguments);
    va_end(arguments);
    write_text(stream, longer, static_cast<size_t>(length));
    free(longer);
}
