#include "strided_xor.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define STRIDED_XOR_SSSE3 1
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

void xor_bytes_every_third_plain(uint8_t* dst, const uint8_t* src, int32_t n, int32_t room) {
    int32_t k = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Eight source bytes spread over three words, while the last word ends
    // within the room.
    const int32_t last_block = n - 8 < room - 9 ? n - 8 : room - 9;  // where the last block may begin
    for (; k <= last_block; k += 8, src += 8, dst += 24) {
        uint64_t v;
        memcpy(&v, src, 8);
        xor_word(dst, (v & 0xFF) | (v & 0xFF00) << 16 | (v & 0xFF0000) << 32);
        xor_word(dst + 8, (v >> 24 & 0xFF) << 8 | (v >> 32 & 0xFF) << 32 | (v >> 40 & 0xFF) << 56);
        xor_word(dst + 16, (v >> 48 & 0xFF) << 16 | (v >> 56) << 40);
    }
#else
    (void)room;
#endif
    for (; k < n; k++, dst += 3) *dst ^= *src++;
}

// Pixels `pixel_bytes` apart, blue first.
static void xor_planes_into(uint8_t* row, const uint8_t* blue, const uint8_t* green, const uint8_t* red,
                            int32_t n, int32_t pixel_bytes) {
    for (int32_t x = 0; x < n; x++, row += pixel_bytes) {
        row[0] ^= blue[x];
        row[1] ^= green[x];
        row[2] ^= red[x];
    }
}

void xor_planes_into_rows_plain(uint8_t* row, const uint8_t* blue, const uint8_t* green, const uint8_t* red,
                                int32_t n) {
    xor_planes_into(row, blue, green, red, n, 3);
}

void xor_planes_into_pixels_plain(uint8_t* row, const uint8_t* blue, const uint8_t* green, const uint8_t* red,
                                  int32_t n) {
    xor_planes_into(row, blue, green, red, n, 4);
}

#if defined(__SSE2__)

// Sixteen pixels at a time: the planes interleaved into blue, green, red and
// a zero byte, which leaves each pixel's fourth byte as it was; blocks where
// all three planes are 0 passed over.
void xor_planes_into_pixels(uint8_t* row, const uint8_t* blue, const uint8_t* green, const uint8_t* red,
                            int32_t n) {
    const __m128i zero = _mm_setzero_si128();
    int32_t x = 0;
    for (; x + 16 <= n; x += 16, row += 64) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blue + x));
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(green + x));
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(red + x));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(_mm_or_si128(b, g), r), zero)) == 0xFFFF) continue;
        const __m128i blue_green[2] = {_mm_unpacklo_epi8(b, g), _mm_unpackhi_epi8(b, g)};
        const __m128i red_zero[2] = {_mm_unpacklo_epi8(r, zero), _mm_unpackhi_epi8(r, zero)};
        __m128i* d = reinterpret_cast<__m128i*>(row);
        for (int half = 0; half < 2; half++) {
            const __m128i low = _mm_unpacklo_epi16(blue_green[half], red_zero[half]);
            const __m128i high = _mm_unpackhi_epi16(blue_green[half], red_zero[half]);
            _mm_storeu_si128(d + 2 * half, _mm_xor_si128(_mm_loadu_si128(d + 2 * half), low));
            _mm_storeu_si128(d + 2 * half + 1, _mm_xor_si128(_mm_loadu_si128(d + 2 * half + 1), high));
        }
    }
    xor_planes_into(row, blue + x, green + x, red + x, n - x, 4);
}

#else

void xor_planes_into_pixels(uint8_t* row, const uint8_t* blue, const uint8_t* green, const uint8_t* red,
                            int32_t n) {
    xor_planes_into(row, blue, green, red, n, 4);
}

#endif

#ifdef STRIDED_XOR_SSSE3

// Where each byte of three 16-byte blocks of 24-bit rows comes from: for
// block b and plane c, the pixel of that plane in lane j, or -1 (none).
struct PlaneShuffles {
    alignas(16) int8_t lane[3][3][16];
};

