// The forms codec mode hands a picture over in: the 32-bit picture turned
// into 24-bit, 16-bit 5-5-5 and 8-bit rows, and the colours of the 8-bit
// form.
#include <gtest/gtest.h>

#include <vector>

#include "avi/picture_forms.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A picture of 3 x 2 pixels of 4 bytes (blue, green, red, 255), its rows
// bottom-up as the converter holds them; a 3-pixel row leaves padding in
// every form but the 32-bit one.
const Bytes PIXELS = {
    0x00, 0x00, 0x00, 255, 0xFF, 0xFF, 0xFF, 255, 0x12, 0x34, 0x56, 255,  // bottom row
    0x07, 0xF8, 0x80, 255, 0x12, 0x34, 0x56, 255, 0x00, 0x00, 0x00, 255,  // top row
};

TEST(PictureForms, RowsOfEachForm) {
    PictureColours colours;
    clear_picture_colours(&colours);
    ASSERT_TRUE(add_picture_colours(&colours, PIXELS.data(), 6));
    ASSERT_EQ(colours.count, 4);
    const struct {
        CodecForm form;
        int bits;
        Bytes rows;  // bottom row first, padding marked 0xEE
    } cases[] = {
        {CODEC_FORM_32, 32, PIXELS},
        {CODEC_FORM_24, 24,
         {0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x12, 0x34, 0x56, 0xEE, 0xEE, 0xEE,
          0x07, 0xF8, 0x80, 0x12, 0x34, 0x56, 0x00, 0x00, 0x00, 0xEE, 0xEE, 0xEE}},
        // Red in bits 10-14, green in 5-9, blue in 0-4, little-endian.
        {CODEC_FORM_16, 16,
         {0x00, 0x00, 0xFF, 0x7F, 0xC2, 0x28, 0xEE, 0xEE,
          0xE0, 0x43, 0xC2, 0x28, 0x00, 0x00, 0xEE, 0xEE}},
        // The colours' indices in the order they were found.
        {CODEC_FORM_8, 8, {0, 1, 2, 0xEE, 3, 2, 0, 0xEE}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        EXPECT_EQ(codec_form_bits(c.form), c.bits);
        EXPECT_EQ(codec_form_row_bytes(c.form, 3), static_cast<int32_t>(c.rows.size() / 2));
        Bytes out(c.rows.size(), 0xEE);
        convert_picture(c.form, &colours, PIXELS.data(), 3, 2, out.data());
        EXPECT_EQ(out, c.rows);
    }
    const uint32_t expected[] = {0x000000, 0xFFFFFF, 0x563412, 0x80F807};
    for (int i = 0; i < 4; i++) EXPECT_EQ(colours.colours[i], expected[i]) << i;
}

// 256 colours are taken, in as many calls as they come in, each once; the
// 257th is refused. The fourth byte is no part of a colour.
TEST(PictureForms, AtMost256Colours) {
    Bytes pixels;
    for (uint32_t i = 0; i < 257; i++)
        pixels.insert(pixels.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 0x5A, static_cast<uint8_t>(i)});
    PictureColours colours;
    clear_picture_colours(&colours);
    ASSERT_TRUE(add_picture_colours(&colours, pixels.data(), 100));
    ASSERT_TRUE(add_picture_colours(&colours, pixels.data(), 256));
    EXPECT_EQ(colours.count, 256);
    Bytes indices(256);
    convert_picture(CODEC_FORM_8, &colours, pixels.data(), 256, 1, indices.data());
    for (int i = 0; i < 256; i++) EXPECT_EQ(indices[i], i);
    EXPECT_FALSE(add_picture_colours(&colours, pixels.data(), 257));
    EXPECT_EQ(colours.count, 256);
    clear_picture_colours(&colours);
    EXPECT_TRUE(add_picture_colours(&colours, pixels.data() + 4, 256));
    EXPECT_EQ(colours.colours[0], 0x5A0001u);
}

}  // namespace
