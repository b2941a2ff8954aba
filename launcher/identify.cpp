#include "identify.h"

#include <cstring>

#include "launcher_state.h"

bool name_has_suffix(const char* name, const char* suffix) {
    size_t name_length = strlen(name);
    size_t suffix_length = strlen(suffix);
    if (name_length == 0 || suffix_length == 0 || name_length < suffix_length) return false;
    const unsigned char* tail =
        reinterpret_cast<const unsigned char*>(name) + (name_length - suffix_length);
    const unsigned char* wanted = reinterpret_cast<const unsigned char*>(suffix);
    for (size_t i = 0; i < suffix_length; i++) {
        // Ignoring bit 5 folds letter case, and also lets '.' match 0x0E and
        // each digit match the control byte 0x20 below it.
        if (((tail[i] ^ wanted[i]) & 0xDF) != 0) return false;
    }
    return true;
}

// A magic matches only when all of its bytes lie within the bytes read from
// this file; past them the buffer holds an earlier file's bytes.
static bool has_magic(const uint8_t* data, int32_t length, int32_t offset, const char* magic) {
    int32_t magic_length = static_cast<int32_t>(strlen(magic));
    if (offset + magic_length > length) return false;
    return memcmp(data + offset, magic, static_cast<size_t>(magic_length)) == 0;
}

static bool has_bytes(const uint8_t* data, int32_t length, int32_t offset, const uint8_t* bytes,
                      int32_t count) {
    if (offset + count > length) return false;
    return memcmp(data + offset, bytes, static_cast<size_t>(count)) == 0;
}

static bool is_hex_digit(uint8_t b) {
    return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'F') || (b >= 'a' && b <= 'f');
}

// The count goes no further: 17 lines and more all mean "not recognised".
constexpr int32_t HEX_LINE_LIMIT = 17;

int32_t count_hex_lines(const uint8_t* data, int32_t length) {
    int32_t count = 0;
    bool in_line = false;
    for (int32_t i = 0; i < length && count < HEX_LINE_LIMIT; i++) {
        // Bytes below 0x20 only separate lines; space and 0x7F up belong to them.
        if (data[i] < 0x20) {
            in_line = false;
        } else if (!in_line) {
            in_line = true;
            if (is_hex_digit(data[i])) count++;
        }
    }
    return count;
}

// A Commodore 64 ROM set: 8 KiB BASIC, 8 KiB KERNAL, then the 4 KiB character
// ROM of two 2 KiB sets, in each of which the second kilobyte holds the
// reversed glyphs of the first.
constexpr int32_t C64_ROM_BYTES = 20480;
constexpr int32_t C64_REVERSED_OFFSET = 1024;
constexpr int32_t C64_LETTERS_BYTES = 208;  // glyphs 1 to 26, the letters, 8 bytes each
constexpr int32_t C64_LETTERS[2] = {16392, 18440};

static bool has_reversed_letters(const uint8_t* data) {
    for (int32_t set = 0; set < 2; set++) {
        const uint8_t* glyphs = data + C64_LETTERS[set];
        for (int32_t k = 0; k < C64_LETTERS_BYTES; k++) {
            if (glyphs[k] + glyphs[k + C64_REVERSED_OFFSET] != 255) return false;
        }
    }
    return true;
}

// MSX cartridges begin with "AB" and the init address, whose high byte
// (byte 3) is 0 (no init routine) or within pages 1 and 2.
constexpr int32_t MSX_MIN_BYTES = 8192;
constexpr int32_t MSX_SECOND_HEADER = 16384;

static bool is_page_1_or_2(uint8_t high) { return high >= 0x40 && high <= 0xBF; }

static bool has_cartridge_header(const uint8_t* data, int32_t offset) {
    return data[offset] == 'A' && data[offset + 1] == 'B';
}

// Another 32 KiB MSX image, known by its first four bytes.
constexpr uint8_t MSX_SYSTEM_START[4] = {0x08, 0x80, 0x69, 0x8D};
// An MSX BIOS at 0004h: the font address 1BBFh, then the VDP read and write ports.
constexpr uint8_t MSX_BIOS_TABLE[4] = {0xBF, 0x1B, 0x98, 0x98};
// The CPC firmware opens with LD BC,7F89h; OUT (C),C: the gate array's ROM
// and mode set-up.
constexpr uint8_t CPC_FIRMWARE_START[4] = {0x01, 0x89, 0x7F, 0xED};

// Three FD prefixes followed by 0x71 and, somewhere, by 0x77. A position runs
// to L - 5, so the last byte read never takes part.
static bool has_both_fd_runs(const uint8_t* data, int32_t length) {
    bool seen_71 = false;
    bool seen_77 = false;
    for (int32_t p = 0; p <= length - 5; p++) {
        if (data[p] != 0xFD || data[p + 1] != 0xFD || data[p + 2] != 0xFD) continue;
        if (data[p + 3] == 0x71) seen_71 = true;
        if (data[p + 3] == 0x77) seen_77 = true;
        if (seen_71 && seen_77) return true;
    }
    return false;
}

EmulatorId identify_rom(const uint8_t* data, int32_t length) {
    if (length == C64_ROM_BYTES && has_reversed_letters(data)) return EMULATOR_C64;
    if (length >= MSX_MIN_BYTES && has_cartridge_header(data, 0) &&
        (data[3] == 0x00 || is_page_1_or_2(data[3])))
        return EMULATOR_MSX;
    if (length == READ_LIMIT && has_cartridge_header(data, MSX_SECOND_HEADER) &&
        is_page_1_or_2(data[MSX_SECOND_HEADER + 3]))
        return EMULATOR_MSX;
    if (length == READ_LIMIT && has_bytes(data, length, 0, MSX_SYSTEM_START, 4)) return EMULATOR_MSX;
    if (length >= MSX_MIN_BYTES && has_bytes(data, length, 4, MSX_BIOS_TABLE, 4)) return EMULATOR_MSX;
    if (has_both_fd_runs(data, length)) return EMULATOR_SPECTRUM;
    if (has_bytes(data, length, 0, CPC_FIRMWARE_START, 4)) return EMULATOR_CPC;
    return EMULATOR_SPECTRUM;
}

