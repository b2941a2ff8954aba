// The bit-coded stream code read plainly, as the format is written: a
// second reading for the converter's decoders to agree with, in the fuzz
// targets and the decoders' benchmark.
//
// A stream is groups of a literal stretch and a run. Flag bits come from
// flag bytes, each read where its first bit is needed, bit 7 first; data
// bytes are read where the code needs them. A length code is a 1, then
// each bit after a 1 in the continuation position is appended, and a 0 there
// ends it (at most 30 bits appended). A group: a length code L (L - 1
// literal bytes follow), then a kind bit, a length code R (a run of R + 1)
// and a bit: kind 1 runs 0xFF (bit 1) or 0x00 (bit 0); kind 0 with bit 1
// runs the remembered value (0x80 at first), with bit 0 a value byte
// follows, which becomes the remembered one: 0x00 is the end marker (its
// run ignored), 0xFF is not allowed. A stretch or run beyond the limit
// fails the stream.
#pragma once

#include <cstdint>

#include "decode/plane_decoder.h"

namespace bitcoded_reference {

struct Reader {
    const uint8_t* at;
    const uint8_t* end;
    uint8_t flag_byte;
    int bits_left;
};

inline bool bit(Reader* r, bool* out) {
    if (r->bits_left == 0) {
        if (r->at == r->end) return false;
        r->flag_byte = *r->at++;
        r->bits_left = 8;
    }
    r->bits_left--;
    *out = (r->flag_byte >> r->bits_left) & 1;
    return true;
}

inline bool length(Reader* r, uint64_t* out) {
    uint64_t v = 1;
    int appended = 0;
    for (;;) {
        bool more, low;
        if (!bit(r, &more)) return false;
        if (!more) break;
        if (++appended > 30) return false;
        if (!bit(r, &low)) return false;
        v = 2 * v + low;
    }
    *out = v;
    return true;
}

// Element k at output[k * stride]; the bytes used, or BITCODED_FAILURE
// (also in *count).
inline int32_t decode(uint8_t* output, int32_t limit, const uint8_t* input, int32_t* count, int32_t stride,
                      const uint8_t* input_end) {
    Reader r = {input, input_end, 0, 0};
    int64_t stored = 0;
    uint8_t remembered = 0x80;
    if (limit >= 0) {
        for (;;) {
            uint64_t literal_code, run_code;
            bool kind, which;
            if (!length(&r, &literal_code)) break;
            const uint64_t literals = literal_code - 1;
            if (literals > static_cast<uint64_t>(limit - stored) || literals > static_cast<uint64_t>(r.end - r.at))
                break;
            for (uint64_t i = 0; i < literals; i++) output[stored++ * stride] = *r.at++;
            if (!bit(&r, &kind) || !length(&r, &run_code) || !bit(&r, &which)) break;
            uint8_t value;
            if (kind) {
                value = which ? 0xFF : 0x00;
            } else if (which) {
                value = remembered;
            } else {
                if (r.at == r.end) break;
                value = *r.at++;
                if (value == 0x00) {
                    *count = static_cast<int32_t>(stored);
                    return static_cast<int32_t>(r.at - input);
                }
                if (value == 0xFF) break;
                remembered = value;
            }
            if (run_code + 1 > static_cast<uint64_t>(limit - stored)) break;
            for (uint64_t i = 0; i <= run_code; i++) output[stored++ * stride] = value;
        }
    }
    *count = BITCODED_FAILURE;
    return BITCODED_FAILURE;
}

}  // namespace bitcoded_reference
