// The emulator's command line: its quoted executable path, then every one of
// the launcher's arguments, each enclosed in double quotes when it holds a
// space and otherwise unchanged.
#pragma once

#include <cstdint>

// Writes the command line and its terminating zero into `out` and returns its
// length. Returns -1 when it would not fit in `capacity` bytes; nothing is
// ever written at or beyond out[capacity].
int32_t build_command_line(const char* executable_path, int count,
                           const char* const* arguments, char* out, int32_t capacity);
