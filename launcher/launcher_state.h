// The launcher's state for its one run: the buffers it fills, each allocated
// once, and their capacities.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes of each file argument that are looked at: a longer file is known by
// its first READ_LIMIT bytes.
constexpr int32_t READ_LIMIT = 32768;

// The emulator's command line, its terminating zero included, which is
// assembled in the file buffer once identification is over.
constexpr int32_t COMMAND_LINE_CAPACITY = READ_LIMIT;

// A path to an executable, its terminating zero included.
constexpr size_t PATH_CAPACITY = 32768;

// A message of the launcher's, its line end and terminating zero included:
// it names a path and gives a reason of at most 511 bytes, which may name
// the path again.
constexpr size_t MESSAGE_CAPACITY = 2 * PATH_CAPACITY + 1024;

struct LauncherState {
    // The first bytes of each file argument in turn, then the command line.
    // Zeros at start and never cleared: beyond the bytes read from the
    // current file it still holds what an earlier, longer file left there.
    uint8_t file_buffer[READ_LIMIT];
    // The emulator where the launcher looks for it first: beside the path it
    // was started by, or a bare name for the search for programs.
    char executable_path[PATH_CAPACITY];
    // The launcher's own executable, links followed, and the emulator
    // beside it, where the launcher looks next.
    char own_path[PATH_CAPACITY];
    char beside_self[PATH_CAPACITY];
    // The line of a start that failed, for standard error and the desktop.
    char message[MESSAGE_CAPACITY];
};

static_assert(COMMAND_LINE_CAPACITY <= READ_LIMIT, "the command line is built in the file buffer");
