// Exclusive or into every stride-th byte (3 or 4 in this system: the bytes
// of one colour in 24-bit rows or in 4-byte pixels), the picture planes'
// stores. Bytes between them are read and written back unchanged where a
// wide word covers them, but never beyond the last byte given.
#pragma once

#include <cstdint>
#include <cstring>

// The eight bytes at `dst` combined with `value`, least significant first.
inline void xor_word(uint8_t* dst, uint64_t value) {
    uint64_t w;
    memcpy(&w, dst, 8);
    w ^= value;
    memcpy(dst, &w, 8);
}

// dst[k * stride] ^= value for k < n.
inline void xor_value_strided(uint8_t* dst, uint8_t value, int32_t n, int32_t stride) {
    int32_t k = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (stride == 3) {
        // Eight bytes of one colour in three words, while a ninth follows,
        // so that the last word ends within the bytes given.
        const uint64_t v = value;
        const uint64_t p0 = v | v << 24 | v << 48, p1 = v << 8 | v << 32 | v << 56, p2 = v << 16 | v << 40;
        for (; k + 9 <= n; k += 8, dst += 24) {
            xor_word(dst, p0);
            xor_word(dst + 8, p1);
            xor_word(dst + 16, p2);
        }
    } else if (stride == 4) {
        const uint32_t v = value;
        for (; k + 2 <= n; k++, dst += 4) {
            uint32_t w;
            memcpy(&w, dst, 4);
            w ^= v;
            memcpy(dst, &w, 4);
        }
    }
#endif
    for (; k < n; k++, dst += stride) *dst ^= value;
}

// dst[3 k] ^= src[k] for k < n: the plain loop, and the processor's vector
// form where it has one (which falls back to the plain loop where not).
void xor_bytes_every_third_plain(uint8_t* dst, const uint8_t* src, int32_t n);
void xor_bytes_every_third_vector(uint8_t* dst, const uint8_t* src, int32_t n);
// Whether xor_bytes_every_third_vector has a vector form on this processor.
bool every_third_has_vector_form();

// Shorter stretches are not worth a call.
constexpr int32_t XOR_VECTOR_MIN = 9;

// dst[k * stride] ^= src[k] for k < n.
inline void xor_bytes_strided(uint8_t* dst, const uint8_t* src, int32_t n, int32_t stride) {
    if (stride == 3 && n >= XOR_VECTOR_MIN) {
        xor_bytes_every_third_vector(dst, src, n);
        return;
    }
    for (int32_t k = 0; k < n; k++, dst += stride) *dst ^= src[k];
}
