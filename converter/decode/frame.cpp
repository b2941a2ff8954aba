/*
 * Decodes a payload's three colour planes and then its sound lanes, through the function pointers
 * of a StreamCode. The planes go either straight into the picture, or first into a buffer and from
 * there into the picture in one pass. Both ways place rows by the same PlaneTarget and judge the
 * payload by its element total. Where the sound begins is known only from the bytes the planes
 * took up, so the picture is decoded first and its sound_start handed to decode_sound.
 */
#include "frame.h"

#include <cstddef>
#include <cstring>

#include "strided_xor.h"

// Every version other than 1 takes the bit-coded decoders.
StreamCode stream_code_for(int32_t version) {
    if (version == 1) return StreamCode{decode_rle_strided, decode_rle_into_picture, decode_rle_into_plane};
    return StreamCode{decode_bitcoded_strided, decode_bitcoded_into_picture, decode_bitcoded_into_plane};
}

StreamCode stream_code_by_element_for(int32_t version) {
    if (version == 1)
        return StreamCode{decode_rle_strided_by_element, decode_rle_into_picture_by_element,
                          decode_rle_into_plane_by_element};
    return stream_code_for(version);
}

// One test serves both codes, since -1 and 1 both lie below the 2 bytes of the shortest stream.
static inline bool decode_failed(int32_t used) { return used < 2; }

void start_opaque_picture(uint8_t* bytes, int32_t pixels) {
    memset(bytes, 0, 4 * static_cast<size_t>(pixels));
    for (int32_t i = 0; i < pixels; i++) bytes[4 * static_cast<size_t>(i) + 3] = 255;
}

// Bytes of one stored row of the picture.
static int32_t picture_row_bytes(const Picture& p) {
    // Rounds 24-bit rows up to a multiple of 4: width 5 has 15 bytes, and 18 & ~3 gives 16.
    return p.form == PICTURE_PIXELS ? 4 * p.width : (3 * p.width + 3) & ~3;
}

// Where decoded row r of the picture is stored.
static PlaneTarget plane_target(const RecordingHeader& header, const Picture& picture) {
    const ptrdiff_t row_bytes = picture_row_bytes(picture);
    const int32_t height = picture.height;
    // Decoded row r lands in storage row H - 1 - r, the top line stored
    // last; in line mode 1 in storage row H - 2 - 2r, and the row above it
    // gets a copy. With an odd height that leaves the bottom row alone, and
    // the elements past the last whole decoded row are not combined.
    const bool doubled = line_mode(header) == 1;
    PlaneTarget target;
    target.base = picture.bytes;
    target.pixel_bytes = picture.form == PICTURE_PIXELS ? 4 : 3;
    target.width = picture.width;
    target.rows = doubled ? height / 2 : height;
    // Height 5 in line mode 1 gives 2 decoded rows, in storage rows 3 and 1, with copies in 4 and
    // 2.
    target.first_row = (doubled ? height - 2 : height - 1) * row_bytes;
    target.row_step = (doubled ? -2 : -1) * row_bytes;
    return target;
}

// In line mode 1 each decoded row fills the row above it too.
static void double_rows(const RecordingHeader& header, const Picture& picture, const PlaneTarget& target) {
    if (line_mode(header) != 1) return;
    const ptrdiff_t row_bytes = picture_row_bytes(picture);
    for (int32_t r = 0; r < target.rows; r++) {
        // Starts from picture.bytes, not target.base, which decode_picture has moved on to a
        // plane's byte within the pixel. The whole row is copied, so all three planes must be in
        // it by now.
        uint8_t* lower = picture.bytes + target.first_row + r * target.row_step;
        memcpy(lower + row_bytes, lower, static_cast<size_t>(row_bytes));
    }
}

// The sum is enough: no plane exceeds `pixels` elements, so three times that means all are full.
// With 100 pixels, counts of 100, 100 and 0 give 200, which is broken.
static PictureOutcome outcome_of(int64_t total, int32_t pixels) {
    if (total == 0) return PICTURE_EMPTY;
    if (total != 3 * static_cast<int64_t>(pixels)) return PICTURE_BROKEN;
    return PICTURE_CHANGED;
}

PlanesProgress planes_not_begun(const uint8_t* payload) { return PlanesProgress{0, payload, 0, false}; }

