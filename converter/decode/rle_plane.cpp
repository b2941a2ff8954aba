#include "flag_reservoir.h"
#include "plane_decoder.h"
#include "strided_fill.h"

int32_t decode_rle_plane(uint8_t* output, int32_t limit, const uint8_t* input, int32_t* count,
                         int32_t stride, const uint8_t* input_end) {
    const uint8_t* in = input;
    const uint8_t* const in_end = input_end;
    uint32_t flags = 0, mask = 0;
    uint8_t* out = output;
    int32_t stored = 0;
    int previous = -1;  // none
    bool bit;

    if (limit < 0) goto fail;
    for (;;) {
        uint32_t element = 0;
        TAKE_FLAG(bit);
        if (bit) {
            TAKE_BYTE(element);
            if (element == 0) break;  // end marker
        }
        if (stored == limit) goto fail;
        *out = static_cast<uint8_t>(element);
        out += stride;
        stored++;
        if (static_cast<int>(element) != previous) {
            previous = static_cast<int>(element);
            continue;
        }

        // A pair: a flag bit says whether a repeat count follows.
        TAKE_FLAG(bit);
        if (bit) {
            uint32_t first, extra;
            int32_t repeats;
            TAKE_BYTE(first);
            if (first < 254) {
                repeats = static_cast<int32_t>(first);
            } else if (first == 254) {
                repeats = 254;
                TAKE_FLAG(bit);
                if (bit) {
                    TAKE_BYTE(extra);
                    repeats += static_cast<int32_t>(extra);
                }
            } else {
                repeats = 510;
                TAKE_FLAG(bit);
                if (bit) {
                    TAKE_BYTE(extra);
                    repeats += 256 * static_cast<int32_t>(extra);
                }
                TAKE_FLAG(bit);
                if (bit) {
                    TAKE_BYTE(extra);
                    repeats += static_cast<int32_t>(extra);
                }
            }
            if (repeats > limit - stored) goto fail;
            out = fill_strided(out, static_cast<uint8_t>(element), repeats, stride);
            stored += repeats;
        }
        previous = -1;
    }
    *count = stored;
    return static_cast<int32_t>(in - input);

fail:
    *count = RLE_FAILURE;
    return RLE_FAILURE;
}
