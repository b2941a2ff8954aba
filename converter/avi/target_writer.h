// The byte stream of the uncompressed AVI: a descriptor behind one buffer,
// with the count of bytes written and the first failure kept.
//
// Everything goes out in file order; only the finishing step of a file that
// can be revised seeks back. Once the target has refused bytes nothing more
// is written until writer_resume, and `accepted` tells how far the file is
// whole. `failed` is the one record of whether the file came out whole.
#pragma once

#include <cstddef>
#include <cstdint>

// Open while it holds its buffer; a zeroed writer is closed.
struct TargetWriter {
    int fd;
    bool is_stdout;      // standard output stays open
    bool revisable;      // a regular file that can be gone back in
    bool appending;      // one opened for appending, written in place meanwhile
    bool placed;         // the bytes since the last seek went where they were meant to
    bool revised;        // gone back in
    int64_t start;       // the file offset of the writer's first byte
    uint64_t position;   // where the next byte goes, from `start`
    uint64_t accepted;   // bytes the target took before any refusal
    bool refusing;       // the target refused bytes: nothing goes out until writer_resume
    bool failed;         // the file is not whole: a refusal at any time, or writer_fail
    uint8_t* buffer;
    size_t capacity;
    size_t used;
};

// Opens the writer on a new or emptied file, or on standard output ("-").
// False, with nothing opened, when the file cannot be created or the buffer
// cannot be had.
bool writer_open(TargetWriter* w, const char* name);

inline bool writer_is_open(const TargetWriter* w) { return w->buffer != nullptr; }

void writer_put(TargetWriter* w, const void* data, size_t size);
void writer_le16(TargetWriter* w, uint32_t value);
void writer_le32(TargetWriter* w, uint32_t value);
void writer_fourcc(TargetWriter* w, const char* id);
void writer_zeros(TargetWriter* w, size_t count);

// The same for bytes that stay where they are until the next write: a
// large block goes out from its own place, together with what the buffer
// holds, without being copied.
void writer_put_direct(TargetWriter* w, const uint8_t* data, size_t size);

// Writes out what the buffer holds; false while the target refuses bytes.
bool writer_flush(TargetWriter* w);
// Goes to `position` (from the writer's start) in a revisable file.
bool writer_seek(TargetWriter* w, uint64_t position);
// Cuts a revisable file at `length` bytes from the writer's start.
bool writer_truncate(TargetWriter* w, uint64_t length);
// Goes on after the target's refusal, so that the bytes written from here on
// go out again: the finishing step writes the end of a file anew where a
// refusal cut it short. `accepted` keeps counting from where it stood, and
// the file stays failed.
void writer_resume(TargetWriter* w);
// Marks the file failed although the target took every byte: what was
// written is not the file it was meant to be.
void writer_fail(TargetWriter* w);
// Flushes and closes (standard output stays open); false when the file
// failed at any time.
bool writer_close(TargetWriter* w);
