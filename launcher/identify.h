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

// The rule table. A suffix decides by the name alone, or by bytes at given
// offsets (text that must lie whole within the bytes read), or by a named
// test of the content that needs code of its own.
struct ByteTest {
    int32_t offset;
    const char* text;
};
// The content of one case: every test holds, and `result` is the emulator.
constexpr int32_t MAX_CASE_TESTS = 2;
struct ContentCase {
    ByteTest tests[MAX_CASE_TESTS];
    int32_t test_count;
    EmulatorId result;
};
struct SuffixRule {
    const char* suffix;
    EmulatorId result;  // when no case holds, or there are none
    const ContentCase* cases;  // tried in order; the first that holds decides
    int32_t case_count;
    EmulatorId (*predicate)(const uint8_t* data, int32_t length);  // or this decides
};

// In order: the first rule whose suffix the name ends with decides.
const SuffixRule* suffix_rules(int32_t* count);
