// Reading files by 64-bit positions, the same on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Size of an open file in bytes, leaving the stream at its start; -1 when it
// cannot be measured.
int64_t stream_size(FILE* stream);

// Position of the end of the file named `path`, or -1.
int64_t file_size_by_name(const char* path);

// Reads `size` bytes at `offset` of an open file; false when fewer are there.
// As read_stream_at (platform.h), which every read at an offset goes
// through, from any thread: the stream's buffer and position are never
// used, so a file read this way is never read by them.
bool read_at(FILE* stream, int64_t offset, void* out, size_t size);
