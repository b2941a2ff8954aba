// The two stream codes of JVQ payloads, behind one interface.
//
// Every decoder of a code reads the same stream: it takes at most `limit`
// elements, and reads no byte at or beyond `input_end`. It returns the bytes
// the stream occupied, up to and including its end marker (at least 2), and
// passes the element count through `count`. A return value below 2 marks
// failure: -1 for the run-length code, 1 for the bit-coded code, the same
// value stored into the count. The decoders of a code differ only in where
// the elements go:
//
// - strided: element k stored at output + k * stride (the sound lanes, and
//   the planes of the plain interface);
// - into_picture: a colour plane combined by exclusive or with the plane's
//   bytes of the picture's pixels (PlaneTarget);
// - into_plane: a plane stored element after element into a buffer of its
//   own, which has PLANE_ROOM bytes of room past the `limit` elements.
#pragma once

#include <cstddef>
#include <cstdint>

using StridedDecoder = int32_t (*)(uint8_t* output, int32_t limit, const uint8_t* input,
                                   int32_t* count, int32_t stride, const uint8_t* input_end);

// One colour plane of the picture: pixel x of decoded row r is the byte at
// base + first_row + r * row_step + x * pixel_bytes. Elements past `rows`
// decoded rows are counted but not combined.
struct PlaneTarget {
    uint8_t* base;        // the picture's first byte and the plane's offset in a pixel
    ptrdiff_t first_row;  // decoded row 0 (the top line)
    ptrdiff_t row_step;
    int32_t pixel_bytes;  // 3 or 4
    int32_t width;
    int32_t rows;
};

using PictureDecoder = int32_t (*)(const PlaneTarget& target, int32_t limit, const uint8_t* input,
                                   int32_t* count, const uint8_t* input_end);

// The room past the `limit` elements of a plane buffer: these bytes may be
// overwritten.
constexpr int32_t PLANE_ROOM = 32;
using PlaneBufferDecoder = int32_t (*)(uint8_t* output, int32_t limit, const uint8_t* input, int32_t* count,
                                       const uint8_t* input_end);

// Version 1: zero elements cost one flag bit, pairs may carry a repeat count.
int32_t decode_rle_strided(uint8_t* output, int32_t limit, const uint8_t* input, int32_t* count,
                           int32_t stride, const uint8_t* input_end);
int32_t decode_rle_into_picture(const PlaneTarget& target, int32_t limit, const uint8_t* input, int32_t* count,
                                const uint8_t* input_end);
int32_t decode_rle_into_plane(uint8_t* output, int32_t limit, const uint8_t* input, int32_t* count,
                              const uint8_t* input_end);

// Version 2: literal stretches and runs with variable-length bit-coded lengths.
int32_t decode_bitcoded_strided(uint8_t* output, int32_t limit, const uint8_t* input, int32_t* count,
                                int32_t stride, const uint8_t* input_end);
int32_t decode_bitcoded_into_picture(const PlaneTarget& target, int32_t limit, const uint8_t* input,
                                     int32_t* count, const uint8_t* input_end);
int32_t decode_bitcoded_into_plane(uint8_t* output, int32_t limit, const uint8_t* input, int32_t* count,
                                   const uint8_t* input_end);

// The run-length decoders by way of each element in turn, as the code is
// written: the second reading the tests and fuzzers hold the decoders above
// to. The decoders above take the stream a flag byte at a time where they
// can; both readings give the same bytes consumed, elements, count and
// failure on every stream. The bit-coded decoders read a flag bit at a time
// and have no second form: the fuzz targets hold them to a plain reference
// of the code (fuzz/bitcoded_reference.h).
int32_t decode_rle_strided_by_element(uint8_t* output, int32_t limit, const uint8_t* input, int32_t* count,
                                      int32_t stride, const uint8_t* input_end);
int32_t decode_rle_into_picture_by_element(const PlaneTarget& target, int32_t limit, const uint8_t* input,
                                           int32_t* count, const uint8_t* input_end);
int32_t decode_rle_into_plane_by_element(uint8_t* output, int32_t limit, const uint8_t* input, int32_t* count,
                                         const uint8_t* input_end);

// The code of a recording's version.
struct StreamCode {
    StridedDecoder decode_strided;
    PictureDecoder decode_into_picture;
    PlaneBufferDecoder decode_into_plane;
};

constexpr int32_t RLE_FAILURE = -1;
constexpr int32_t BITCODED_FAILURE = 1;
