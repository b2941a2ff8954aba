#include "frame.h"

#include <cstddef>

PlaneDecoder plane_decoder_for(int32_t version) {
    return version == 1 ? decode_rle_plane : decode_bitcoded_plane;
}

static inline bool decode_failed(int32_t used) { return used < 2; }

static inline void xor_row(uint8_t* dst, const uint8_t* diff, size_t bytes) {
    for (size_t i = 0; i < bytes; i++) dst[i] ^= diff[i];
}

// Decoded row r lands in storage row H - 1 - r: the top line is stored last.
static void apply_full(uint8_t* image, const uint8_t* planes, int32_t width, int32_t height) {
    const size_t row_bytes = static_cast<size_t>(width) * 4;
    for (int32_t r = 0; r < height; r++)
        xor_row(image + static_cast<size_t>(height - 1 - r) * row_bytes, planes + r * row_bytes,
                row_bytes);
}

// Line mode 1: decoded row r changes storage row H - 2 - 2r and is copied
// into the row above it; with an odd height the bottom row is never written.
static void apply_doubled(uint8_t* image, const uint8_t* planes, int32_t width, int32_t height) {
    const size_t row_bytes = static_cast<size_t>(width) * 4;
    for (int32_t r = 0; height - 2 - 2 * r >= 0; r++) {
        uint8_t* lower = image + static_cast<size_t>(height - 2 - 2 * r) * row_bytes;
        uint8_t* upper = lower + row_bytes;
        const uint8_t* diff = planes + r * row_bytes;
        for (size_t i = 0; i < row_bytes; i++) upper[i] = lower[i] ^= diff[i];
    }
}

PictureOutcome decode_picture(const RecordingHeader& header, PlaneDecoder decoder,
                              const uint8_t* payload, const uint8_t* payload_end, uint8_t* planes,
                              uint8_t* image, const uint8_t** sound_start) {
    const int32_t pixels = plane_pixels(header);
    const uint8_t* in = payload;
    int64_t total = 0;
    for (int plane = 0; plane < 3; plane++) {
        int32_t count;
        int32_t used = decoder(planes + plane, pixels, in, &count, 4, payload_end);
        if (decode_failed(used)) return PICTURE_BROKEN;
        in += used;
        total += count;
    }
    *sound_start = in;
    if (total == 0) return PICTURE_EMPTY;
    if (total != 3 * static_cast<int64_t>(pixels)) return PICTURE_BROKEN;
    if (line_mode(header) == 1)
        apply_doubled(image, planes, header.width, header.height);
    else
        apply_full(image, planes, header.width, header.height);
    return PICTURE_CHANGED;
}

bool decode_sound(const RecordingHeader& header, PlaneDecoder decoder, const uint8_t* sound_start,
                  const uint8_t* payload_end, uint8_t* audio) {
    const int32_t lanes = audio_frame_bytes(header);
    const int32_t samples = header.audio_samples;
    const uint8_t* in = sound_start;
    for (int32_t j = 0; j < lanes; j++) {
        int32_t count;
        int32_t used = decoder(audio + j, samples, in, &count, lanes, payload_end);
        if (decode_failed(used) || count != samples) return false;
        in += used;
    }
    return true;
}
