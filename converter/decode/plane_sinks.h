// Where a plane decoder puts the elements it produces: one element, a run of
// one value, or a stretch of literal bytes from the stream.
//
// StoreSink stores element k at out + k * stride, every element written:
// the sound lanes, and the planes of the decoders' plain interface.
// PictureSink applies the elements of one colour plane to the picture by
// exclusive or: element k is pixel k of the decoded rows, row by row, and a
// zero changes nothing, so runs of zeros (picture left as it was) are passed
// over without touching it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "plane_decoder.h"
#include "strided_fill.h"
#include "strided_xor.h"

struct StoreSink {
    uint8_t* out;
    int32_t stride;

    void one(uint8_t value) {
        *out = value;
        out += stride;
    }
    void run(uint8_t value, int32_t n) { out = fill_strided(out, value, n, stride); }
    void literals(const uint8_t* bytes, int32_t n) {
        if (stride == 1) {
            memcpy(out, bytes, static_cast<size_t>(n));
            out += n;
            return;
        }
        for (int32_t i = 0; i < n; i++, out += stride) *out = bytes[i];
    }
};

// Positions are offsets from the plane's base, so that the decoder may move
// past the picture's rows without forming a pointer outside it. With
// CLAMPED, elements may come after the last decoded row (line mode 1 with an
// odd height), and are then only counted.
template <int PIXEL_BYTES, bool CLAMPED>
struct PictureSink {
    uint8_t* base;
    ptrdiff_t at;         // the next pixel
    ptrdiff_t row_end;    // one past the current row's last pixel
    ptrdiff_t row_step;   // from one decoded row to the next
    ptrdiff_t row_bytes;  // the pixels of a row
    int32_t width;
    int32_t rows_left;    // decoded rows from the current one on

    explicit PictureSink(const PlaneTarget& t)
        : base(t.base),
          at(t.first_row),
          row_end(t.first_row + ptrdiff_t{t.width} * PIXEL_BYTES),
          row_step(t.row_step),
          row_bytes(ptrdiff_t{t.width} * PIXEL_BYTES),
          width(t.width),
          rows_left(t.rows) {}

    bool in_picture() const { return !CLAMPED || rows_left > 0; }
    void next_row() {
        row_end += row_step;
        at = row_end - row_bytes;
        rows_left--;
    }
    // Passes over `n` pixels.
    void skip(int32_t n) {
        const ptrdiff_t left = (row_end - at) / PIXEL_BYTES;
        if (n < left) {
            at += ptrdiff_t{n} * PIXEL_BYTES;
            return;
        }
        n -= static_cast<int32_t>(left);
        const int32_t rows = 1 + n / width;
        row_end += rows * row_step;
        rows_left -= rows;
        at = row_end - row_bytes + ptrdiff_t{n % width} * PIXEL_BYTES;
    }
    void one(uint8_t value) {
        if (value != 0 && in_picture()) base[at] ^= value;
        at += PIXEL_BYTES;
        if (at == row_end) next_row();
    }
    void run(uint8_t value, int32_t n) {
        if (value == 0) {
            skip(n);
            return;
        }
        while (n > 0) {
            const ptrdiff_t left = (row_end - at) / PIXEL_BYTES;
            const int32_t m = n < left ? n : static_cast<int32_t>(left);
            if (in_picture()) xor_value_strided(base + at, value, m, PIXEL_BYTES);
            n -= m;
            at += ptrdiff_t{m} * PIXEL_BYTES;
            if (at == row_end) next_row();
        }
    }
    void literals(const uint8_t* bytes, int32_t n) {
        while (n > 0) {
            const ptrdiff_t left = (row_end - at) / PIXEL_BYTES;
            const int32_t m = n < left ? n : static_cast<int32_t>(left);
            if (in_picture()) xor_bytes_strided(base + at, bytes, m, PIXEL_BYTES);
            bytes += m;
            n -= m;
            at += ptrdiff_t{m} * PIXEL_BYTES;
            if (at == row_end) next_row();
        }
    }
};
