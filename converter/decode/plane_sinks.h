// Where a plane decoder puts the elements it produces: one element, a run of
// one value, or a stretch of literal bytes from the stream; short_literals
// is a stretch of at most PLANE_ROOM bytes where the stream has PLANE_ROOM
// bytes from its first on, so that a sink may read them all.
//
// StoreSink stores element k at out + k * stride, every element written:
// the sound lanes, and the planes of the decoders' plain interface.
// PictureSink combines the elements of one colour plane with the picture by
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
    void short_literals(const uint8_t* bytes, int32_t n) { literals(bytes, n); }
};

// PlaneSink stores every element in turn into a buffer with PLANE_ROOM
// bytes of room past its limit: a run or a short stretch of literals of up
// to that many is one store of that many bytes.
struct PlaneSink {
    uint8_t* out;

    void one(uint8_t value) { *out++ = value; }
    void run(uint8_t value, int32_t n) {
        if (n <= PLANE_ROOM) {
            const uint64_t v = value * 0x0101010101010101ull;
            for (int32_t i = 0; i < PLANE_ROOM; i += 8) memcpy(out + i, &v, 8);
        } else {
            memset(out, value, static_cast<size_t>(n));
        }
        out += n;
    }
    void literals(const uint8_t* bytes, int32_t n) {
        memcpy(out, bytes, static_cast<size_t>(n));
        out += n;
    }
    void short_literals(const uint8_t* bytes, int32_t n) {
        memcpy(out, bytes, PLANE_ROOM);
        out += n;
    }
};

// Positions are offsets from the plane's base, so that the decoder may move
// past the picture's rows without forming a pointer outside it. With
// CLAMPED, elements may come after the last decoded row (line mode 1 with an
// odd height), and are then only counted.
template <int PIXEL_BYTES, bool CLAMPED>
struct PictureSink {
    uint8_t* base;
    ptrdiff_t at;        // the next pixel
    ptrdiff_t row_step;  // from one decoded row to the next
    ptrdiff_t row_jump;  // from one past a row's last pixel to the next row's first
    int32_t left;        // pixels from the next one to the end of its row, at least 1
    int32_t width;
    int32_t rows_left;   // decoded rows from the current one on

    explicit PictureSink(const PlaneTarget& t)
        : base(t.base),
          at(t.first_row),
          row_step(t.row_step),
          row_jump(t.row_step - ptrdiff_t{t.width} * PIXEL_BYTES),
          left(t.width),
          width(t.width),
          rows_left(t.rows) {}

    bool in_picture() const { return !CLAMPED || rows_left > 0; }
    // Moves on by `n` pixels, `n` below what is left of the row.
    void advance(int32_t n) {
        at += ptrdiff_t{n} * PIXEL_BYTES;
        left -= n;
    }
    // Moves on by what is left of the row, to the next row's first pixel.
    void next_row() {
        at += ptrdiff_t{left} * PIXEL_BYTES + row_jump;
        left = width;
        rows_left--;
    }
    // Passes over `n` pixels.
    void skip(int32_t n) {
        if (n < left) {
            advance(n);
            return;
        }
        n -= left;
        next_row();
        const int32_t rows = n / width;
        at += rows * row_step;
        rows_left -= rows;
        advance(n - rows * width);
    }
    void one(uint8_t value) {
        if (value != 0 && in_picture()) base[at] ^= value;
        if (left == 1)
            next_row();
        else
            advance(1);
    }
    void run(uint8_t value, int32_t n) {
        // A repeat count may be 0; past the last row there is no room to
        // claim.
        if (value == 0 || n == 0) {
            skip(n);
            return;
        }
        for (;;) {
            const int32_t m = n < left ? n : left;
            if (in_picture()) xor_value_strided(base + at, value, m, PIXEL_BYTES, left);
            n -= m;
            if (n == 0 && m < left) {
                advance(m);
                return;
            }
            next_row();
            if (n == 0) return;
        }
    }
    void short_literals(const uint8_t* bytes, int32_t n) { literals(bytes, n); }
    void literals(const uint8_t* bytes, int32_t n) {
        while (n > 0) {
            const int32_t m = n < left ? n : left;
            if (in_picture()) xor_bytes_strided(base + at, bytes, m, PIXEL_BYTES, left);
            bytes += m;
            n -= m;
            if (m < left)
                advance(m);
            else
                next_row();
        }
    }
};

// A plane decoder's run straight into the picture: `decode` called with
// the sink for the target's pixel size, clamped where elements may come
// after the last decoded row.
template <class Decode>
int32_t with_picture_sink(const PlaneTarget& target, int32_t limit, Decode decode) {
    const bool clamped = int64_t{target.rows} * target.width < limit;
    if (target.pixel_bytes == 3)
        return clamped ? decode(PictureSink<3, true>(target)) : decode(PictureSink<3, false>(target));
    return clamped ? decode(PictureSink<4, true>(target)) : decode(PictureSink<4, false>(target));
}
