// Where the chosen emulator's executable lies: beside the launcher.
#pragma once

#include <cstddef>

#include "emulator_id.h"

// Indexed by EmulatorId.
extern const char* const EMULATOR_NAMES[EMULATOR_COUNT];

#ifdef _WIN32
constexpr char DIRECTORY_SEPARATOR = '\\';
constexpr const char* EXECUTABLE_SUFFIX = ".exe";
#else
constexpr char DIRECTORY_SEPARATOR = '/';
constexpr const char* EXECUTABLE_SUFFIX = "";
#endif

// Length of the leading part of `path` up to and including its last
// `separator`; 0 when there is none.
size_t directory_prefix_length(const char* path, char separator);

// Length of the directory at the start of the launcher's own path as it was
// invoked (argument zero); 0, an empty directory, when the launcher was found
// by the search for programs.
size_t emulator_directory(const char* program_path);

// The directory of `program_path`, the emulator's name and the platform's
// executable suffix, into `out`. False, with nothing usable in `out`, when
// the path and its terminating zero do not fit in `capacity` bytes.
bool build_executable_path(const char* program_path, EmulatorId chosen, char* out,
                           size_t capacity);