constexpr PlaneShuffles plane_shuffles() {
    PlaneShuffles s{};
    for (int32_t j = 0; j < 48; j++)
        for (int32_t c = 0; c < 3; c++) s.lane[j / 16][c][j % 16] = static_cast<int8_t>(j % 3 == c ? j / 3 : -1);
    return s;
}

constexpr PlaneShuffles PLANE_SHUFFLES = plane_shuffles();

// Sixteen pixels at a time, blocks where all three planes are 0 passed over.
__attribute__((target("ssse3"))) static void planes_into_rows_ssse3(uint8_t* row, const uint8_t* blue,
                                                                   const uint8_t* green, const uint8_t* red,
                                                                   int32_t n) {
    __m128i shuffle[3][3];
    for (int b = 0; b < 3; b++)
        for (int c = 0; c < 3; c++)
            shuffle[b][c] = _mm_load_si128(reinterpret_cast<const __m128i*>(PLANE_SHUFFLES.lane[b][c]));
    const __m128i zero = _mm_setzero_si128();
    int32_t x = 0;
    for (; x + 16 <= n; x += 16, row += 48) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blue + x));
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(green + x));
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(red + x));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(_mm_or_si128(b, g), r), zero)) == 0xFFFF) continue;
        __m128i* d = reinterpret_cast<__m128i*>(row);
        for (int k = 0; k < 3; k++) {
            const __m128i bytes = _mm_or_si128(
                _mm_or_si128(_mm_shuffle_epi8(b, shuffle[k][0]), _mm_shuffle_epi8(g, shuffle[k][1])),
                _mm_shuffle_epi8(r, shuffle[k][2]));
            _mm_storeu_si128(d + k, _mm_xor_si128(_mm_loadu_si128(d + k), bytes));
        }
    }
    xor_planes_into_rows_plain(row, blue + x, green + x, red + x, n - x);
}

// Thirty-two pixels at a time, blocks where all three planes are 0 passed
// over. A shuffle stays within each half of 16 pixels, and gives the same
// three 16-byte blocks as above for each half; the two halves' blocks are
// then put in the rows' order. Fewer than 32 pixels left go the SSSE3 way.
__attribute__((target("avx2"))) static void planes_into_rows_avx2(uint8_t* row, const uint8_t* blue,
                                                                 const uint8_t* green, const uint8_t* red,
                                                                 int32_t n) {
    __m256i shuffle[3][3];
    for (int b = 0; b < 3; b++)
        for (int c = 0; c < 3; c++) {
            const __m128i lanes = _mm_load_si128(reinterpret_cast<const __m128i*>(PLANE_SHUFFLES.lane[b][c]));
            shuffle[b][c] = _mm256_broadcastsi128_si256(lanes);
        }
    int32_t x = 0;
    for (; x + 32 <= n; x += 32, row += 96) {
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blue + x));
        const __m256i g = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(green + x));
        const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(red + x));
        const __m256i any = _mm256_or_si256(_mm256_or_si256(b, g), r);
        if (_mm256_testz_si256(any, any)) continue;
        __m256i halves[3];  // block k of the first 16 pixels, and block k of the next 16
        for (int k = 0; k < 3; k++)
            halves[k] = _mm256_or_si256(
                _mm256_or_si256(_mm256_shuffle_epi8(b, shuffle[k][0]), _mm256_shuffle_epi8(g, shuffle[k][1])),
                _mm256_shuffle_epi8(r, shuffle[k][2]));
        const __m256i bytes[3] = {_mm256_permute2x128_si256(halves[0], halves[1], 0x20),
                                  _mm256_permute2x128_si256(halves[2], halves[0], 0x30),
                                  _mm256_permute2x128_si256(halves[1], halves[2], 0x31)};
        __m256i* d = reinterpret_cast<__m256i*>(row);
        for (int k = 0; k < 3; k++) _mm256_storeu_si256(d + k, _mm256_xor_si256(_mm256_loadu_si256(d + k), bytes[k]));
    }
    planes_into_rows_ssse3(row, blue + x, green + x, red + x, n - x);
}


