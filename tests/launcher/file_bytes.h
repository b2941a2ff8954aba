// Small builders for the files that the launcher tests write.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline Bytes filled(size_t size, uint8_t value = 0x00) { return Bytes(size, value); }

inline Bytes with(Bytes bytes, size_t offset, const std::string& text) {
    for (size_t i = 0; i < text.size() && offset + i < bytes.size(); i++)
        bytes[offset + i] = static_cast<uint8_t>(text[i]);
    return bytes;
}

inline Bytes with(Bytes bytes, size_t offset, std::initializer_list<uint8_t> values) {
    size_t i = offset;
    for (uint8_t v : values) {
        if (i < bytes.size()) bytes[i] = v;
        i++;
    }
    return bytes;
}

inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// 20480 bytes whose two letter ranges are each the complement of the
// kilobyte after them: the Commodore 64 ROM set.
inline Bytes c64_rom_set() {
    Bytes b = filled(20480);
    for (size_t base : {16392, 18440}) {
        for (size_t k = 0; k < 208; k++) {
            b[base + k] = static_cast<uint8_t>(k * 37 + 11);
            b[base + 1024 + k] = static_cast<uint8_t>(255 - b[base + k]);
        }
    }
    return b;
}
