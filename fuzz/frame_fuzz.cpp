// Frame reconstruction: header values from the input, then one payload after
// another into the same persistent picture.
//
// Input: config byte (bit 0: version 2; bit 7: pictures of any size, else
// of at most 64 x 64 pixels, which keeps most runs quick), 16-bit width,
// 16-bit height, the audio format byte, 16-bit sample frames, a byte that
// fills the starting picture, then records of a 16-bit length and that many
// payload bytes. The width, height and sound are folded into the bounds that
// opening a recording enforces (at most 524,288 pixels and 65,536 sound
// bytes), the picture further into 65,536 pixels.
//
// What must hold, for every payload, in both forms of the picture (4-byte
// pixels and the AVI's 24-bit rows): the outcome is what the three planes
// decoded one by one say (any failure broken, all empty empty, all full
// changed, else broken); the sound starts right after the third plane; the
// fourth byte of every pixel and the padding of every row stay 0; a changed
// picture is the old one combined with the planes, flipped and, in line mode
// 1, doubled, exactly as a plain reference does it, and the rows are its
// pixels packed; an empty one is unchanged; a broken one ends the records, as
// it ends a conversion, which never writes that picture; the sound is whole
// exactly when every lane gives all its sample frames, and then equals the
// lanes decoded one by one. Every buffer has exactly the size the header
// needs and the payload is an exact-size copy, so no access past them goes
// unseen.
#include <algorithm>
#include <cstring>
#include <vector>

#include "decode/frame.h"
#include "fuzz_input.h"

namespace {

constexpr int MAX_RECORDS = 8;

struct PlaneResult {
    bool failed;
    int32_t count;
    int32_t used;
};

// The picture as the reference combines planes with it, one pixel at a time.
void reference_xor_planes(std::vector<uint8_t>& image, const std::vector<uint8_t>& planes,
                          int32_t width, int32_t height, bool doubled) {
    auto pixel = [&](int32_t row, int32_t x) { return &image[4 * (static_cast<size_t>(row) * width + x)]; };
    auto diff = [&](int32_t row, int32_t x) { return &planes[4 * (static_cast<size_t>(row) * width + x)]; };
    if (!doubled) {
        for (int32_t r = 0; r < height; r++)
            for (int32_t x = 0; x < width; x++)
                for (int b = 0; b < 4; b++) pixel(height - 1 - r, x)[b] ^= diff(r, x)[b];
        return;
    }
    for (int32_t r = 0; height - 2 - 2 * r >= 0; r++) {
        int32_t lower = height - 2 - 2 * r;
        for (int32_t x = 0; x < width; x++)
            for (int b = 0; b < 4; b++) {
                uint8_t v = pixel(lower, x)[b] ^ diff(r, x)[b];
                pixel(lower, x)[b] = v;
                pixel(lower + 1, x)[b] = v;
            }
    }
}

bool fourth_bytes_zero(const ExactBytes& b) {
    for (size_t i = 3; i < b.size; i += 4)
        if (b.begin()[i] != 0) return false;
    return true;
}

// The pixels' first three bytes, row by row, each row padded with zeros to
// `row_bytes`.
std::vector<uint8_t> packed_rows(const uint8_t* image, int32_t width, int32_t height, size_t row_bytes) {
    std::vector<uint8_t> rows(row_bytes * height, 0);
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++)
            for (int c = 0; c < 3; c++)
                rows[y * row_bytes + 3 * x + c] = image[4 * (static_cast<size_t>(y) * width + x) + c];
    return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    RecordingHeader h;
    const uint8_t config = in.byte();
    h.version = (config & 1) ? 2 : 1;
    uint32_t raw_width = in.be16(), raw_height = in.be16();
    if (!(config & 0x80)) {
        raw_width &= 0x3F;
        raw_height &= 0x3F;
    }
    h.width = raw_width ? static_cast<int32_t>(raw_width) : 1;
    // Pictures of up to 65,536 pixels take every path a larger one takes.
    h.height = 1 + static_cast<int32_t>(raw_height % static_cast<uint32_t>(std::max(1, 65536 / h.width)));
    h.audio_format = in.byte();
    const int32_t k = audio_frame_bytes(h);
    h.audio_samples = static_cast<int32_t>(in.be16() % static_cast<uint32_t>(AUDIO_BUFFER_SIZE / k + 1));
    h.frame_rate = 50;
    h.frame_count = MAX_RECORDS;
    const uint8_t fill = in.byte();

