/*
 * Decodes a recording from its first frame until one suits a thumbnail, then shrinks that frame's
 * picture to RGB. choose_thumbnail_frame fills a ThumbnailFrame, whose buffers the caller releases
 * after THUMBNAIL_CHOSEN; after another outcome it holds none. The caller passes the header's size
 * to thumbnail_size, allocates three bytes for each output pixel, and hands both pictures to
 * scale_picture_to_rgb. The decoded picture is stored bottom-up with four bytes a pixel, blue
 * first, while the result is top-down with red first.
 */
#include "thumbnail.h"

#include <cstdlib>
#include <cstring>

#include "decode/plane_decoder.h"

// On false some of the buffers may still be held, so the caller must release the frame; those that
// failed are null, which free accepts.
static bool allocate_frame(ThumbnailFrame* f) {
    const RecordingHeader& h = f->header;
    const size_t pixels = static_cast<size_t>(h.width) * h.height;
    f->payload = static_cast<uint8_t*>(malloc(static_cast<size_t>(max_payload(h.version))));
    f->image = static_cast<uint8_t*>(malloc(4 * pixels));
    f->planes = static_cast<uint8_t*>(malloc(3 * static_cast<size_t>(plane_pixels(h)) + PLANE_ROOM));
    f->audio = static_cast<uint8_t*>(malloc(AUDIO_BUFFER_SIZE));
    return f->payload && f->image && f->planes && f->audio;
}

void release_thumbnail_frame(ThumbnailFrame* f) {
    free(f->payload);
    free(f->image);
    free(f->planes);
    free(f->audio);
    // Cleared so that a second release does nothing.
    f->payload = f->image = f->planes = f->audio = nullptr;
}

bool picture_shows_something(const uint8_t* image, int32_t width, int32_t height) {
    const int64_t pixels = int64_t{width} * height;
    // The added one keeps the threshold above zero: with fewer pixels than SHOWN_PIXELS_FRACTION
    // the division gives 0, and one differing pixel is enough.
    const int64_t wanted = pixels / SHOWN_PIXELS_FRACTION + 1;
    // The top left pixel is the last one of the bottom-up rows' first line
    // from the top, that is the first pixel of the last row stored.
    const uint8_t* corner = image + 4 * (pixels - width);
    int64_t differing = 0;
    for (int64_t i = 0; i < pixels; i++) {
        const uint8_t* p = image + 4 * i;
        if (p[0] != corner[0] || p[1] != corner[1] || p[2] != corner[2]) {
            if (++differing >= wanted) return true;
        }
    }
    return false;
}

ThumbnailOutcome choose_thumbnail_frame(const char* path, ThumbnailFrame* f) {
    *f = ThumbnailFrame{};
    RecordingSource source{};
    RecordingHeader& h = f->header;
    if (!open_recording(&source, &h, path)) return THUMBNAIL_NOT_A_RECORDING;
    if (h.frame_count <= 0) {
        close_recording(&source);
        return THUMBNAIL_NO_FRAME;
    }
    if (!allocate_frame(f)) {
        close_recording(&source);
        release_thumbnail_frame(f);
        return THUMBNAIL_NO_MEMORY;
    }
    start_opaque_picture(f->image, h.width * h.height);
    const Picture picture = {f->image, PICTURE_PIXELS, h.width, h.height, f->planes};
    const StreamCode code = stream_code_for(h.version);
    // With 10 frames this is 3, so frames 0 to 2 are decoded without being looked at; with one or
    // two frames it is 0, and the first is looked at already.
    const int32_t third = h.frame_count / 3;
    int64_t payload_bytes = 0;
    ThumbnailOutcome outcome = THUMBNAIL_CHOSEN;
    // Starts true so that the first picture looked at is examined even if no frame reported a
    // change.
    bool changed_since_looked = true;
    for (int32_t frame = 0; frame < h.frame_count; frame++) {
        const int32_t length = read_frame_record(&source, h, f->payload);
        if (length == 0) {
            outcome = THUMBNAIL_DAMAGED;
            break;
        }
        const uint8_t* end = f->payload + length;
        const uint8_t* sound_start = nullptr;
        const PictureOutcome decoded = decode_picture(h, code, f->payload, end, picture, &sound_start);
        // The sound is decoded although a thumbnail has none, so a frame with broken sound also
        // counts as damaged.
        if (decoded == PICTURE_BROKEN ||
            (h.audio_samples != 0 && !decode_sound(h, code, sound_start, end, f->audio))) {
            outcome = THUMBNAIL_DAMAGED;
            break;
        }
        f->frame = frame;
        f->frames_decoded++;
        payload_bytes += length;
        if (decoded == PICTURE_CHANGED) changed_since_looked = true;
        // Either limit settles on the frame just decoded, even before the third or with a plain
        // picture. If the recording runs out first, its last frame is kept in the same way.
        if (f->frames_decoded >= THUMBNAIL_MAX_FRAMES || payload_bytes >= THUMBNAIL_MAX_PAYLOAD_BYTES) break;
        if (frame < third) continue;
        // From a third on, each picture that changed is looked at once.
        if (changed_since_looked && picture_shows_something(f->image, h.width, h.height)) break;
        changed_since_looked = false;
    }
    close_recording(&source);
    if (outcome != THUMBNAIL_CHOSEN) release_thumbnail_frame(f);
    return outcome;
}

