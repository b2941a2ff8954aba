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
