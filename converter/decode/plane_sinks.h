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

// The decoder's position is kept as an offset from the plane's base, so that
// it may run past the picture's rows without forming a pointer outside it.
template <int PIXEL_BYTES>
struct PictureSink {
    uint8_t* base;
    ptrdiff_t row;       // offset of the current decoded row's first pixel
    ptrdiff_t row_step;  // from one decoded row to the next
    int32_t width;
    int32_t x;           // pixels of the current row passed
    int32_t rows_left;   // decoded rows from the current one on; none: elements are only counted

    explicit PictureSink(const PlaneTarget& t)
        : base(t.base), row(t.first_row), row_step(t.row_step), width(t.width), x(0), rows_left(t.rows) {}

    void next_row() {
        x = 0;
        row += row_step;
        rows_left--;
    }
    // Passes over `n` pixels.
    void skip(int32_t n) {
        x += n;
        if (x < width) return;
        const int32_t rows = x / width;
        x -= rows * width;
        row += rows * row_step;
        rows_left -= rows;
    }
    void one(uint8_t value) {
        if (value != 0 && rows_left > 0) base[row + x * PIXEL_BYTES] ^= value;
        if (++x == width) next_row();
    }
    void run(uint8_t value, int32_t n) {
        if (value == 0) {
            skip(n);
            return;
        }
        while (n > 0) {
            const int32_t m = n < width - x ? n : width - x;
            if (rows_left > 0) {
                uint8_t* p = base + row + x * PIXEL_BYTES;
                for (int32_t i = 0; i < m; i++) p[i * PIXEL_BYTES] ^= value;
            }
            n -= m;
            x += m;
            if (x == width) next_row();
        }
    }
    void literals(const uint8_t* bytes, int32_t n) {
        while (n > 0) {
            const int32_t m = n < width - x ? n : width - x;
            if (rows_left > 0) {
                uint8_t* p = base + row + x * PIXEL_BYTES;
                for (int32_t i = 0; i < m; i++) p[i * PIXEL_BYTES] ^= bytes[i];
            }
            bytes += m;
            n -= m;
            x += m;
            if (x == width) next_row();
        }
    }
};
