/*
 * Runs the converter's reader and decoders over a file and keeps each record's picture and sound.
 * The opened header sizes the buffers; then each record is read, its picture decoded, and its
 * sound decoded from the position that decode_picture reports.
 */
#include "decode_recording.h"

std::vector<uint8_t> top_down_bgr(const uint8_t* image, int32_t width, int32_t height) {
    std::vector<uint8_t> bgr;
    bgr.reserve(static_cast<size_t>(width) * height * 3);
    for (int32_t y = 0; y < height; y++) {
        // Rows are stored bottom first: at height 2, y 0 reads stored row 1. The fourth byte of
        // each pixel is left out.
        const uint8_t* row = image + static_cast<size_t>(height - 1 - y) * width * 4;
        for (int32_t x = 0; x < width; x++) bgr.insert(bgr.end(), row + 4 * x, row + 4 * x + 3);
    }
    return bgr;
}

bool decode_recording(const std::string& path, DecodedRecording* out) {
    *out = DecodedRecording();
    RecordingSource source{};
    RecordingHeader& h = out->header;
    if (!open_recording(&source, &h, path.c_str())) return false;

    std::vector<uint8_t> payload(static_cast<size_t>(max_payload(h.version)));
    // Not cleared between records, so each one is decoded over the picture before it.
    std::vector<uint8_t> image(PICTURE_BUFFER_SIZE, 0);
    std::vector<uint8_t> audio(AUDIO_BUFFER_SIZE, 0);
    const StreamCode code = stream_code_for(h.version);
    const Picture picture = {image.data(), PICTURE_PIXELS, h.width, h.height, nullptr};
    const size_t sound_bytes = static_cast<size_t>(audio_frame_bytes(h)) * h.audio_samples;

    for (int32_t frame = 0; frame < h.frame_count; frame++) {
        int32_t length = read_frame_record(&source, h, payload.data());
        if (length == 0) break;
        const uint8_t* end = payload.data() + length;
        const uint8_t* sound_start = nullptr;
        PictureOutcome outcome =
            decode_picture(h, code, payload.data(), end, picture, &sound_start);
        out->outcomes.push_back(outcome);
        // The outcome is already stored, so outcomes can be one longer than pictures.
        if (outcome == PICTURE_BROKEN) break;
        out->pictures.push_back(top_down_bgr(image.data(), h.width, h.height));
        // Added before decoding, so that pictures and sounds stay equally long even when the sound
        // fails.
        out->sounds.emplace_back();
        if (h.audio_samples > 0) {
            if (!decode_sound(h, code, sound_start, end, audio.data())) {
                out->sound_whole = false;
                break;
            }
            out->sounds.back().assign(audio.begin(), audio.begin() + sound_bytes);
        }
    }
    out->all_consumed = source.bytes_consumed == source.source_size;
    close_recording(&source);
    return true;
}
