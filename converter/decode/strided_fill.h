// The run store of both plane decoders where they store every element (the
// sound lanes, and the plain interface).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Stores `n` copies of `value`, `stride` bytes apart. Stride 4 (planes
// interleaved as 4-byte pixels, 16-bit stereo sound) replaces the low byte
// of whole 32-bit words: every word but the last ends inside the run, and
// the bytes it rewrites are written back unchanged.
static inline uint8_t* fill_strided(uint8_t* out, uint8_t value, int32_t n, int32_t stride) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (stride == 4 && n > 1) {
        for (int32_t i = 0; i < n - 1; i++, out += 4) {
            uint32_t word;
            memcpy(&word, out, 4);
            word = (word & 0xFFFFFF00u) | value;
            memcpy(out, &word, 4);
        }
        *out = value;
        return out + 4;
    }
#endif
    if (stride == 1) {
        memset(out, value, static_cast<size_t>(n));
        return out + n;
    }
    for (int32_t i = 0; i < n; i++, out += stride) *out = value;
    return out;
}
