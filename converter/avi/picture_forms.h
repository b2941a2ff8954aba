// The forms in which codec mode hands a picture to a compressor. The
// converter's picture is 32 bits a pixel (blue, green, red, 255), rows
// bottom-up; a compressor that refuses that form is offered the same
// picture in the next form, each a BI_RGB DIB with rows bottom-up and padded
// to a multiple of 4 bytes:
//   24-bit: blue, green, red;
//   16-bit: 5-5-5, little-endian words of red in bits 10-14, green in 5-9
//           and blue in 0-4, the top bit 0 (the low 3 bits of each channel
//           are dropped);
//   8-bit:  an index into a colour table of at most 256 colours, for a
//           recording whose pictures together hold no more: without loss.
#pragma once

#include <cstdint>

enum CodecForm { CODEC_FORM_32, CODEC_FORM_24, CODEC_FORM_16, CODEC_FORM_8, CODEC_FORMS };

// Bits a pixel of the form.
int32_t codec_form_bits(CodecForm form);

// Bytes of one row of `width` pixels in the form, padding included.
int32_t codec_form_row_bytes(CodecForm form, int32_t width);

constexpr int32_t MAX_PICTURE_COLOURS = 256;
// Places of the colours' lookup: a power of two, so that it stays at most a
// quarter full.
constexpr int32_t COLOUR_PLACES = 1024;

// The distinct colours of a recording's pictures, each as 0xRRGGBB (the
// bytes blue, green, red, 0 of its colour-table entry, little-endian), in
// the order found; the index of a colour is its place in `colours`. The
// lookup holds each colour + 1 at the place its hash leads to, or the
// next free one after it; 0 marks a free place.
struct PictureColours {
    uint32_t colours[MAX_PICTURE_COLOURS];
    int32_t count;
    uint32_t place_colour[COLOUR_PLACES];
    uint8_t place_index[COLOUR_PLACES];
};

// Empties the set.
void clear_picture_colours(PictureColours* set);

// Adds the colours of `pixels` pixels of 4 bytes (blue, green, red and a
// fourth byte, which is no part of the colour). False when that would make
// more than MAX_PICTURE_COLOURS; the set then holds the first of them.
bool add_picture_colours(PictureColours* set, const uint8_t* pixels, int32_t pixel_count);

// Writes the picture of 4-byte pixels, `width` × `height`, into `out` in
// the form: row r of the picture into row r of `out`, each of
// codec_form_row_bytes(form, width). Padding bytes are left as they are.
// The 8-bit form takes each pixel's index in `set`, which holds every colour
// of the picture.
void convert_picture(CodecForm form, const PictureColours* set, const uint8_t* pixels, int32_t width,
                     int32_t height, uint8_t* out);