void thumbnail_size(int32_t width, int32_t height, int32_t size, int32_t* out_width, int32_t* out_height) {
    const int32_t longer = width > height ? width : height;
    // A picture that already fits keeps its size; it is never enlarged.
    if (longer <= size) {
        *out_width = width;
        *out_height = height;
        return;
    }
    // Rounded to the nearest pixel, and at least one.
    const int64_t w = (int64_t{width} * size + longer / 2) / longer;
    // For a 1000 x 3 picture at size 100 this is (300 + 500) / 1000 = 0, which is raised to 1
    // below.
    const int64_t h = (int64_t{height} * size + longer / 2) / longer;
    *out_width = w < 1 ? 1 : static_cast<int32_t>(w);
    *out_height = h < 1 ? 1 : static_cast<int32_t>(h);
}

// Along one side, output pixel i of `to` covers the picture's pixels of
// `from` between i * from and (i + 1) * from in units of 1 / to of a
// picture's pixel: each pixel it covers is weighed by the units of it
// covered.
struct Span {
    int32_t first, last;  // the picture's pixels covered
    // The end is exclusive, whereas last above is inclusive.
    int64_t start, end;   // in units
};

// Shrinking 5 pixels to 2, output pixel 0 covers units 0 to 5, that is pixels 0 to 2, and output
// pixel 1 covers units 5 to 10, pixels 2 to 4.
static Span span_of(int32_t i, int32_t from, int32_t to) {
    Span s;
    s.start = int64_t{i} * from;
    s.end = s.start + from;
    s.first = static_cast<int32_t>(s.start / to);
    // Without the minus one, a span ending on a pixel's edge would take in the next pixel, past
    // the picture for the last span: 10 / 2 = 5 in that example.
    s.last = static_cast<int32_t>((s.end - 1) / to);
    return s;
}

// The pixel must lie within the span's first and last, or the result could be negative. In the 5
// to 2 example pixel 2 gives one unit to each output pixel, and the units of a span add up to 5.
static int64_t covered(const Span& s, int32_t pixel, int32_t to) {
    const int64_t begin = int64_t{pixel} * to, end = begin + to;
    return (end < s.end ? end : s.end) - (begin > s.start ? begin : s.start);
}

void scale_picture_to_rgb(const uint8_t* image, int32_t width, int32_t height, uint8_t* rgb, int32_t out_width,
                          int32_t out_height) {
    // Each output pixel weighs width * height units in all.
    const uint64_t total = uint64_t(width) * uint64_t(height);
    for (int32_t y = 0; y < out_height; y++) {
        const Span rows = span_of(y, height, out_height);  // counted from the top
        for (int32_t x = 0; x < out_width; x++) {
            const Span columns = span_of(x, width, out_width);
            uint64_t blue = 0, green = 0, red = 0;
            for (int32_t row = rows.first; row <= rows.last; row++) {
                const uint64_t row_weight = static_cast<uint64_t>(covered(rows, row, out_height));
                // Rows are counted from the top but stored from the bottom, hence the reversed
                // index.
                const uint8_t* line = image + 4 * static_cast<size_t>(height - 1 - row) * width;
                for (int32_t column = columns.first; column <= columns.last; column++) {
                    const uint64_t weight = row_weight * static_cast<uint64_t>(covered(columns, column, out_width));
                    const uint8_t* p = line + 4 * column;
                    blue += p[0] * weight;
                    green += p[1] * weight;
                    red += p[2] * weight;
                }
            }
            uint8_t* out = rgb + 3 * (static_cast<size_t>(y) * out_width + x);
            // The weights add up to total, so this is a weighted mean that cannot exceed 255;
            // adding half of total rounds it to the nearest value.
            out[0] = static_cast<uint8_t>((red + total / 2) / total);
            out[1] = static_cast<uint8_t>((green + total / 2) / total);
            out[2] = static_cast<uint8_t>((blue + total / 2) / total);
        }
    }
}
