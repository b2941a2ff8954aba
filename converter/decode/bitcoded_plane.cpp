#include <cstring>

#include "flag_reservoir.h"
#include "plane_decoder.h"
#include "strided_fill.h"

// A length code of at most 30 appended bits.
constexpr uint32_t LENGTH_CODE_TOP = 1u << 30;

// Reads a length code into `value`: 1, then each bit that follows a 1 is
// appended, and a 0 in the continuation position closes it.
#define TAKE_LENGTH(value)                          \
    do {                                            \
        bool more_, low_;                           \
        (value) = 1;                                \
        TAKE_FLAG(more_);                           \
        while (more_) {                             \
            if ((value) >= LENGTH_CODE_TOP) goto fail; \
            TAKE_FLAG(low_);                        \
            (value) = 2 * (value) + (low_ ? 1 : 0); \
            TAKE_FLAG(more_);                       \
        }                                           \
    } while (0)

int32_t decode_bitcoded_plane(uint8_t* output, int32_t limit, const uint8_t* input, int32_t* count,
                              int32_t stride, const uint8_t* input_end) {
    const uint8_t* in = input;
    const uint8_t* const in_end = input_end;
    uint32_t flags = 0, mask = 0;
    uint8_t* out = output;
    int32_t stored = 0;
    uint32_t remembered = 0x80;

    if (limit < 0) goto fail;
    for (;;) {
        uint32_t literal_code, run_code, value;
        bool kind, bit;

        TAKE_LENGTH(literal_code);
        uint32_t literals = literal_code - 1;
        if (literals > static_cast<uint32_t>(limit - stored)) goto fail;
        if (literals > static_cast<uint32_t>(in_end - in)) goto fail;
        if (stride == 1) {
            memcpy(out, in, literals);
            out += literals;
            in += literals;
        } else {
            for (uint32_t i = 0; i < literals; i++, out += stride) *out = *in++;
        }
        stored += static_cast<int32_t>(literals);

        TAKE_FLAG(kind);
        TAKE_LENGTH(run_code);
        if (kind) {
            TAKE_FLAG(bit);
            value = bit ? 0xFF : 0x00;
        } else {
            TAKE_FLAG(bit);
            if (bit) {
                value = remembered;
            } else {
                TAKE_BYTE(value);
                if (value == 0x00) break;  // end marker; its run is ignored
                if (value == 0xFF) goto fail;
                remembered = value;
            }
        }
        // run_code < 2^31, so run_code + 1 fits unsigned 32 bits.
        uint32_t run = run_code + 1;
        if (run > static_cast<uint32_t>(limit - stored)) goto fail;
        out = fill_strided(out, static_cast<uint8_t>(value), static_cast<int32_t>(run), stride);
        stored += static_cast<int32_t>(run);
    }
    *count = stored;
    return static_cast<int32_t>(in - input);

fail:
    *count = BITCODED_FAILURE;
    return BITCODED_FAILURE;
}
