/*
 * Swaps the file name ending the launcher's path for the emulator's, measuring all three pieces
 * before copying any.
 */
#include "executable_path.h"

#include <cstring>

#include "platform.h"

const char* const EMULATOR_NAMES[EMULATOR_COUNT] = {"kelpa", "tunso", "fibra", "dorel"};

size_t directory_prefix_length(const char* path, char separator) {
    const char* last = strrchr(path, separator);
    return last ? static_cast<size_t>(last - path) + 1 : 0;
}

static size_t emulator_directory(const char* program_path) {
    return directory_prefix_length(program_path, DIRECTORY_SEPARATOR);
}

bool build_executable_path(const char* program_path, EmulatorId chosen, char* out,
                           size_t capacity) {
    size_t directory = emulator_directory(program_path);
    // EMULATOR_NONE, -1, would index before the table, so the caller must rule it out first.
    const char* name = EMULATOR_NAMES[chosen];
    size_t name_length = strlen(name);
    size_t suffix_length = strlen(EXECUTABLE_SUFFIX);
    // Equality fails too, as the terminating zero needs a byte: "/opt/gondo" and "kelpa" without
    // suffix give 5 + 5 + 0, so capacity must be at least 11.
    if (directory + name_length + suffix_length >= capacity) {
        if (capacity > 0) out[0] = '\0';
        return false;
    }
    memcpy(out, program_path, directory);
    memcpy(out + directory, name, name_length);
    memcpy(out + directory + name_length, EXECUTABLE_SUFFIX, suffix_length + 1);
    return true;
}
