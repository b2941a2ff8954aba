/*
 * Converts 32-bit pictures to the narrower DIB forms and collects the colour table that the 8-bit
 * form needs. add_picture_colours is run over the pictures first and accumulates their colours in
 * one hash set; convert_picture then looks up each pixel's index there. The other forms do not
 * read the set.
 */
#include "picture_forms.h"

#include <cstddef>
#include <cstring>

int32_t codec_form_bits(CodecForm form) {
    // In the order of CodecForm.
    static const int32_t BITS[CODEC_FORMS] = {32, 24, 16, 8};
    return BITS[form];
}

int32_t codec_form_row_bytes(CodecForm form, int32_t width) {
    // Rounds up to whole 32-bit words: 5 pixels of 16 bits are 80 bits, which makes 3 words or 12
    // bytes.
    return (width * codec_form_bits(form) + 31) / 32 * 4;
}

static uint32_t colour_of(const uint8_t* pixel) {
    return pixel[0] | pixel[1] << 8 | static_cast<uint32_t>(pixel[2]) << 16;
}

static uint32_t first_place(uint32_t colour) {
    // The shift leaves the top 10 bits of the product, 0 to 1023, which matches COLOUR_PLACES; the
    // two must change together.
    return (colour * 0x9E3779B1u) >> 22 & (COLOUR_PLACES - 1);
}

// The place that holds `colour`, or the free place where it would go.
static uint32_t place_of(const PictureColours* set, uint32_t colour) {
    uint32_t place = first_place(colour);
    // Ends because at most 256 of the 1024 places are ever taken; after the last place the search
    // goes on at 0.
    while (set->place_colour[place] != 0 && set->place_colour[place] != colour + 1)
        place = (place + 1) & (COLOUR_PLACES - 1);
    return place;
}

void clear_picture_colours(PictureColours* set) {
    set->count = 0;
    // The other arrays need no clearing: they have meaning only below count or at a taken place.
    memset(set->place_colour, 0, sizeof set->place_colour);
}

bool add_picture_colours(PictureColours* set, const uint8_t* pixels, int32_t pixel_count) {
    // Neighbouring pixels mostly share their colour: it is looked up once.
    uint32_t last = 0xFFFFFFFFu;
    for (int32_t i = 0; i < pixel_count; i++) {
        const uint32_t colour = colour_of(pixels + 4 * static_cast<ptrdiff_t>(i));
        if (colour == last) continue;
        last = colour;
        const uint32_t place = place_of(set, colour);
        if (set->place_colour[place] != 0) continue;
        // Checked only for a new colour, so a full set still accepts pictures made of colours it
        // holds.
        if (set->count == MAX_PICTURE_COLOURS) return false;
        set->place_colour[place] = colour + 1;
        // The count is at most 255 here, so it fits the byte.
        set->place_index[place] = static_cast<uint8_t>(set->count);
        set->colours[set->count++] = colour;
    }
    return true;
}

static void row_24(const uint8_t* in, int32_t width, uint8_t* out) {
    for (int32_t x = 0; x < width; x++) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        in += 4;
        out += 3;
    }
}

static void row_16(const uint8_t* in, int32_t width, uint8_t* out) {
    for (int32_t x = 0; x < width; x++) {
        // Blue 255, green 128 and red 8 become 31, 16 and 1: the word 0x061F, stored as 1F 06.
        const uint32_t word = (in[2] >> 3) << 10 | (in[1] >> 3) << 5 | in[0] >> 3;
        out[0] = static_cast<uint8_t>(word);
        out[1] = static_cast<uint8_t>(word >> 8);
        in += 4;
        out += 2;
    }
}

static void row_8(const PictureColours* set, const uint8_t* in, int32_t width, uint8_t* out) {
    uint32_t last = 0xFFFFFFFFu;
    uint8_t index = 0;
    for (int32_t x = 0; x < width; x++) {
        const uint32_t colour = colour_of(in);
        if (colour != last) {
            last = colour;
            // A colour not in the set would lead to a free place and a meaningless index, with no
            // error.
            index = set->place_index[place_of(set, colour)];
        }
        out[x] = index;
        in += 4;
    }
}

void convert_picture(CodecForm form, const PictureColours* set, const uint8_t* pixels, int32_t width,
                     int32_t height, uint8_t* out) {
    // Input rows have no padding, as 4-byte pixels always fill whole words.
    const ptrdiff_t in_row = 4 * static_cast<ptrdiff_t>(width);
    const ptrdiff_t out_row = codec_form_row_bytes(form, width);
    for (int32_t r = 0; r < height; r++) {
        const uint8_t* in = pixels + r * in_row;
        uint8_t* row = out + r * out_row;
        switch (form) {
        case CODEC_FORM_24:
            row_24(in, width, row);
            break;
        case CODEC_FORM_16:
            row_16(in, width, row);
            break;
        case CODEC_FORM_8:
            row_8(set, in, width, row);
            break;
        // The 32-bit form has the same row size as the input, so rows are copied whole.
        default:
            memcpy(row, in, static_cast<size_t>(in_row));
            break;
        }
    }
}