// Sixteen source bytes spread over 48 bytes of rows by three shuffles.
__attribute__((target("ssse3"))) static inline void every_third_block(uint8_t* dst, const uint8_t* src,
                                                                      __m128i to_first, __m128i to_second,
                                                                      __m128i to_third) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    __m128i* d = reinterpret_cast<__m128i*>(dst);
    _mm_storeu_si128(d, _mm_xor_si128(_mm_loadu_si128(d), _mm_shuffle_epi8(s, to_first)));
    _mm_storeu_si128(d + 1, _mm_xor_si128(_mm_loadu_si128(d + 1), _mm_shuffle_epi8(s, to_second)));
    _mm_storeu_si128(d + 2, _mm_xor_si128(_mm_loadu_si128(d + 2), _mm_shuffle_epi8(s, to_third)));
}

// Blocks of sixteen while the last store ends within the room. The rest of
// a stretch of 16 or more, with room for one element beyond it, is one
// block more over its last sixteen elements, those done before left out by
// their shuffles; a shorter rest goes the plain way.
__attribute__((target("ssse3"))) static void every_third_ssse3(uint8_t* dst, const uint8_t* src, int32_t n,
                                                              int32_t room) {
    const __m128i to_first = _mm_setr_epi8(0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1, 5);
    const __m128i to_second = _mm_setr_epi8(-1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10, -1);
    const __m128i to_third = _mm_setr_epi8(-1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1, -1);
    int32_t k = 0;
    const int32_t last_block = n - 16 < room - 17 ? n - 16 : room - 17;  // where the last block may begin
    for (; k <= last_block; k += 16, src += 16, dst += 48)
        every_third_block(dst, src, to_first, to_second, to_third);
    const int32_t done = 16 - (n - k);  // of the last sixteen
    if (k < n && n >= 16 && n < room) {
        const __m128i below = _mm_set1_epi8(static_cast<char>(done));
        every_third_block(dst - 3 * done, src - done, _mm_or_si128(to_first, _mm_cmpgt_epi8(below, to_first)),
                          _mm_or_si128(to_second, _mm_cmpgt_epi8(below, to_second)),
                          _mm_or_si128(to_third, _mm_cmpgt_epi8(below, to_third)));
        return;
    }
    xor_bytes_every_third_plain(dst, src, n - k, room - k);
}

// The processor is asked once, before main: GCC's feature test needs its
// own start-up call when used from a static initializer.
static bool processor_has_ssse3() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3");
}

// AVX2 only where the system saves the 256-bit registers too, as GCC's test
// checks.
static bool processor_has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

static const bool HAS_SSSE3 = processor_has_ssse3();
static const bool HAS_AVX2 = processor_has_avx2();

bool every_third_has_vector_form() { return HAS_SSSE3; }

const EveryThirdKernel xor_bytes_every_third_vector = HAS_SSSE3 ? every_third_ssse3 : xor_bytes_every_third_plain;
const PlanesIntoRowsKernel xor_planes_into_rows_vector = HAS_AVX2    ? planes_into_rows_avx2
                                                         : HAS_SSSE3 ? planes_into_rows_ssse3
                                                                     : xor_planes_into_rows_plain;

int32_t planes_into_rows_forms(PlanesIntoRowsKernel forms[3]) {
    int32_t count = 0;
    forms[count++] = xor_planes_into_rows_plain;
    if (HAS_SSSE3) forms[count++] = planes_into_rows_ssse3;
    if (HAS_AVX2) forms[count++] = planes_into_rows_avx2;
    return count;
}

#else

bool every_third_has_vector_form() { return false; }

const EveryThirdKernel xor_bytes_every_third_vector = xor_bytes_every_third_plain;
const PlanesIntoRowsKernel xor_planes_into_rows_vector = xor_planes_into_rows_plain;

int32_t planes_into_rows_forms(PlanesIntoRowsKernel forms[3]) {
    forms[0] = xor_planes_into_rows_plain;
    return 1;
}

#endif