bool decode_next_plane(const RecordingHeader& header, const StreamCode& code, const uint8_t* payload_end,
                       uint8_t* planes, PlanesProgress* progress) {
    if (progress->broken || progress->planes >= 3) return false;
    const int32_t pixels = plane_pixels(header);
    int32_t count;
    // A decoder may write up to PLANE_ROOM bytes past its plane, into the start of the next one,
    // so the planes must be decoded in ascending order.
    const int32_t used = code.decode_into_plane(planes + ptrdiff_t{progress->planes} * pixels, pixels,
                                                progress->next, &count, payload_end);
    // The count holds the failure value here, so it must not reach `elements`; `next` stays at the
    // broken plane's start.
    if (decode_failed(used)) {
        progress->broken = true;
        return false;
    }
    progress->next += used;
    progress->elements += count;
    progress->planes++;
    return true;
}

PictureOutcome planes_outcome(const RecordingHeader& header, const PlanesProgress& progress) {
    if (progress.broken || progress.planes < 3) return PICTURE_BROKEN;
    return outcome_of(progress.elements, plane_pixels(header));
}

PictureOutcome decode_planes(const RecordingHeader& header, const StreamCode& code, const uint8_t* payload,
                             const uint8_t* payload_end, uint8_t* planes, const uint8_t** sound_start) {
    PlanesProgress progress = planes_not_begun(payload);
    while (decode_next_plane(header, code, payload_end, planes, &progress)) {
    }
    *sound_start = progress.next;
    return planes_outcome(header, progress);
}

// Row by row, from the top, or from the bottom where the planes were just
// decoded on this thread: their last rows, decoded last, are then the
// likeliest still to be in its cache.
static void combine_planes(const RecordingHeader& header, const Picture& picture, const uint8_t* planes,
                           bool last_row_first) {
    const int32_t pixels = plane_pixels(header);
    const PlaneTarget target = plane_target(header, picture);
    const uint8_t* blue = planes;
    const uint8_t* green = blue + pixels;
    const uint8_t* red = green + pixels;
    for (int32_t k = 0; k < target.rows; k++) {
        // The order does not affect the result, as both the source and the stored row depend on r
        // alone.
        const int32_t r = last_row_first ? target.rows - 1 - k : k;
        const ptrdiff_t x = ptrdiff_t{r} * target.width;
        uint8_t* row = picture.bytes + target.first_row + r * target.row_step;
        if (picture.form == PICTURE_ROWS)
            xor_planes_into_rows(row, blue + x, green + x, red + x, target.width);
        else
            xor_planes_into_pixels(row, blue + x, green + x, red + x, target.width);
    }
    double_rows(header, picture, target);
}

void xor_planes_into_picture(const RecordingHeader& header, const Picture& picture, const uint8_t* planes) {
    combine_planes(header, picture, planes, false);
}

PictureOutcome decode_picture(const RecordingHeader& header, const StreamCode& code, const uint8_t* payload,
                              const uint8_t* payload_end, const Picture& picture,
                              const uint8_t** sound_start) {
    const int32_t pixels = plane_pixels(header);
    if (picture.planes && goes_by_planes(header, payload_end - payload)) {
        const PictureOutcome outcome = decode_planes(header, code, payload, payload_end, picture.planes, sound_start);
        // Combining waits for the outcome, so on this path a broken payload leaves the picture
        // untouched.
        if (outcome == PICTURE_CHANGED) combine_planes(header, picture, picture.planes, true);
        return outcome;
    }
    PlaneTarget target = plane_target(header, picture);
    const uint8_t* in = payload;
    int64_t total = 0;
    for (int plane = 0; plane < 3; plane++) {
        int32_t count;
        // Only the base differs between planes: byte 0 of a pixel is blue, 1 green, 2 red.
        target.base = picture.bytes + plane;
        const int32_t used = code.decode_into_picture(target, pixels, in, &count, payload_end);
        if (decode_failed(used)) return PICTURE_BROKEN;
        in += used;
        total += count;
    }
    *sound_start = in;
    const PictureOutcome outcome = outcome_of(total, pixels);
    if (outcome == PICTURE_CHANGED) double_rows(header, picture, target);
    return outcome;
}

bool decode_sound(const RecordingHeader& header, const StreamCode& code, const uint8_t* sound_start,
                  const uint8_t* payload_end, uint8_t* audio) {
    const int32_t lanes = audio_frame_bytes(header);
    const int32_t samples = header.audio_samples;
    const uint8_t* in = sound_start;
    for (int32_t j = 0; j < lanes; j++) {
        int32_t count;
        // Lane j fills every `lanes`-th byte from j on: with 4 lanes, element 2 of lane 1 lands at
        // byte 9.
        int32_t used = code.decode_strided(audio + j, samples, in, &count, lanes, payload_end);
        // With no samples each lane must still hold a valid empty stream. After a failure, `audio`
        // may be partly filled.
        if (decode_failed(used) || count != samples) return false;
        in += used;
    }
    return true;
}
