#include "plane_sinks.h"
#include "stream_reader.h"

namespace {

// A length code of at most 30 appended bits.
constexpr uint32_t LENGTH_CODE_TOP = 1u << 30;

// A length code: 1, then each bit that follows a 1 is appended, and a 0 in
// the continuation position closes it.
inline bool take_length(StreamReader* r, uint32_t* value) {
    bool more, low;
    uint32_t v = 1;
    if (!take_flag(r, &more)) return false;
    while (more) {
        if (v >= LENGTH_CODE_TOP) return false;
        if (!take_flag(r, &low)) return false;
        v = 2 * v + (low ? 1 : 0);
        if (!take_flag(r, &more)) return false;
    }
    *value = v;
    return true;
}

// What the first 12 bits of a window of flag bits tell when the code they
// begin is short enough to lie within them, 0 when not: a literal length
// code (its value below 64 in bits 0-7, the bits it takes in bits 8-11), and
// the head of a run: the kind bit, the run length code and the value bit
// (the code's value below 32 in bits 0-4, the bits of the head in bits 5-8,
// the kind in bit 9 and the value bit in bit 10).
constexpr int32_t TABLE_BITS = 12;

struct WindowCodes {
    uint16_t literal[1 << TABLE_BITS];
    uint16_t run_head[1 << TABLE_BITS];
};

// The length code at bit `from` (counted from the top) of a 12-bit index:
// its value and the bits it takes, or 0 bits when it runs past the index.
constexpr uint32_t short_code(uint32_t index, int32_t from, int32_t* bits) {
    uint32_t v = 1;
    int32_t i = from;
    const auto bit = [index](int32_t k) { return (index >> (TABLE_BITS - 1 - k)) & 1; };
    for (;;) {
        if (i >= TABLE_BITS) {
            *bits = 0;
            return 0;
        }
        if (!bit(i)) break;
        if (i + 1 >= TABLE_BITS) {
            *bits = 0;
            return 0;
        }
        v = 2 * v + bit(i + 1);
        i += 2;
    }
    *bits = i + 1 - from;
    return v;
}

constexpr WindowCodes window_codes() {
    WindowCodes t{};
    for (uint32_t index = 0; index < (1u << TABLE_BITS); index++) {
        int32_t bits = 0;
        const uint32_t literal = short_code(index, 0, &bits);
        if (bits) t.literal[index] = static_cast<uint16_t>(literal | bits << 8);
        const uint32_t run = short_code(index, 1, &bits);
        if (bits && bits + 2 <= TABLE_BITS) {
            const uint32_t kind = index >> (TABLE_BITS - 1);
            const uint32_t value_bit = (index >> (TABLE_BITS - 2 - bits)) & 1;
            t.run_head[index] = static_cast<uint16_t>(run | (bits + 2) << 5 | kind << 9 | value_bit << 10);
        }
    }
    return t;
}

constexpr WindowCodes WINDOW_CODES = window_codes();

inline uint32_t window_index(uint64_t window) { return static_cast<uint32_t>(window >> (64 - TABLE_BITS)); }

// Groups of a literal stretch and a run: the run of 0x00 or 0xFF, of the
// remembered value, or of an explicit value, which 0x00 turns into the end
// marker. Where 8 bytes remain, the codes are looked up in a window of the
// flag bits: a literal length code, and with it, when no literal comes
// between, the run's head; else the head in a window of its own. Without
// BY_WINDOW (the tests' second reading) every code is read bit by bit.
template <bool BY_WINDOW, class Sink>
int32_t decode_bitcoded(Sink sink, int32_t limit, const uint8_t* input, int32_t* count,
                        const uint8_t* input_end) {
    StreamReader r = stream_reader(input, input_end);
    int32_t stored = 0;
    uint32_t remembered = 0x80;

    if (limit < 0) goto fail;
    for (;;) {
        uint32_t literal_code = 0, run_code = 0, value;
        bool kind = false, bit = false, literal_taken = false, head_taken = false;

        if (BY_WINDOW && can_peek_flags(r)) {
            const uint64_t window = peek_flags(r);
            // Both looked up at once: with no literals the code is one bit.
            const uint32_t literal = WINDOW_CODES.literal[window_index(window)];
            const uint32_t head_after_one = WINDOW_CODES.run_head[window_index(window << 1)];
            if (literal) {
                literal_taken = true;
                literal_code = literal & 0xFF;
                const int32_t bits = static_cast<int32_t>(literal >> 8);
                const uint32_t head = literal_code == 1 ? head_after_one : 0;
                if (head) {
                    head_taken = true;
                    run_code = head & 31;
                    kind = (head >> 9) & 1;
                    bit = (head >> 10) & 1;
                    skip_flags(&r, window, bits + static_cast<int32_t>((head >> 5) & 15));
                } else {
                    skip_flags(&r, window, bits);
                }
            }
        }
        if (!literal_taken && !take_length(&r, &literal_code)) goto fail;
        const uint32_t literals = literal_code - 1;
        if (literals) {
            if (literals > static_cast<uint32_t>(limit - stored)) goto fail;
            if (literals > static_cast<uint32_t>(r.end - r.at)) goto fail;
            sink.literals(r.at, static_cast<int32_t>(literals));
            r.at += literals;
            stored += static_cast<int32_t>(literals);
        }

        if (BY_WINDOW && !head_taken && can_peek_flags(r)) {
            const uint64_t window = peek_flags(r);
            const uint32_t head = WINDOW_CODES.run_head[window_index(window)];
            if (head) {
                head_taken = true;
                run_code = head & 31;
                kind = (head >> 9) & 1;
                bit = (head >> 10) & 1;
                skip_flags(&r, window, static_cast<int32_t>((head >> 5) & 15));
            }
        }
        if (!head_taken && (!take_flag(&r, &kind) || !take_length(&r, &run_code) || !take_flag(&r, &bit)))
            goto fail;
        if (kind) {
            value = bit ? 0xFF : 0x00;
        } else if (bit) {
            value = remembered;
        } else {
            if (!take_byte(&r, &value)) goto fail;
            if (value == 0x00) break;  // end marker; its run is ignored
            if (value == 0xFF) goto fail;
            remembered = value;
        }
        // run_code < 2^31, so run_code + 1 fits unsigned 32 bits.
        const uint32_t run = run_code + 1;
        if (run > static_cast<uint32_t>(limit - stored)) goto fail;
        sink.run(static_cast<uint8_t>(value), static_cast<int32_t>(run));
        stored += static_cast<int32_t>(run);
    }
    *count = stored;
    return static_cast<int32_t>(r.at - input);

fail:
    *count = BITCODED_FAILURE;
    return BITCODED_FAILURE;
}

}  // namespace

