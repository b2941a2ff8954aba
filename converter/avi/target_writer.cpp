#include "target_writer.h"

#include <cstdlib>
#include <cstring>

#include "../platform.h"

// The buffer of the target, one for the run.
constexpr size_t TARGET_BUFFER_SIZE = size_t{1} << 20;

bool writer_open(TargetWriter* w, const char* name) {
    *w = TargetWriter{};
    uint8_t* buffer = static_cast<uint8_t*>(malloc(TARGET_BUFFER_SIZE));
    if (!buffer) return false;
    const bool is_stdout = strcmp(name, "-") == 0;
    const int fd = is_stdout ? stdout_target() : create_target_file(name);
    if (fd < 0) {
        free(buffer);
        return false;
    }
    w->fd = fd;
    w->is_stdout = is_stdout;
    w->revisable = revisable_position(fd, &w->start, &w->appending);
    w->buffer = buffer;
    w->capacity = TARGET_BUFFER_SIZE;
    return true;
}

// The target refused bytes, or they went elsewhere than they were meant to.
static void refuse(TargetWriter* w) {
    w->refusing = true;
    w->failed = true;
}

// Counts the bytes the target took, which end at `position`. The first ones
// after opening and after each seek are checked to have gone there: a
// descriptor that appends whatever its offset cannot be gone back in, and
// one found so only once it was gone back in holds bytes in the wrong place.
static void note_written(TargetWriter* w, size_t put, size_t size) {
    if (!w->refusing) w->accepted += put;
    if (put != size) refuse(w);
    if (w->refusing || !w->revisable || w->placed) return;
    w->placed = true;
    if (fd_position(w->fd) == w->start + static_cast<int64_t>(w->position)) return;
    w->revisable = false;
    if (w->revised) refuse(w);
}

// Writes straight from `data`; the buffer must be empty.
static void write_through(TargetWriter* w, const uint8_t* data, size_t size) {
    note_written(w, write_fully(w->fd, data, size), size);
}

bool writer_flush(TargetWriter* w) {
    if (w->used > 0 && !w->refusing) write_through(w, w->buffer, w->used);
    w->used = 0;
    return !w->refusing;
}

void writer_put(TargetWriter* w, const void* data, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (!w->refusing && w->used + size > w->capacity) {
        writer_flush(w);
        // What fills the buffer by itself goes out without a copy.
        if (size >= w->capacity) {
            w->position += size;
            if (!w->refusing) write_through(w, bytes, size);
            return;
        }
    }
    w->position += size;
    if (w->refusing) return;
    memcpy(w->buffer + w->used, bytes, size);
    w->used += size;
}

// Blocks from this size on are not worth a copy into the buffer.
constexpr size_t DIRECT_WRITE_BYTES = size_t{64} << 10;

void writer_put_direct(TargetWriter* w, const uint8_t* data, size_t size) {
    if (size < DIRECT_WRITE_BYTES) {
        writer_put(w, data, size);
        return;
    }
    w->position += size;
    if (w->refusing) return;
    const size_t total = w->used + size;
    const size_t put = write_fully_two(w->fd, w->buffer, w->used, data, size);
    w->used = 0;
    note_written(w, put, total);
}

void writer_le16(TargetWriter* w, uint32_t value) {
    const uint8_t b[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    writer_put(w, b, 2);
}

void writer_le32(TargetWriter* w, uint32_t value) {
    const uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    writer_put(w, b, 4);
}

void writer_fourcc(TargetWriter* w, const char* id) { writer_put(w, id, 4); }

void writer_zeros(TargetWriter* w, size_t count) {
    static const uint8_t zeros[512] = {};
    for (; count > sizeof zeros; count -= sizeof zeros) writer_put(w, zeros, sizeof zeros);
    writer_put(w, zeros, count);
}

bool writer_seek(TargetWriter* w, uint64_t position) {
    if (!writer_flush(w) || !w->revisable) return false;
    if (!seek_fd(w->fd, w->start + static_cast<int64_t>(position))) {
        refuse(w);
        return false;
    }
    w->position = position;
    w->placed = false;
    w->revised = true;
    return true;
}

bool writer_truncate(TargetWriter* w, uint64_t length) {
    if (!writer_flush(w) || !w->revisable) return false;
    if (!truncate_fd(w->fd, w->start + static_cast<int64_t>(length))) refuse(w);
    return !w->refusing;
}

void writer_resume(TargetWriter* w) { w->refusing = false; }

void writer_fail(TargetWriter* w) { w->failed = true; }

bool writer_close(TargetWriter* w) {
    if (!writer_is_open(w)) return !w->failed;
    writer_flush(w);
    if (w->appending) resume_appending(w->fd);
    if (!w->is_stdout && !close_fd(w->fd)) refuse(w);
    free(w->buffer);
    w->buffer = nullptr;
    return !w->failed;
}
