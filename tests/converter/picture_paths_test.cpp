// The planes combined with the picture, in both of its forms, straight and by
// way of the planes buffer, against a plain reference that decodes each
// plane into its elements first: runs and
// literal stretches that cross row ends, widths around the word and vector
// widths, line mode 1 with odd and even heights, widths of 1 and 65,535;
// and the stride-3 exclusive-or in its plain and vector forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decode/frame.h"
#include "decode/strided_xor.h"
#include "jvq_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Deterministic elements of one plane: stretches of zeros, runs of one value
// and literals of every kind, in lengths that fall across the row ends; each
// `variant` gives other elements.
Bytes plane_elements(int32_t count, uint32_t variant) {
    Bytes e;
    uint32_t s = variant * 2654435761u + 1;
    auto next = [&s] {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    };
    while (static_cast<int32_t>(e.size()) < count) {
        const uint32_t r = next();
        const int32_t n = 1 + static_cast<int32_t>(r % 97);
        switch (r >> 29) {
        case 0:
        case 1: e.insert(e.end(), n, 0); break;
        case 2: e.insert(e.end(), n, static_cast<uint8_t>(1 + (r >> 8) % 255)); break;
        case 3: e.insert(e.end(), 2, static_cast<uint8_t>(r >> 16)); break;
        default:
            for (int32_t i = 0; i < n; i++) e.push_back(static_cast<uint8_t>(next()));
        }
    }
    e.resize(static_cast<size_t>(count));
    return e;
}

// What the picture must hold: the old pixels combined with the planes,
// decoded row r in storage row H - 1 - r (line mode 1: H - 2 - 2r, copied
// into the row above), as 4-byte pixels.
void reference_xor_planes(Bytes& pixels, const Bytes planes[3], int32_t width, int32_t height, bool doubled) {
    const int32_t rows = doubled ? height / 2 : height;
    for (int32_t r = 0; r < rows; r++) {
        const int32_t row = doubled ? height - 2 - 2 * r : height - 1 - r;
        for (int32_t x = 0; x < width; x++) {
            for (int c = 0; c < 3; c++) {
                uint8_t& p = pixels[4 * (static_cast<size_t>(row) * width + x) + c];
                p ^= planes[c][static_cast<size_t>(r) * width + x];
                if (doubled) pixels[4 * (static_cast<size_t>(row + 1) * width + x) + c] = p;
            }
        }
    }
}

Bytes packed_rows(const Bytes& pixels, int32_t width, int32_t height) {
    const size_t row_bytes = (3 * static_cast<size_t>(width) + 3) & ~size_t{3};
    Bytes rows(row_bytes * height, 0);
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++)
            memcpy(&rows[y * row_bytes + 3 * x], &pixels[4 * (static_cast<size_t>(y) * width + x)], 3);
    return rows;
}

TEST(PicturePaths, BothFormsAgreeWithThePlainReference) {
    const struct {
        int32_t width, height, format;
    } sizes[] = {{1, 40, 0},  {2, 9, 0},   {7, 5, 0},   {8, 6, 0},   {9, 7, 0},  {15, 4, 0},
                 {16, 4, 0},  {17, 4, 0},  {31, 3, 0},  {33, 5, 0},  {64, 3, 0}, {65535, 2, 0},
                 {65535, 3, 4}, {17, 7, 4}, {16, 8, 4}, {1, 9, 4},   {33, 6, 12}};
    for (int version : {1, 2}) {
        for (const auto& size : sizes) {
            SCOPED_TRACE("version " + std::to_string(version) + ", " + std::to_string(size.width) + "x" +
                         std::to_string(size.height) + " format " + std::to_string(size.format));
            const RecordingHeader h{version, size.width, size.height, 0, 50, size.format, 3};
            const int32_t plane = plane_pixels(h);
            const bool doubled = line_mode(h) == 1;
            const size_t pixel_bytes = 4 * static_cast<size_t>(size.width) * size.height;
            Bytes expected(pixel_bytes);
            for (size_t i = 0; i < pixel_bytes; i++) expected[i] = (i & 3) == 3 ? 0 : static_cast<uint8_t>(i * 13);
            Bytes pixels = expected, pixels_by_planes = expected;
            Bytes rows = packed_rows(expected, size.width, size.height), rows_by_planes = rows;
            Bytes planes_buffer(3 * static_cast<size_t>(plane) + PLANE_ROOM);
            const Picture forms[4] = {{pixels.data(), PICTURE_PIXELS, size.width, size.height, nullptr},
                                      {rows.data(), PICTURE_ROWS, size.width, size.height, nullptr},
                                      {pixels_by_planes.data(), PICTURE_PIXELS, size.width, size.height,
                                       planes_buffer.data()},
                                      {rows_by_planes.data(), PICTURE_ROWS, size.width, size.height,
                                       planes_buffer.data()}};
            const StreamCode code = stream_code_for(version);
            // Frames 0 to 2 change much of the picture and go by way of the
            // planes where a buffer is given (the larger pictures certainly:
            // in the small ones the streams' own bytes weigh more); frame 3
            // changes a few pixels.
            for (uint32_t frame = 0; frame < 4; frame++) {
                Bytes planes[3], payload;
                for (int c = 0; c < 3; c++) {
                    if (frame < 3) {
                        planes[c] = plane_elements(plane, frame * 3 + c + static_cast<uint32_t>(size.width));
                    } else {
                        planes[c].assign(static_cast<size_t>(plane), 0);
                        for (int32_t i = c; i < plane; i += 97) planes[c][i] = static_cast<uint8_t>(i + 1);
                    }
                    jvq::encode_stream(version, planes[c].data(), planes[c].size(), 1, payload);
                }
                if (plane >= 4096) {
                    ASSERT_EQ(goes_by_planes(h, static_cast<int64_t>(payload.size())), frame < 3);
                }
                for (const Picture& form : forms) {
                    const uint8_t* sound = nullptr;
                    ASSERT_EQ(decode_picture(h, code, payload.data(), payload.data() + payload.size(), form, &sound),
                              PICTURE_CHANGED);
                    ASSERT_EQ(sound, payload.data() + payload.size());
                }
                reference_xor_planes(expected, planes, size.width, size.height, doubled);
                const Bytes expected_rows = packed_rows(expected, size.width, size.height);
                ASSERT_TRUE(pixels == expected) << "4-byte pixels, frame " << frame;
                ASSERT_TRUE(rows == expected_rows) << "24-bit rows, frame " << frame;
                ASSERT_TRUE(pixels_by_planes == expected) << "4-byte pixels by way of the planes, frame " << frame;
                ASSERT_TRUE(rows_by_planes == expected_rows) << "24-bit rows by way of the planes, frame " << frame;
            }
        }
    }
}

