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
//
// With BY_FLAG_BYTE, where the stream has the bytes and the limit the room,
// a flag byte is taken whole: a byte of all ones whose eight literals hold
// no end marker and no pair is one copy, any other byte has its eight bits
// tested in one unrolled pass, a pair and its count read there too, and
// the pass goes on at the bit after them. The bits a flag byte has left
// after a pair or a count that began in the byte before go the same pass
// from their first. Without BY_FLAG_BYTE (the tests' second reading) every
// element goes the checked path, one flag bit at a time.
template <bool BY_FLAG_BYTE, class Sink>
int32_t decode_rle(Sink sink, int32_t limit, const uint8_t* input, int32_t* count,
                   const uint8_t* input_end) {
    StreamReader r = stream_reader(input, input_end);
    int32_t stored = 0;
    int previous = -1;  // none
    bool bit;
    uint32_t flags = 0;  // the flag byte of the unrolled steps
    int32_t next = 0;    // its next bit, from 0 for bit 7

    if (limit < 0) goto fail;
    for (;;) {
        uint32_t element;
        // While the flag bits of the reservoir or of a new flag byte have
        // their elements' data bytes in the stream and room below the limit,
        // no read or store needs a check of its own until a pair or the end
        // marker.
        if (BY_FLAG_BYTE && r.end - r.at > 12 && limit - stored >= 8) {
            if (r.left == 0) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
                // Eight elements at once where the flag byte is all ones and
                // the eight bytes after it are literals: none is zero (an
                // end marker) and none equals the one before it (a pair).
                if (r.at[0] == 0xFF) {
                    uint64_t v;
                    memcpy(&v, r.at + 1, 8);
                    uint64_t before = previous < 0 ? (~v & 0xFF) : static_cast<uint64_t>(previous);
                    if (!has_zero_byte(v) && !has_zero_byte(v ^ (v << 8 | before))) {
                        // And the bytes of all ones after it, while the
                        // stream and the room allow as above.
                        const uint8_t* at = r.at;
                        const uint8_t* const last = r.end - 12;
                        int32_t room = limit - stored;
                        do {
                            sink.literals(at + 1, 8);
                            at += 9;
                            room -= 8;
                            before = v >> 56;
                            if (at >= last || room < 8 || at[0] != 0xFF) break;
                            memcpy(&v, at + 1, 8);
                        } while (!has_zero_byte(v) && !has_zero_byte(v ^ (v << 8 | before)));
                        r.at = at;
                        stored = limit - room;
                        previous = static_cast<int>(before);
                        continue;
                    }
                }
#endif
                // All eight bits of the byte, the steps unrolled. A pair
                // whose flag bit and count lie in this byte is settled here
                // and the steps go on at the next bit; one whose bits run
                // into the next flag byte leaves that byte's rest to the
                // reservoir, and so to the steps again.
                flags = *r.at++;
                next = 0;
            resume:
                switch (next) {
#define MOVRA_RLE_STEP(k)                                    \
    case k:                                                  \
        bit = ((flags >> (7 - k)) & 1) != 0;                 \
        element = bit ? *r.at : 0;                           \
        r.at += bit;                                         \
        if (bit && element == 0) goto finished;              \
        sink.one(static_cast<uint8_t>(element));             \
        stored++;                                            \
        if (static_cast<int>(element) == previous) {         \
            next = k + 1;                                    \
            goto pair_in_byte;                               \
        }                                                    \
        previous = static_cast<int>(element);              \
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
                continue;
            pair_in_byte:
                previous = -1;
                if (next < 8) {
                    bit = ((flags >> (7 - next)) & 1) != 0;
                    next++;
                    if (!bit) goto resume;
                    const uint32_t first = *r.at++;
                    if (first < 254) {
                        if (static_cast<int32_t>(first) > limit - stored) goto fail;
                        sink.run(static_cast<uint8_t>(element), static_cast<int32_t>(first));
                        stored += static_cast<int32_t>(first);
                        if (limit - stored >= 8) goto resume;
                        // The bits after the count's stay in the reservoir.
                        r.flags = (uint64_t{flags} << 56) << next;
                        r.left = 8 - next;
                        continue;
                    }
                    r.flags = (uint64_t{flags} << 56) << next;
                    r.left = 8 - next;
                    const int32_t repeats = long_count_unchecked(&r, first);
                    if (repeats > limit - stored) goto fail;
                    sink.run(static_cast<uint8_t>(element), repeats);
                    stored += repeats;
                    continue;
                }
                // The pair's flag bit is the next flag byte's first.
                r.left = 0;
                goto pair_in_reservoir;
            }
            // The reservoir's bits, the rest of a flag byte whose first ones
            // went to a pair's flag or count: the same steps from the first
            // of them on, the byte's bits below them 0.
            flags = static_cast<uint32_t>(r.flags >> 56) >> (8 - r.left);
            next = 8 - r.left;
            r.left = 0;
            goto resume;
        pair_in_reservoir:
            // The pair's flag bit and count, at most 3 flag bits and 3 data
            // bytes, and perhaps the next flag byte: within the bytes above.
            previous = -1;
            take_flag_unchecked(&r, &bit);
            if (bit) {
                const int32_t repeats = count_unchecked(&r);
                if (repeats > limit - stored) goto fail;
                sink.run(static_cast<uint8_t>(element), repeats);
                stored += repeats;
            }
            continue;
        }
        element = 0;
        if (!take_flag(&r, &bit)) goto fail;
        if (bit && !take_byte(&r, &element)) goto fail;
        if (bit && element == 0) break;  // end marker
        if (stored == limit) goto fail;
        sink.one(static_cast<uint8_t>(element));
        stored++;
        if (static_cast<int>(element) != previous) {
            previous = static_cast<int>(element);
            continue;
        }

        // A pair: a flag bit says whether a repeat count follows.
        if (!take_flag(&r, &bit)) goto fail;
        if (bit) {
            uint32_t first, extra;
            int32_t repeats;
            if (!take_byte(&r, &first)) goto fail;
            if (first < 254) {
                repeats = static_cast<int32_t>(first);
            } else if (first == 254) {
                repeats = 254;
                if (!take_flag(&r, &bit)) goto fail;
                if (bit) {
                    if (!take_byte(&r, &extra)) goto fail;
                    repeats += static_cast<int32_t>(extra);
                }
            } else {
                repeats = 510;
                if (!take_flag(&r, &bit)) goto fail;
                if (bit) {
                    if (!take_byte(&r, &extra)) goto fail;
                    repeats += 256 * static_cast<int32_t>(extra);
                }
                if (!take_flag(&r, &bit)) goto fail;
                if (bit) {
                    if (!take_byte(&r, &extra)) goto fail;
                    repeats += static_cast<int32_t>(extra);
                }
            }
            if (repeats > limit - stored) goto fail;
            sink.run(static_cast<uint8_t>(element), repeats);
            stored += repeats;
        }
        previous = -1;
    }
finished:
    *count = stored;
    return static_cast<int32_t>(r.at - input);

fail:
    *count = RLE_FAILURE;
    return RLE_FAILURE;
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
