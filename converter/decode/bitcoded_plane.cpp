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

// Groups of a literal stretch and a run: the run of 0x00 or 0xFF, of the
// remembered value, or of an explicit value, which 0x00 turns into the end
// marker. The codes are read a flag bit at a time: looking them up in a
// table by the next 12 flag bits at once measured slower in the
// conversion (bench/run.sh) and no faster for the decoders alone
// (bench/decoders.sh).
template <class Sink>
int32_t decode_bitcoded(Sink sink, int32_t limit, const uint8_t* input, int32_t* count,
                        const uint8_t* input_end) {
    StreamReader r = stream_reader(input, input_end);
    int32_t stored = 0;
    uint32_t remembered = 0x80;

    if (limit < 0) goto fail;
    for (;;) {
        uint32_t literal_code, run_code, value;
        bool kind, bit;
        if (!take_length(&r, &literal_code)) goto fail;
        const uint32_t literals = literal_code - 1;
        if (literals) {
            if (literals > static_cast<uint32_t>(limit - stored)) goto fail;
            if (literals > static_cast<uint32_t>(r.end - r.at)) goto fail;
            if (literals <= static_cast<uint32_t>(PLANE_ROOM) && r.end - r.at >= PLANE_ROOM)
                sink.short_literals(r.at, static_cast<int32_t>(literals));
            else
                sink.literals(r.at, static_cast<int32_t>(literals));
            r.at += literals;
            stored += static_cast<int32_t>(literals);
        }
        if (!take_flag(&r, &kind) || !take_length(&r, &run_code) || !take_flag(&r, &bit)) goto fail;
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
    return decode_bitcoded(StoreSink{output, stride}, limit, input, count, input_end);
}

int32_t decode_bitcoded_into_plane(uint8_t* output, int32_t limit, const uint8_t* input, int32_t* count,
                                   const uint8_t* input_end) {
    return decode_bitcoded(PlaneSink{output}, limit, input, count, input_end);
}

int32_t decode_bitcoded_into_picture(const PlaneTarget& target, int32_t limit, const uint8_t* input, int32_t* count,
                                     const uint8_t* input_end) {
    return with_picture_sink(target, limit,
                             [&](auto sink) { return decode_bitcoded(sink, limit, input, count, input_end); });
}
