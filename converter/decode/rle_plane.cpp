#include "plane_sinks.h"
#include "stream_reader.h"

namespace {

// The element code: a flag bit 0 is a zero element; 1 and a byte b is the
// element b, or the end marker when b is 0. Two equal elements in a row
// make a pair, after which a flag bit tells whether a repeat count follows.
template <class Sink>
int32_t decode_rle(Sink sink, int32_t limit, const uint8_t* input, int32_t* count,
                   const uint8_t* input_end) {
    StreamReader r = stream_reader(input, input_end);
    int32_t stored = 0;
    int previous = -1;  // none
    bool bit;

    if (limit < 0) goto fail;
    for (;;) {
        uint32_t element = 0;
        if (!take_flag(&r, &bit)) goto fail;
        if (bit) {
            if (!take_byte(&r, &element)) goto fail;
            if (element == 0) break;  // end marker
        }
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
    *count = stored;
    return static_cast<int32_t>(r.at - input);

fail:
    *count = RLE_FAILURE;
    return RLE_FAILURE;
}

}  // namespace

int32_t decode_rle_plane(uint8_t* output, int32_t limit, const uint8_t* input, int32_t* count,
                         int32_t stride, const uint8_t* input_end) {
    return decode_rle(StoreSink{output, stride}, limit, input, count, input_end);
}

int32_t apply_rle_plane(const PlaneTarget& target, int32_t limit, const uint8_t* input, int32_t* count,
                        const uint8_t* input_end) {
    if (target.pixel_bytes == 3)
        return decode_rle(PictureSink<3>(target), limit, input, count, input_end);
    return decode_rle(PictureSink<4>(target), limit, input, count, input_end);
}
