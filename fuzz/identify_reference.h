// Identification written out a second time, plainly, rule by rule, for the
// launcher's fuzz targets to hold the launcher to.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "emulator_id.h"

namespace reference {

// Compares the last bytes of the name with the suffix. A name that is nothing but the suffix
// matches; an empty name or suffix never does.
inline bool has_suffix(const std::string& name, const char* suffix) {
    const size_t n = strlen(suffix);
    if (name.empty() || n == 0 || name.size() < n) return false;
    for (size_t i = 0; i < n; i++) {
        uint8_t a = static_cast<uint8_t>(name[name.size() - n + i]);
        uint8_t b = static_cast<uint8_t>(suffix[i]);
        // The mask drops bit 0x20, so 'D' (0x44) equals 'd' (0x64). Digits and the dot lose that
        // bit too: 0x10 passes for '0' (0x30).
        if ((a ^ b) & 0xDF) return false;
    }
    return true;
}

// Magics count only when wholly among the bytes read.
inline bool at(const uint8_t* d, int32_t length, int32_t offset, const char* magic, int32_t n = -1) {
    // A negative n means the magic ends at its first zero byte; one containing a zero needs its
    // length passed.
    if (n < 0) n = static_cast<int32_t>(strlen(magic));
    return offset + n <= length && memcmp(d + offset, magic, static_cast<size_t>(n)) == 0;
}

// Counts lines whose first byte is a hex digit. Stopping at 17 still tells "more than 16" from the
// 15 and 16 that identify() asks for. A space is not a separator, so an indented line does not
// count.
inline int32_t hex_lines(const uint8_t* d, int32_t length) {
    int32_t count = 0;
    int32_t i = 0;
    while (i < length && count < 17) {
        while (i < length && d[i] < 0x20) i++;  // separators
        // Trailing separators can run to the end, where d[i] would be past the data.
        if (i == length) break;
        if ((d[i] >= '0' && d[i] <= '9') || (d[i] >= 'A' && d[i] <= 'F') || (d[i] >= 'a' && d[i] <= 'f')) count++;
        while (i < length && d[i] >= 0x20) i++;  // the rest of the line
    }
    return count;
}

inline EmulatorId rom(const uint8_t* d, int32_t length) {
    // Each byte must be the complement of the one 1024 further on, as 0x3C + 0xC3 = 255. The last
    // index read is 19464 + 207 = 19671, inside the 20480 bytes.
    if (length == 20480) {
        bool complementary = true;
        for (int32_t k = 0; k < 208; k++)
            complementary = complementary && d[16392 + k] + d[17416 + k] == 255 &&
                            d[18440 + k] + d[19464 + k] == 255;
        if (complementary) return EMULATOR_C64;
    }
    if (length >= 8192 && d[0] == 'A' && d[1] == 'B' && (d[3] == 0 || (d[3] >= 0x40 && d[3] <= 0xBF)))
        return EMULATOR_MSX;
    // Unlike the test at offset 0, a zero fourth byte is not accepted here.
    if (length == 32768 && d[16384] == 'A' && d[16385] == 'B' && d[16387] >= 0x40 && d[16387] <= 0xBF)
        return EMULATOR_MSX;
    if (length == 32768 && at(d, length, 0, "\x08\x80\x69\x8D")) return EMULATOR_MSX;
    if (length >= 8192 && at(d, length, 4, "\xBF\x1B\x98\x98")) return EMULATOR_MSX;
    bool q = false, w = false;
    // Stopping at length - 5 means a sequence counts only if at least one byte follows its four.
    for (int32_t p = 0; p <= length - 5; p++) {
        if (d[p] == 0xFD && d[p + 1] == 0xFD && d[p + 2] == 0xFD) {
            q = q || d[p + 3] == 0x71;
            w = w || d[p + 3] == 0x77;
        }
    }
    // The fallback gives the same answer, so this matters only by coming before the CPC magic.
    if (q && w) return EMULATOR_SPECTRUM;
    if (at(d, length, 0, "\x01\x89\x7F\xED")) return EMULATOR_CPC;
    return EMULATOR_SPECTRUM;
}

constexpr const char* FIXED_SUFFIXES[23] = {".cpr", ".cdt", ".cdp", ".csw", ".des", ".trd", ".scl", ".tzx",
                                            ".pzx", ".mld", ".z80", ".szx", ".sp",  ".d64", ".t64", ".prg",
                                            ".s64", ".crt", ".cas", ".tsx", ".stx", ".mx1", ".mx2"};
// Paired by index with FIXED_SUFFIXES: entry 13, ".d64", gives EMULATOR_C64. Change both together.
constexpr EmulatorId FIXED_RESULTS[23] = {
    EMULATOR_CPC,      EMULATOR_CPC,      EMULATOR_CPC,      EMULATOR_CPC,      EMULATOR_CPC,
    EMULATOR_SPECTRUM, EMULATOR_SPECTRUM, EMULATOR_SPECTRUM, EMULATOR_SPECTRUM, EMULATOR_SPECTRUM,
    EMULATOR_SPECTRUM, EMULATOR_SPECTRUM, EMULATOR_SPECTRUM, EMULATOR_C64,      EMULATOR_C64,
    EMULATOR_C64,      EMULATOR_C64,      EMULATOR_C64,      EMULATOR_MSX,      EMULATOR_MSX,
    EMULATOR_MSX,      EMULATOR_MSX,      EMULATOR_MSX};
constexpr const char* CONTENT_SUFFIXES[5] = {".tap", ".dsk", ".sna", ".vpl", ".rom"};

inline EmulatorId identify(const std::string& name, const uint8_t* d, int32_t length) {
    for (int i = 0; i < 23; i++)
        if (has_suffix(name, FIXED_SUFFIXES[i])) return FIXED_RESULTS[i];
    if (has_suffix(name, ".tap")) return at(d, length, 0, "C64-TAPE-RAW") ? EMULATOR_C64 : EMULATOR_SPECTRUM;
    if (has_suffix(name, ".dsk")) {
        if (!at(d, length, 0, "EXTENDED") && !at(d, length, 0, "MV - CPC")) return EMULATOR_MSX;
        // In a file too short for either offset at() is false, leaving CPC.
        if (at(d, length, 2560, "PLUS3DOS") || at(d, length, 4608, "PLUS3DOS")) return EMULATOR_SPECTRUM;
        return EMULATOR_CPC;
    }
    if (has_suffix(name, ".sna")) return at(d, length, 0, "MV - SNA") ? EMULATOR_CPC : EMULATOR_SPECTRUM;
    if (has_suffix(name, ".vpl")) {
        int32_t count = hex_lines(d, length);
        return count == 15 ? EMULATOR_MSX : count == 16 ? EMULATOR_C64 : EMULATOR_NONE;
    }
    if (has_suffix(name, ".rom")) return rom(d, length);
    return EMULATOR_NONE;
}

// Relies on EMULATOR_NONE being the lowest value and EMULATOR_MSX the highest.
inline bool is_emulator_id(int value) { return value >= EMULATOR_NONE && value <= EMULATOR_MSX; }

}  // namespace reference