int32_t decode_bitcoded_strided(uint8_t* output, int32_t limit, const uint8_t* input, int32_t* count,
                                int32_t stride, const uint8_t* input_end) {
    return decode_bitcoded<true>(StoreSink{output, stride}, limit, input, count, input_end);
}

int32_t decode_bitcoded_into_plane(uint8_t* output, int32_t limit, const uint8_t* input, int32_t* count,
                                   const uint8_t* input_end) {
    return decode_bitcoded<true>(PlaneSink{output}, limit, input, count, input_end);
}

int32_t decode_bitcoded_into_picture(const PlaneTarget& target, int32_t limit, const uint8_t* input, int32_t* count,
                                     const uint8_t* input_end) {
    return with_picture_sink(target, limit,
                             [&](auto sink) { return decode_bitcoded<true>(sink, limit, input, count, input_end); });
}

int32_t decode_bitcoded_strided_by_element(uint8_t* output, int32_t limit, const uint8_t* input, int32_t* count,
                                           int32_t stride, const uint8_t* input_end) {
    return decode_bitcoded<false>(StoreSink{output, stride}, limit, input, count, input_end);
}

int32_t decode_bitcoded_into_plane_by_element(uint8_t* output, int32_t limit, const uint8_t* input,
                                              int32_t* count, const uint8_t* input_end) {
    return decode_bitcoded<false>(PlaneSink{output}, limit, input, count, input_end);
}

int32_t decode_bitcoded_into_picture_by_element(const PlaneTarget& target, int32_t limit, const uint8_t* input,
                                                int32_t* count, const uint8_t* input_end) {
    return with_picture_sink(
        target, limit, [&](auto sink) { return decode_bitcoded<false>(sink, limit, input, count, input_end); });
}