// The stride-3 exclusive-or: both forms give what a byte at a time gives,
// at every length and alignment, and with the room beyond the last element
// from none to more than a vector block. The buffer ends exactly at the
// room's last byte, so that the sanitizer suite sees any access past it.
TEST(PicturePaths, EveryThirdByteInBothForms) {
    for (int32_t n = 0; n <= 100; n++) {
        for (int32_t beyond : {0, 1, 7, 8, 9, 16, 17, 40}) {
            const int32_t room = n + beyond;
            for (size_t offset = 0; offset < 3; offset++) {
                SCOPED_TRACE(std::to_string(n) + " elements, room " + std::to_string(room) + ", offset " +
                             std::to_string(offset));
                Bytes src(static_cast<size_t>(n));
                for (int32_t k = 0; k < n; k++) src[k] = static_cast<uint8_t>(k * 37 + 11);
                for (int stride : {3, 4}) {
                    const size_t span = room ? offset + stride * static_cast<size_t>(room - 1) + 1 : offset;
                    Bytes want(span, 0x5A), run_want(span, 0x5A);
                    for (int32_t k = 0; k < n; k++) {
                        want[offset + stride * k] ^= src[k];
                        run_want[offset + stride * k] ^= 0xC3;
                    }
                    Bytes inline_form(span, 0x5A), runs(span, 0x5A);
                    xor_bytes_strided(inline_form.data() + offset, src.data(), n, stride, room);
                    xor_value_strided(runs.data() + offset, 0xC3, n, stride, room);
                    ASSERT_EQ(inline_form, want) << "stride " << stride;
                    ASSERT_EQ(runs, run_want) << "stride " << stride;
                    if (stride != 3) continue;
                    Bytes plain(span, 0x5A), vector(span, 0x5A);
                    xor_bytes_every_third_plain(plain.data() + offset, src.data(), n, room);
                    xor_bytes_every_third_vector(vector.data() + offset, src.data(), n, room);
                    ASSERT_EQ(plain, want);
                    ASSERT_EQ(vector, want);
                }
            }
        }
    }
    std::cout << "[   INFO   ] the vector form " << (every_third_has_vector_form() ? "runs" : "is the plain one")
              << " on this processor\n";
}

// The planes of a row combined into 24-bit rows: every form the processor
// runs gives what a byte at a time gives, at every width around the
// vectors', blocks of zeros among them, into a row that ends at its last
// pixel; and the same into 4-byte pixels, whose fourth bytes stay as they
// were.
TEST(PicturePaths, PlanesIntoRowsInEveryForm) {
    PlanesIntoRowsKernel forms[3];
    const int32_t form_count = planes_into_rows_forms(forms);
    ASSERT_EQ(forms[0], &xor_planes_into_rows_plain);
    ASSERT_EQ(forms[form_count - 1], xor_planes_into_rows_vector);
    for (int32_t n = 0; n <= 140; n++) {
        SCOPED_TRACE(std::to_string(n) + " pixels");
        Bytes planes[3];
        for (int c = 0; c < 3; c++) {
            planes[c].resize(static_cast<size_t>(n));
            // Pixels 16 to 31, and 64 to 95, are zero in every plane: blocks
            // of 16 and of 32 passed over.
            for (int32_t x = 0; x < n; x++)
                planes[c][x] = (x >= 16 && x < 32) || (x >= 64 && x < 96) ? 0 : static_cast<uint8_t>(x * 29 + c * 71 + 1);
        }
        for (int pixel_bytes : {3, 4}) {
            const size_t span = static_cast<size_t>(n) * pixel_bytes;
            Bytes want(span);
            for (size_t i = 0; i < span; i++) want[i] = static_cast<uint8_t>(i * 13 + 5);
            Bytes plain = want, vector = want;
            for (int32_t x = 0; x < n; x++)
                for (int c = 0; c < 3; c++) want[static_cast<size_t>(x) * pixel_bytes + c] ^= planes[c][x];
            if (pixel_bytes == 4) {
                xor_planes_into_pixels_plain(plain.data(), planes[0].data(), planes[1].data(), planes[2].data(), n);
                xor_planes_into_pixels(vector.data(), planes[0].data(), planes[1].data(), planes[2].data(), n);
                ASSERT_EQ(plain, want);
                ASSERT_EQ(vector, want);
                continue;
            }
            for (int32_t f = 0; f < form_count; f++) {
                SCOPED_TRACE("form " + std::to_string(f));
                Bytes row = plain;
                forms[f](row.data(), planes[0].data(), planes[1].data(), planes[2].data(), n);
                ASSERT_EQ(row, want);
            }
        }
    }
    std::cout << "[   INFO   ] " << form_count << " forms into rows run on this processor\n";
}

}  // namespace
