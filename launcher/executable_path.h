// Where the chosen emulator's executable lies: beside the launcher.
#pragma once

#include <cstddef>

#include "emulator_id.h"

// Indexed by EmulatorId.
extern const char* const EMULATOR_NAMES[EMULATOR_COUNT];

// Length of the leading part of `path` up to and including its last
// `separator`; 0 when there is none.
size_t directory_prefix_length(const char* path, char separator);

// The directory of `program_path` (none when it is a bare name, which the
// search for programs found), the emulator's name and the platform's
// executable suffix, into `out`. False, with nothing usable in `out`, when
// the path and its terminating zero do not fit in `capacity` bytes.
bool build_executable_path(const char* program_path, EmulatorId chosen, char* out,
                           size_t capacity);