    const StreamCode code = stream_code_for(h.version);
    const StridedDecoder decoder = code.decode_strided;
    const int32_t pixels = plane_pixels(h);
    const bool doubled = line_mode(h) == 1;
    const size_t picture_bytes = 4 * static_cast<size_t>(h.width) * h.height;
    const size_t row_bytes = (3 * static_cast<size_t>(h.width) + 3) & ~size_t{3};
    const size_t sound_bytes = static_cast<size_t>(k) * h.audio_samples;

    ExactBytes image(picture_bytes);
    for (size_t i = 0; i < picture_bytes; i++)
        image.begin()[i] = (i & 3) == 3 ? 0 : static_cast<uint8_t>(fill + i * 7);
    ExactBytes rows(row_bytes * h.height);
    const std::vector<uint8_t> packed = packed_rows(image.begin(), h.width, h.height, row_bytes);
    memcpy(rows.begin(), packed.data(), packed.size());
    // Each form also by way of the planes, for the payloads dense enough.
    ExactBytes image_by_planes(image.begin(), picture_bytes), rows_by_planes(rows.begin(), row_bytes * h.height);
    ExactBytes planes(3 * static_cast<size_t>(pixels) + PLANE_ROOM);
    const Picture forms[4] = {{image.begin(), PICTURE_PIXELS, h.width, h.height, nullptr},
                              {rows.begin(), PICTURE_ROWS, h.width, h.height, nullptr},
                              {image_by_planes.begin(), PICTURE_PIXELS, h.width, h.height, planes.begin()},
                              {rows_by_planes.begin(), PICTURE_ROWS, h.width, h.height, planes.begin()}};
    ExactBytes audio(sound_bytes);

    for (int record = 0; record < MAX_RECORDS && in.remaining() > 0; record++) {
        const ExactBytes payload = in.take(in.be16());

        // The planes one by one, as the reference sees them.
        std::vector<uint8_t> ref_planes(4 * static_cast<size_t>(pixels) + 4, 0);  // never empty
        PlaneResult plane[3];
        const uint8_t* at = payload.begin();
        bool any_failed = false;
        int64_t total = 0;
        for (int p = 0; p < 3 && !any_failed; p++) {
            plane[p].used = decoder(ref_planes.data() + p, pixels, at, &plane[p].count, 4, payload.end());
            plane[p].failed = plane[p].used < 2;
            any_failed = plane[p].failed;
            if (!any_failed) {
                at += plane[p].used;
                total += plane[p].count;
            }
        }
        PictureOutcome expected = any_failed ? PICTURE_BROKEN
                                  : total == 0 ? PICTURE_EMPTY
                                  : total == 3 * static_cast<int64_t>(pixels) ? PICTURE_CHANGED
                                                                              : PICTURE_BROKEN;

        std::vector<uint8_t> old_image(image.begin(), image.end());
        PictureOutcome outcome = expected;
        const uint8_t* sound_start = nullptr;
        for (const Picture& form : forms) {
            sound_start = nullptr;
            outcome = decode_picture(h, code, payload.begin(), payload.end(), form, &sound_start);
            FUZZ_CHECK(outcome == expected);
            FUZZ_CHECK(outcome == PICTURE_BROKEN || sound_start == at);
        }
        if (outcome == PICTURE_BROKEN) break;
        FUZZ_CHECK(fourth_bytes_zero(image));
        FUZZ_CHECK(fourth_bytes_zero(image_by_planes));
        if (outcome == PICTURE_CHANGED) reference_xor_planes(old_image, ref_planes, h.width, h.height, doubled);
        FUZZ_CHECK(same_bytes(image.begin(), old_image.data(), picture_bytes));
        FUZZ_CHECK(same_bytes(image_by_planes.begin(), old_image.data(), picture_bytes));
        const std::vector<uint8_t> expected_rows = packed_rows(image.begin(), h.width, h.height, row_bytes);
        FUZZ_CHECK(same_bytes(rows.begin(), expected_rows.data(), expected_rows.size()));
        FUZZ_CHECK(same_bytes(rows_by_planes.begin(), expected_rows.data(), expected_rows.size()));
        if (h.audio_samples == 0) continue;

        // The lanes one by one.
        std::vector<uint8_t> ref_audio(sound_bytes, 0);
        bool whole = true;
        for (int32_t j = 0; j < k && whole; j++) {
            int32_t count;
            int32_t used = decoder(ref_audio.data() + j, h.audio_samples, at, &count, k, payload.end());
            whole = used >= 2 && count == h.audio_samples;
            at += whole ? used : 0;
        }
        FUZZ_CHECK(decode_sound(h, code, sound_start, payload.end(), audio.begin()) == whole);
        if (!whole) break;
        FUZZ_CHECK(same_bytes(audio.begin(), ref_audio.data(), sound_bytes));
    }
    return 0;
}
