// Elements encoded by the project's writer and decoded by the converter.
//
// Input: config byte (bit 0 the writer's unusual forms, bits 1-2 stride - 1,
// bit 3 the rest read as runs, bits 4 and 5 both set long runs), a 16-bit
// form variant, then
// the elements: either the bytes themselves, or runs of a value byte and a
// length byte (that many plus one; with long runs, from 0xF0 on a 16-bit
// count follows and the run is that plus one plus 65,536 times the length
// byte's low nibble), up to MAX_ELEMENTS in all.
//
// What must hold: the stream decodes with a limit of exactly the element
// count, in exactly the bytes written, into exactly the elements, at their
// stride, touching nothing between them; a limit one lower fails with the
// exact marks; a higher one changes nothing.
//
// The same elements go again behind 1 to 7 leading ones, which shift every
// later flag bit to each position in its flag byte, so that the decoders'
// steps over a whole flag byte meet each way a byte can end: inside a
// repeat count, with the end marker among its bits, between the two
// elements of a pair. At each shift, and at the limits above, each decoder
// agrees with its reading by way of each element.
#pragma once

#include <algorithm>

#include "fuzz_input.h"
#include "plane_code.h"

constexpr size_t MAX_ELEMENTS = 70000;  // past the longest pair and repeat, 66,047

inline std::vector<uint8_t> elements_from(FuzzInput& in, bool as_runs, bool long_runs) {
    std::vector<uint8_t> elements;
    if (!as_runs) {
        ExactBytes rest = in.rest();
        elements.assign(rest.begin(), rest.end());
        return elements;
    }
    // Short runs come many to a small input: a lower bound keeps them quick.
    const size_t most = long_runs ? MAX_ELEMENTS : 4096;
    while (in.remaining() >= 2 && elements.size() < most) {
        uint8_t value = in.byte();
        uint8_t length = in.byte();
        size_t n = (length < 0xF0 || !long_runs) ? length + 1u : in.be16() + 1u + 65536u * (length & 0x0F);
        n = std::min(n, most - elements.size());
        elements.insert(elements.end(), n, value);
    }
    return elements;
}

inline void round_trip_one(const PlaneCode& code, const std::vector<uint8_t>& elements, size_t stride,
                           const jvq::EncodeOptions& opt);

inline void round_trip_checked(const PlaneCode& code, const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const uint8_t config = in.byte();
    jvq::EncodeOptions opt;
    opt.unusual = config & 1;
    opt.variant = in.be16();
    const size_t stride = ((config >> 1) & 3) + 1u;
    std::vector<uint8_t> elements = elements_from(in, config & 8, (config & 0x30) == 0x30);
    round_trip_one(code, elements, stride, opt);
    // Every shift where the elements are few, one of them otherwise.
    const size_t lead = config >> 6 | (opt.variant & 4);
    for (size_t shift = 1; shift < 8; shift++) {
        if (elements.size() > 4096 && shift != (lead | 1)) continue;
        // Leading ones that pair with nothing before them.
        std::vector<uint8_t> shifted;
        shifted.reserve(shift + elements.size());
        for (size_t k = 0; k < shift; k++) shifted.push_back(static_cast<uint8_t>(0x31 + 0x45 * k));
        shifted.insert(shifted.end(), elements.begin(), elements.end());
        round_trip_one(code, shifted, stride, opt);
    }
}

inline void round_trip_one(const PlaneCode& code, const std::vector<uint8_t>& elements, size_t stride,
                           const jvq::EncodeOptions& opt) {
    const size_t n = elements.size();
    const int32_t limit = static_cast<int32_t>(n);

    // The writer takes its elements at the stride too; what lies between them
    // must not matter to it.
    std::vector<uint8_t> source(n * stride, static_cast<uint8_t>(opt.variant));
    for (size_t k = 0; k < n; k++) source[k * stride] = elements[k];
    std::vector<uint8_t> encoded;
    code.encode(source.data(), n, stride, encoded, opt);
    const ExactBytes stream(encoded.data(), encoded.size());
    const int32_t stream_bytes = static_cast<int32_t>(stream.size);

    const uint8_t canary = static_cast<uint8_t>(opt.variant >> 8);
    for (int32_t extra : {0, 1000}) {
        GuardedOutput out(limit + extra, static_cast<int32_t>(stride), 0, canary);
        int32_t count;
        int32_t used = code.decode(out.output(), limit + extra, stream.begin(), &count,
                                   static_cast<int32_t>(stride), stream.end());
        FUZZ_CHECK(used == stream_bytes);
        FUZZ_CHECK(count == limit);
        FUZZ_CHECK(out.untouched_beyond(n));
        for (size_t k = 0; k < n; k++) FUZZ_CHECK(out.element(k) == elements[k]);
        both_readings_agree(code, stream, limit + extra, static_cast<int32_t>(stride), canary,
                            3 + (opt.variant & 1), 1 + static_cast<int32_t>(opt.variant % 53));
    }
    if (n > 0) {
        GuardedOutput out(limit - 1, static_cast<int32_t>(stride), 0, canary);
        int32_t count;
        FUZZ_CHECK(code.decode(out.output(), limit - 1, stream.begin(), &count,
                               static_cast<int32_t>(stride), stream.end()) == code.failure);
        FUZZ_CHECK(count == code.failure);
        FUZZ_CHECK(out.untouched_beyond(n - 1));
        both_readings_agree(code, stream, limit - 1, static_cast<int32_t>(stride), canary, 4, 7);
    }
}
