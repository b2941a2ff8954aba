// The few operations whose form differs between Linux and Windows.
#pragma once

#include <cstdint>
#include <cstdio>

// Size of an open file in bytes, leaving the stream at its start; -1 when it
// cannot be measured.
int64_t stream_size(FILE* stream);

// Position of the end of the file named `path`, or -1.
int64_t file_size_by_name(const char* path);

// Standard output in untranslated byte mode, so an AVI reaches a pipe
// unchanged; where standard output is a pipe, its buffer is enlarged, so that
// the reader drains one part of the output while the next is being made.
void set_stdout_binary();

// Whether `path` names the same file as the open stream (same device and
// file, whatever the name or link). A path that does not exist is not.
bool same_file_as_path(FILE* stream, const char* path);

// Whether two open streams are the same file.
bool same_file_as_stream(FILE* a, FILE* b);
