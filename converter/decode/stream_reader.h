// Flag bits and data bytes of one stream, shared by both plane decoders.
//
// A flag byte is read at the moment its first bit is needed and gives its
// bits from bit 7 down; data bytes are read one at a time as the code needs
// them. Every read is checked against the end of the payload: a read that
// would pass it fails, and the decoder then fails the stream.
//
// Flag bits that follow one another with no data byte between continue in
// the bytes that follow, each of them a flag byte in turn: while 8 bytes
// remain, peek_flags shows the next 64 of them at once, and skip_flags
// passes over those a caller has used.
#pragma once

#include <cstdint>
#include <cstring>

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

// Whether peek_flags may be used.
inline bool can_peek_flags(const StreamReader& r) { return r.end - r.at >= 8; }

// The next 64 flag bits, the first in bit 63, should no data byte come
// between them.
inline uint64_t peek_flags(const StreamReader& r) {
    uint64_t next;
    memcpy(&next, r.at, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    next = __builtin_bswap64(next);
#endif
    return r.flags | next >> r.left;
}

// Passes over the first `n` bits (below 64) of `window`, what peek_flags
// gave: the bytes whose first bit lies among them are flag bytes read.
inline void skip_flags(StreamReader* r, uint64_t window, int32_t n) {
    const int32_t beyond = n - r->left;
    if (beyond <= 0) {
        r->flags <<= n;
        r->left = -beyond;
        return;
    }
    const int32_t bytes = (beyond + 7) >> 3;
    r->at += bytes;
    r->left = 8 * bytes - beyond;
    r->flags = (window << n) & ~(~uint64_t{0} >> r->left);
}
