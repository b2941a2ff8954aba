// Exclusive or into every stride-th byte (3 or 4 in this system: the bytes
// of one colour in 24-bit rows or in 4-byte pixels), the picture planes'
// stores. Bytes between them are read and written back unchanged where a
// wide word covers them, but never beyond the room given: the bytes of the
// colour up to the end of the row.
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

// The bytes of one colour in the three words that hold 8 pixels of 24-bit
// rows, and in those that hold the first k of them (k < 8).
struct EveryThirdMasks {
    uint64_t word[8][3];
};

constexpr EveryThirdMasks every_third_masks() {
    EveryThirdMasks m{};
    for (int32_t k = 0; k < 8; k++)
        for (int32_t i = 0; i < k; i++) m.word[k][3 * i / 8] |= uint64_t{0xFF} << (3 * i % 8 * 8);
    return m;
}

constexpr EveryThirdMasks EVERY_THIRD_MASKS = every_third_masks();
constexpr uint64_t EVERY_THIRD_0 = 0x00FF0000FF0000FFull, EVERY_THIRD_1 = 0xFF0000FF0000FF00ull,
                   EVERY_THIRD_2 = 0x0000FF0000FF0000ull;

// dst[k * stride] ^= value for k < n, where dst[k * stride] for k < room
// (room >= n) are bytes of the buffer: a word may cover the bytes up to the
// last of them.
inline void xor_value_strided(uint8_t* dst, uint8_t value, int32_t n, int32_t stride, int32_t room) {
    int32_t k = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (stride == 3) {
        // Eight pixels in three words while the words end within the room:
        // 24 bytes from dst[3 k] reach no further than dst[3 (k + 8)].
        const uint64_t v = value * 0x0101010101010101ull;
        const int32_t last_block = n - 8 < room - 9 ? n - 8 : room - 9;  // where the last block may begin
        for (; k <= last_block; k += 8, dst += 24) {
            xor_word(dst, v & EVERY_THIRD_0);
            xor_word(dst + 8, v & EVERY_THIRD_1);
            xor_word(dst + 16, v & EVERY_THIRD_2);
        }
        if (k < n && k + 9 <= room) {
            const uint64_t* mask = EVERY_THIRD_MASKS.word[n - k];
            xor_word(dst, v & mask[0]);
            xor_word(dst + 8, v & mask[1]);
            xor_word(dst + 16, v & mask[2]);
            return;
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
#else
    (void)room;
#endif
    for (; k < n; k++, dst += stride) *dst ^= value;
}

// dst[3 k] ^= src[k] for k < n, dst[3 k] for k < room (room >= n) bytes of
// the buffer: the plain loop, and the processor's vector form where it has
// one (the plain loop where not). The form is chosen once, when the program
// starts, so that a call costs no test of the processor.
using EveryThirdKernel = void (*)(uint8_t* dst, const uint8_t* src, int32_t n, int32_t room);
void xor_bytes_every_third_plain(uint8_t* dst, const uint8_t* src, int32_t n, int32_t room);
extern const EveryThirdKernel xor_bytes_every_third_vector;
// Whether the vector forms chosen are the processor's own.
bool every_third_has_vector_form();

// Shorter stretches are not worth a call.
constexpr int32_t XOR_VECTOR_MIN = 9;

// dst[k * stride] ^= src[k] for k < n, dst[k * stride] for k < room bytes
// of the buffer.
inline void xor_bytes_strided(uint8_t* dst, const uint8_t* src, int32_t n, int32_t stride, int32_t room) {
    if (stride == 3 && n >= XOR_VECTOR_MIN) {
        xor_bytes_every_third_vector(dst, src, n, room);
        return;
    }
    for (int32_t k = 0; k < n; k++, dst += stride) *dst ^= src[k];
}

// The three planes of a row, each byte x of them combined into pixel x of
// 24-bit rows (blue, green, red at 3 x, 3 x + 1, 3 x + 2), the plain loop and
// the widest vector form the processor has (the plain loop where it has
// none, chosen once as above); and into 4-byte pixels, leaving their fourth bytes alone, the
// plain loop and the vector form of every x86-64 processor.
using PlanesIntoRowsKernel = void (*)(uint8_t* row, const uint8_t* blue, const uint8_t* green, const uint8_t* red,
                                      int32_t n);
void xor_planes_into_rows_plain(uint8_t* row, const uint8_t* blue, const uint8_t* green, const uint8_t* red,
                                int32_t n);
extern const PlanesIntoRowsKernel xor_planes_into_rows_vector;
// Every form of it that this processor runs, the plain loop first and the
// one chosen last: the SSSE3 form, and the AVX2 form where the processor
// and the system have it.
int32_t planes_into_rows_forms(PlanesIntoRowsKernel forms[3]);
inline void xor_planes_into_rows(uint8_t* row, const uint8_t* blue, const uint8_t* green, const uint8_t* red,
                                 int32_t n) {
    xor_planes_into_rows_vector(row, blue, green, red, n);
}
void xor_planes_into_pixels_plain(uint8_t* row, const uint8_t* blue, const uint8_t* green, const uint8_t* red,
                                  int32_t n);
void xor_planes_into_pixels(uint8_t* row, const uint8_t* blue, const uint8_t* green, const uint8_t* red,
                            int32_t n);
