// A plane decoder over an arbitrary stream, with limit, stride, output offset
// and the guard value taken from the input.
//
// Input: config byte (bits 0-1 stride - 1, bits 2-3 output offset, bit 4 a
// negative limit, bits 5-7 the limit's scale: the 16-bit limit shifted right
// by 12, 8 or 4 bits or taken as it is, so that most limits stay small and
// runs quick; with stride 1 and all three bits set, shifted left by 3, up to
// a whole picture plane's 524,280), guard byte, 16-bit limit, the stream.
//
// What must hold: the decoder writes only its elements (guard bytes around
// and between them keep their value, and an exact-size block lets ASan see
// the rest), reads nothing past the stream (an exact-size copy), fails with
// its exact marks, and on success: ends on the end marker's 0x00 byte, needs
// no byte after it, holds to its limit exactly, and the elements re-encoded by
// the project's writer, in its ordinary or its unusual forms, decode to the
// same elements.
#pragma once

#include "fuzz_input.h"
#include "plane_code.h"

inline void decode_plane_checked(const PlaneCode& code, const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const uint8_t config = in.byte();
    const uint8_t canary = in.byte();
    static const int SCALE[8] = {0, 4, 4, 8, 8, 12, 12, -3};
    const int scale = (config >> 5) == 7 && (config & 3) != 0 ? 0 : SCALE[config >> 5];
    const uint32_t raw_limit = in.be16();
    int32_t limit = static_cast<int32_t>(scale >= 0 ? raw_limit >> scale : raw_limit << -scale);
    if (config & 0x10) limit = -1 - limit;
    const int32_t stride = (config & 3) + 1;
    const int32_t offset = (config >> 2) & 3;
    const ExactBytes stream = in.rest();

    // A whole plane's limit makes the picture and plane buffers large: those
    // readings side by side stay with the smaller limits.
    if (limit <= 65536) both_readings_agree(code, stream, limit, stride, canary, 3 + (config >> 4 & 1), 1 + canary % 37);

    GuardedOutput out(limit, stride, offset, canary);
    int32_t count = 12345;
    const int32_t used = code.decode(out.output(), limit, stream.begin(), &count, stride, stream.end());
    if (used < 2) {
        FUZZ_CHECK(used == code.failure);
        FUZZ_CHECK(count == code.failure);
        // Elements stored before the failure may stay; nothing else is touched.
        FUZZ_CHECK(out.untouched_beyond(limit < 0 ? 0 : static_cast<size_t>(limit)));
        return;
    }
    FUZZ_CHECK(limit >= 0);
    FUZZ_CHECK(static_cast<size_t>(used) <= stream.size);
    FUZZ_CHECK(stream.begin()[used - 1] == 0x00);
    FUZZ_CHECK(count >= 0 && count <= limit);
    FUZZ_CHECK(out.untouched_beyond(static_cast<size_t>(count)));

    std::vector<uint8_t> elements(static_cast<size_t>(count));
    for (size_t k = 0; k < elements.size(); k++) elements[k] = out.element(k);

    // The stream alone, cut after its end marker, decodes the same.
    {
        ExactBytes alone(stream.begin(), static_cast<size_t>(used));
        ExactBytes again(elements.size() + 1, static_cast<uint8_t>(~canary));
        int32_t again_count;
        FUZZ_CHECK(code.decode(again.begin(), count, alone.begin(), &again_count, 1, alone.end()) == used);
        FUZZ_CHECK(again_count == count);
        FUZZ_CHECK(same_bytes(again.begin(), elements.data(), elements.size()));
        if (count > 0) {
            int32_t tight_count;
            FUZZ_CHECK(code.decode(again.begin(), count - 1, alone.begin(), &tight_count, 1,
                                   alone.end()) == code.failure);
            FUZZ_CHECK(tight_count == code.failure);
        }
    }

    // Re-encoded by the writer, the elements come back unchanged; the guard
    // value picks the writer's ordinary or unusual forms.
    {
        std::vector<uint8_t> encoded;
        jvq::EncodeOptions opt;
        opt.unusual = canary & 1;
        opt.variant = canary >> 1;
        code.encode(elements.data(), elements.size(), 1, encoded, opt);
        ExactBytes encoded_copy(encoded.data(), encoded.size());
        ExactBytes decoded(elements.size());
        int32_t decoded_count;
        FUZZ_CHECK(code.decode(decoded.begin(), count, encoded_copy.begin(), &decoded_count, 1,
                               encoded_copy.end()) == static_cast<int32_t>(encoded.size()));
        FUZZ_CHECK(decoded_count == count);
        FUZZ_CHECK(same_bytes(decoded.begin(), elements.data(), elements.size()));
    }
}
