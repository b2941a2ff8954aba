// The launcher's one buffer: the first bytes of each file argument in turn,
// and afterwards the emulator's command line.
#pragma once

#include <cstdint>

constexpr int32_t READ_LIMIT = 32768;

// Zeros at start and never cleared: beyond the bytes read from the current
// file it still holds what an earlier, longer file left there.
extern uint8_t file_buffer[READ_LIMIT];
