/*
 * Measures files by seeking to their end, and turns short reads into plain failure.
 */
#include "file_access.h"

#include "platform.h"

int64_t stream_size(FILE* stream) {
    if (!seek_stream(stream, 0, SEEK_END)) return -1;
    const int64_t size = stream_position(stream);
    // A measured size is given up for -1 if the rewind fails.
    return seek_stream(stream, 0, SEEK_SET) ? size : -1;
}

int64_t file_size_by_name(const char* path) {
    FILE* f = open_file_for_reading(path);
    if (!f) return -1;
    // No early return on a failed seek, so `f` is still closed.
    const int64_t size = seek_stream(f, 0, SEEK_END) ? stream_position(f) : -1;
    fclose(f);
    return size;
}

bool read_at(FILE* stream, int64_t offset, void* out, size_t size) {
    return read_stream_at(stream, offset, out, size) == size;
}
