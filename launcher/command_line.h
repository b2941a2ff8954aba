// The emulator's command line: its quoted executable path, then every one of
// the launcher's arguments, written so that the C runtime's rules and
// CommandLineToArgvW's split the line back into exactly those arguments.
// An argument without a space, a tab or a double quote, and not empty, is
// written as it is; any other is put in double quotes, each double quote in
// it written \", and the backslashes just before such a quote or before the
// closing quote doubled. Every other backslash stands for itself.
#pragma once

#include <cstdint>

// Writes the command line and its terminating zero into `out` and returns its
// length. Returns -1 when it would not fit in `capacity` bytes; nothing is
// ever written at or beyond out[capacity].
int32_t build_command_line(const char* executable_path, int count,
                           const char* const* arguments, char* out, int32_t capacity);
