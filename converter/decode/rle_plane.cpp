#include "plane_sinks.h"
#include "stream_reader.h"

namespace {

inline bool has_zero_byte(uint64_t v) {
    return ((v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull) != 0;
}

// A repeat count whose first byte, 254 or 255, has been taken, read where
// the stream is known to hold its further flag bits and bytes.
inline int32_t long_count_unchecked(StreamReader* r, uint32_t first) {
    bool bit;
    if (first == 254) {
        take_flag_unchecked(r, &bit);
        return bit ? 254 + int32_t{*r->at++} : 254;
    }
    int32_t repeats = 510;
    take_flag_unchecked(r, &bit);
    if (bit) repeats += 256 * int32_t{*r->at++};
    take_flag_unchecked(r, &bit);
    if (bit) repeats += int32_t{*r->at++};
    return repeats;
}

inline int32_t count_unchecked(StreamReader* r) {
    const uint32_t first = *r->at++;
    return first < 254 ? static_cast<int32_t>(first) : long_count_unchecked(r, first);
}

// The element code: a flag bit 0 is a zero element; 1 and a byte b is the
// element b, or the end marker when b is 0. Two equal elements in a row
// make a pair, after which a flag bit tells whether a repeat count follows.

// A stream being decoded: its reader, the elements stored, and the last
// one (-1 where none can make a pair with the next).
struct RleDecoding {
    StreamReader r;
    int32_t stored;
    int previous;
};

// The fast region: the stream holds at least 13 more bytes (a flag byte,
// its eight data bytes, and a pair's flag bits and count in the next flag
// byte and up to three bytes after it) and the limit the room for eight
// more elements, so that no read and no store of one flag byte's steps
// needs a check of its own until a pair or the end marker.
inline bool in_fast_region(const RleDecoding& d, int32_t limit) {
    return d.r.end - d.r.at > 12 && limit - d.stored >= 8;
}

// Where the next flag byte is all ones and the eight bytes after it are
// literals, none zero (an end marker) and none equal to the one before it
// (a pair): that byte's elements, and those of the bytes like it after it
// while the fast region lasts, copied at once. False, and nothing taken,
// where the next flag byte is not one of them.
template <class Sink>
inline bool copy_literal_bytes(Sink& sink, RleDecoding* d, int32_t limit) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const uint8_t* at = d->r.at;
    if (at[0] != 0xFF) return false;
    uint64_t v;
    memcpy(&v, at + 1, 8);
    uint64_t before = d->previous < 0 ? (~v & 0xFF) : static_cast<uint64_t>(d->previous);
    if (has_zero_byte(v) || has_zero_byte(v ^ (v << 8 | before))) return false;
    const uint8_t* const last = d->r.end - 12;
    int32_t room = limit - d->stored;
    do {
        sink.literals(at + 1, 8);
        at += 9;
        room -= 8;
        before = v >> 56;
        if (at >= last || room < 8 || at[0] != 0xFF) break;
        memcpy(&v, at + 1, 8);
    } while (!has_zero_byte(v) && !has_zero_byte(v ^ (v << 8 | before)));
    d->r.at = at;
    d->stored = limit - room;
    d->previous = static_cast<int>(before);
    return true;
#else
    (void)sink, (void)d, (void)limit;
    return false;
#endif
}

// How the steps of a flag byte ended.
enum FlagStepsEnd {
    FLAG_BITS_USED,  // at its last bit
    PAIR_PENDING,    // at a pair, whose flag bit is the one after its second element
    END_MARKER,
};

// The elements of the bits of flag byte `flags` from bit `*next` on (0 for
// bit 7), in the fast region, the steps unrolled. At a pair, `*next` is the
// bit after it (8 where that lies in the next flag byte) and `*element` the
// pair's element.
template <class Sink>
inline FlagStepsEnd take_flag_bits(Sink& sink, RleDecoding* d, uint32_t flags, int32_t* next, uint32_t* element) {
    switch (*next) {
#define MOVRA_RLE_STEP(k)                                    \
    case k: {                                                \
        const bool bit = ((flags >> (7 - k)) & 1) != 0;      \
        *element = bit ? *d->r.at : 0;                       \
        d->r.at += bit;                                      \
        if (bit && *element == 0) return END_MARKER;         \
        sink.one(static_cast<uint8_t>(*element));            \
        d->stored++;                                         \
        if (static_cast<int>(*element) == d->previous) {     \
            *next = k + 1;                                   \
            return PAIR_PENDING;                             \
        }                                                    \
        d->previous = static_cast<int>(*element);            \
    }                                                        \
        [[fallthrough]];
        MOVRA_RLE_STEP(0)
        MOVRA_RLE_STEP(1)
        MOVRA_RLE_STEP(2)
        MOVRA_RLE_STEP(3)
        MOVRA_RLE_STEP(4)
        MOVRA_RLE_STEP(5)
        MOVRA_RLE_STEP(6)
        MOVRA_RLE_STEP(7)
#undef MOVRA_RLE_STEP
        default:
            break;
    }
    return FLAG_BITS_USED;
}

// How a pair found by the steps of a flag byte was settled.
enum PairEnd {
    STEPS_GO_ON,   // within the byte: its steps go on at `*next`
    BYTE_LEFT,     // the byte's bits after it, if any, in the reservoir
    PAIR_FAILED,   // its run passes the limit
};

// The pair of `element` whose flag bit is bit `*next` of `flags`, and its
// count, in the fast region: its flag bit and a short count within the
// byte, or a long count whose flag bits run on into the reservoir, or its
// flag bit the next flag byte's first.
template <class Sink>
inline PairEnd settle_pair(Sink& sink, RleDecoding* d, uint32_t flags, int32_t* next, uint32_t element,
                           int32_t limit) {
    StreamReader* r = &d->r;
    d->previous = -1;
    int32_t repeats;
    bool bit;
    if (*next == 8) {
        take_flag_unchecked(r, &bit);
        if (!bit) return BYTE_LEFT;
        repeats = count_unchecked(r);
    } else {
        bit = ((flags >> (7 - *next)) & 1) != 0;
        ++*next;
        if (!bit) return STEPS_GO_ON;
        const uint32_t first = *r->at++;
        r->flags = (uint64_t{flags} << 56) << *next;
        r->left = 8 - *next;
        repeats = first < 254 ? static_cast<int32_t>(first) : long_count_unchecked(r, first);
        if (first < 254 && repeats <= limit - d->stored && limit - d->stored - repeats >= 8) {
            // The bits after a short count stay with the steps.
            r->left = 0;
            sink.run(static_cast<uint8_t>(element), repeats);
            d->stored += repeats;
            return STEPS_GO_ON;
        }
    }
    if (repeats > limit - d->stored) return PAIR_FAILED;
    sink.run(static_cast<uint8_t>(element), repeats);
    d->stored += repeats;
    return BYTE_LEFT;
}

// A repeat count after a pair's flag bit 1, every read checked. False where
// the stream ends within it.
inline bool take_count(StreamReader* r, int32_t* repeats) {
    uint32_t first, extra;
    bool bit;
    if (!take_byte(r, &first)) return false;
    if (first < 254) {
        *repeats = static_cast<int32_t>(first);
        return true;
    }
    *repeats = first == 254 ? 254 : 510;
    if (!take_flag(r, &bit)) return false;
    if (bit) {
        if (!take_byte(r, &extra)) return false;
        *repeats += static_cast<int32_t>(first == 254 ? extra : 256 * extra);
    }
    if (first == 254) return true;
    if (!take_flag(r, &bit)) return false;
    if (bit) {
        if (!take_byte(r, &extra)) return false;
        *repeats += static_cast<int32_t>(extra);
    }
    return true;
}

// With BY_FLAG_BYTE, in the fast region, a flag byte is taken whole: a run
// of literal bytes is copied at once, any other byte has its eight bits
// tested in one unrolled pass, a pair and its count read there too, and the
// pass goes on at the bit after them. The bits a flag byte has left after a
// pair or a count that began in the byte before go the same pass from their
// first. Without BY_FLAG_BYTE (the tests' second reading), and outside the
// fast region, every element goes the checked path, one flag bit at a time.
template <bool BY_FLAG_BYTE, class Sink>
int32_t decode_rle(Sink sink, int32_t limit, const uint8_t* input, int32_t* count,
                   const uint8_t* input_end) {
    RleDecoding d = {stream_reader(input, input_end), 0, -1};
    StreamReader* const r = &d.r;
    *count = RLE_FAILURE;
    if (limit < 0) return RLE_FAILURE;
    for (;;) {
        uint32_t element;
        if (BY_FLAG_BYTE && in_fast_region(d, limit)) {
            if (r->left == 0 && copy_literal_bytes(sink, &d, limit)) continue;
            // A new flag byte, or the reservoir's bits below its first ones
            // 0, from the first of them on.
            const uint32_t flags = r->left == 0 ? *r->at++ : static_cast<uint32_t>(r->flags >> 56) >> (8 - r->left);
            int32_t next = r->left == 0 ? 0 : 8 - r->left;
            r->left = 0;
            for (;;) {
                const FlagStepsEnd steps = take_flag_bits(sink, &d, flags, &next, &element);
                if (steps == END_MARKER) {
                    *count = d.stored;
                    return static_cast<int32_t>(r->at - input);
                }
                if (steps == FLAG_BITS_USED) break;
                const PairEnd pair = settle_pair(sink, &d, flags, &next, element, limit);
                if (pair == PAIR_FAILED) return RLE_FAILURE;
                if (pair == BYTE_LEFT) break;
            }
            continue;
        }
        bool bit;
        element = 0;
        if (!take_flag(r, &bit)) return RLE_FAILURE;
        if (bit && !take_byte(r, &element)) return RLE_FAILURE;
        if (bit && element == 0) break;  // end marker
        if (d.stored == limit) return RLE_FAILURE;
        sink.one(static_cast<uint8_t>(element));
        d.stored++;
        if (static_cast<int>(element) != d.previous) {
            d.previous = static_cast<int>(element);
            continue;
        }
        // A pair: a flag bit says whether a repeat count follows.
        d.previous = -1;
        if (!take_flag(r, &bit)) return RLE_FAILURE;
        if (!bit) continue;
        int32_t repeats;
        if (!take_count(r, &repeats) || repeats > limit - d.stored) return RLE_FAILURE;
        sink.run(static_cast<uint8_t>(element), repeats);
        d.stored += repeats;
    }
    *count = d.stored;
    return static_cast<int32_t>(r->at - input);
}

}  // namespace