// A palette of one colour a line: 16 colours for the Commodore 64, 15 for MSX.
static EmulatorId identify_palette(const uint8_t* data, int32_t length) {
    int32_t count = count_hex_lines(data, length);
    if (count == 15) return EMULATOR_MSX;
    if (count == 16) return EMULATOR_C64;
    return EMULATOR_NONE;
}

// The cases of the suffixes whose content decides by bytes at offsets.
static const ContentCase TAPE_CASES[] = {
    {{{0, "C64-TAPE-RAW"}}, 1, EMULATOR_C64},
};
// "EXTENDED" and "MV - CPC" open the two CPC disk image layouts; a ZX
// Spectrum disk in either layout carries "PLUS3DOS" at 2560 or at 4608.
static const ContentCase DISK_CASES[] = {
    {{{0, "EXTENDED"}, {2560, "PLUS3DOS"}}, 2, EMULATOR_SPECTRUM},
    {{{0, "EXTENDED"}, {4608, "PLUS3DOS"}}, 2, EMULATOR_SPECTRUM},
    {{{0, "MV - CPC"}, {2560, "PLUS3DOS"}}, 2, EMULATOR_SPECTRUM},
    {{{0, "MV - CPC"}, {4608, "PLUS3DOS"}}, 2, EMULATOR_SPECTRUM},
    {{{0, "EXTENDED"}}, 1, EMULATOR_CPC},
    {{{0, "MV - CPC"}}, 1, EMULATOR_CPC},
};
static const ContentCase SNAPSHOT_CASES[] = {
    {{{0, "MV - SNA"}}, 1, EMULATOR_CPC},
};

#define CASES(list) list, static_cast<int32_t>(sizeof list / sizeof list[0])

// In order: the first rule whose suffix the name ends with decides.
static const SuffixRule RULES[] = {
    {".cpr", EMULATOR_CPC, nullptr, 0, nullptr},
    {".cdt", EMULATOR_CPC, nullptr, 0, nullptr},
    {".cdp", EMULATOR_CPC, nullptr, 0, nullptr},
    {".csw", EMULATOR_CPC, nullptr, 0, nullptr},
    {".des", EMULATOR_CPC, nullptr, 0, nullptr},
    {".trd", EMULATOR_SPECTRUM, nullptr, 0, nullptr},
    {".scl", EMULATOR_SPECTRUM, nullptr, 0, nullptr},
    {".tzx", EMULATOR_SPECTRUM, nullptr, 0, nullptr},
    {".pzx", EMULATOR_SPECTRUM, nullptr, 0, nullptr},
    {".mld", EMULATOR_SPECTRUM, nullptr, 0, nullptr},
    {".z80", EMULATOR_SPECTRUM, nullptr, 0, nullptr},
    {".szx", EMULATOR_SPECTRUM, nullptr, 0, nullptr},
    {".sp", EMULATOR_SPECTRUM, nullptr, 0, nullptr},
    {".d64", EMULATOR_C64, nullptr, 0, nullptr},
    {".t64", EMULATOR_C64, nullptr, 0, nullptr},
    {".prg", EMULATOR_C64, nullptr, 0, nullptr},
    {".s64", EMULATOR_C64, nullptr, 0, nullptr},
    {".crt", EMULATOR_C64, nullptr, 0, nullptr},
    {".cas", EMULATOR_MSX, nullptr, 0, nullptr},
    {".tsx", EMULATOR_MSX, nullptr, 0, nullptr},
    {".stx", EMULATOR_MSX, nullptr, 0, nullptr},
    {".mx1", EMULATOR_MSX, nullptr, 0, nullptr},
    {".mx2", EMULATOR_MSX, nullptr, 0, nullptr},
    {".tap", EMULATOR_SPECTRUM, CASES(TAPE_CASES), nullptr},
    {".dsk", EMULATOR_MSX, CASES(DISK_CASES), nullptr},
    {".sna", EMULATOR_SPECTRUM, CASES(SNAPSHOT_CASES), nullptr},
    {".vpl", EMULATOR_NONE, nullptr, 0, identify_palette},
    {".rom", EMULATOR_NONE, nullptr, 0, identify_rom},
};

const SuffixRule* suffix_rules(int32_t* count) {
    *count = static_cast<int32_t>(sizeof RULES / sizeof RULES[0]);
    return RULES;
}

static bool case_holds(const ContentCase& c, const uint8_t* data, int32_t length) {
    for (int32_t i = 0; i < c.test_count; i++)
        if (!has_magic(data, length, c.tests[i].offset, c.tests[i].text)) return false;
    return true;
}

EmulatorId identify_file(const char* name, const uint8_t* data, int32_t length) {
    for (const SuffixRule& rule : RULES) {
        if (!name_has_suffix(name, rule.suffix)) continue;
        // The first matching suffix decides, even when its content says no.
        if (rule.predicate) return rule.predicate(data, length);
        for (int32_t i = 0; i < rule.case_count; i++)
            if (case_holds(rule.cases[i], data, length)) return rule.cases[i].result;
        return rule.result;
    }
    return EMULATOR_NONE;
}
