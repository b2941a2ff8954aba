// The two stream codes of JVQ payloads, behind one interface.
//
// A decoder stores each element it produces at output + k * stride, at most
// `limit` elements, and reads no byte at or beyond `input_end`. It returns the
// bytes the stream occupied, up to and including its end marker (at least 2),
// and passes the element count through `count`. A return value below 2 marks
// failure: -1 for the run-length code, 1 for the bit-coded code, the same
// value stored into the count.
#pragma once

#include <cstdint>

using PlaneDecoder = int32_t (*)(uint8_t* output, int32_t limit, const uint8_t* input,
                                 int32_t* count, int32_t stride, const uint8_t* input_end);

// Version 1: zero elements cost one flag bit, pairs may carry a repeat count.
int32_t decode_rle_plane(uint8_t* output, int32_t limit, const uint8_t* input, int32_t* count,
                         int32_t stride, const uint8_t* input_end);

// Version 2: literal stretches and runs with variable-length bit-coded lengths.
int32_t decode_bitcoded_plane(uint8_t* output, int32_t limit, const uint8_t* input, int32_t* count,
                              int32_t stride, const uint8_t* input_end);

constexpr int32_t RLE_FAILURE = -1;
constexpr int32_t BITCODED_FAILURE = 1;