int32_t decode_rle_strided(uint8_t* output, int32_t limit, const uint8_t* input, int32_t* count,
                           int32_t stride, const uint8_t* input_end) {
    return decode_rle<true>(StoreSink{output, stride}, limit, input, count, input_end);
}

int32_t decode_rle_into_plane(uint8_t* output, int32_t limit, const uint8_t* input, int32_t* count,
                              const uint8_t* input_end) {
    return decode_rle<true>(PlaneSink{output}, limit, input, count, input_end);
}

int32_t decode_rle_into_picture(const PlaneTarget& target, int32_t limit, const uint8_t* input, int32_t* count,
                                const uint8_t* input_end) {
    return with_picture_sink(target, limit,
                             [&](auto sink) { return decode_rle<true>(sink, limit, input, count, input_end); });
}

int32_t decode_rle_strided_by_element(uint8_t* output, int32_t limit, const uint8_t* input, int32_t* count,
                                      int32_t stride, const uint8_t* input_end) {
    return decode_rle<false>(StoreSink{output, stride}, limit, input, count, input_end);
}

int32_t decode_rle_into_plane_by_element(uint8_t* output, int32_t limit, const uint8_t* input, int32_t* count,
                                         const uint8_t* input_end) {
    return decode_rle<false>(PlaneSink{output}, limit, input, count, input_end);
}

int32_t decode_rle_into_picture_by_element(const PlaneTarget& target, int32_t limit, const uint8_t* input,
                                           int32_t* count, const uint8_t* input_end) {
    return with_picture_sink(target, limit,
                             [&](auto sink) { return decode_rle<false>(sink, limit, input, count, input_end); });
}
