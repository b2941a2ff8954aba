// Flag bits and data bytes of one stream, shared by both plane decoders.
//
// A flag byte is read at the moment its first bit is needed and gives its
// bits from bit 7 down; data bytes are read one at a time as the code needs
// them. Every read is checked against the end of the payload: a read that
// would pass it fails, and the decoder then fails the stream.
#pragma once

#include <cstdint>

struct StreamReader {
    const uint8_t* at;   // the next byte of the stream
    const uint8_t* end;  // one past the last byte that may be read
    uint64_t flags;      // the current flag byte's unused bits, from bit 63 down; below them 0
    int32_t left;        // how many it has (0 to 8)
};

inline StreamReader stream_reader(const uint8_t* input, const uint8_t* input_end) {
    return StreamReader{input, input_end, 0, 0};
}

inline bool take_byte(StreamReader* r, uint32_t* value) {
    if (r->at == r->end) return false;
    *value = *r->at++;
    return true;
}

// take_flag for a caller that knows a byte remains.
inline void take_flag_unchecked(StreamReader* r, bool* bit) {
    if (r->left == 0) {
        r->flags = uint64_t{*r->at++} << 56;
        r->left = 8;
    }
    *bit = (r->flags >> 63) != 0;
    r->flags <<= 1;
    r->left--;
}

inline bool take_flag(StreamReader* r, bool* bit) {
    if (r->left == 0 && r->at == r->end) return false;
    take_flag_unchecked(r, bit);
    return true;
}
