// Identification of one emulator file by its name and its first bytes.
#pragma once

#include <cstdint>

#include "emulator_id.h"

// A file that yields fewer bytes is never identified.
constexpr int32_t MIN_FILE_BYTES = 16;

// Whether the last bytes of `name` are `suffix`, two bytes counting as equal
// when they differ at most in bit 5. False when either is empty or the name
// is the shorter.
bool name_has_suffix(const char* name, const char* suffix);

// The lines of `data` that begin with a hexadecimal digit, counted up to 17.
int32_t count_hex_lines(const uint8_t* data, int32_t length);

// The emulator of a ".rom" image; always one of the four.
EmulatorId identify_rom(const uint8_t* data, int32_t length);

// The emulator of the file `name` whose first `length` bytes (16 to 32768)
// are `data`, or EMULATOR_NONE. No byte at or beyond `length` is looked at.
EmulatorId identify_file(const char* name, const uint8_t* data, int32_t length);
