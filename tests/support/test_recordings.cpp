/*
 * Feeds a RecordingWriter with generated pictures and tone, frame by frame, and keeps beside the
 * written file what a decoder should give back. The frame count that a converter reports can be
 * picked out of its error output for comparison.
 */
#include "test_recordings.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "temp_dir.h"

jvq::RecordingParams params(int version, int width, int height, int rate, int samples, int format) {
    jvq::RecordingParams p;
    p.version = version;
    p.width = width;
    p.height = height;
    p.frame_rate = rate;
    p.audio_samples = samples;
    p.audio_format = format;
    return p;
}

Recording make_recording(const std::string& path, const jvq::RecordingParams& p, int frames,
                         const RecordingShape& shape) {
    Recording r;
    jvq::RecordingWriter writer(p);
    std::vector<uint8_t> picture, pcm;
    for (int i = 0; i < frames; i++) {
        jvq::make_test_picture(p.width, p.height, i, picture);
        if (shape.colours) jvq::reduce_colours(picture, shape.colours);
        jvq::make_test_tone(p, i, pcm);
        const uint8_t* sound = p.audio_samples ? pcm.data() : nullptr;
        // The broken record is in the file but adds nothing to the expected pictures or sound.
        if (shape.broken_last && i == frames - 1) {
            writer.add_raw_record({0x80, 0x01});  // a plane without its end marker
            continue;
        }
        // With empty_every 3, records 2, 5 and 8, counted from 0, are empty.
        if (shape.empty_every && i % shape.empty_every == shape.empty_every - 1)
            writer.add_empty_frame(sound);
        else
            writer.add_frame(picture.data(), sound);
        // Asked of the writer instead of copied from `picture`, because empty records and line
        // doubling show something else.
        const std::vector<uint8_t>& shown = writer.expected_picture();
        r.pictures.insert(r.pictures.end(), shown.begin(), shown.end());
        if (sound) r.sound.insert(r.sound.end(), pcm.begin(), pcm.end());
    }
    std::vector<uint8_t> bytes = writer.bytes(shape.frame_count);
    if (shape.stray_byte) bytes.push_back(0);
    EXPECT_TRUE(write_bytes(path, bytes)) << path;
    return r;
}

void make_empty_recording(const std::string& path, const jvq::RecordingParams& p, int frames) {
    jvq::RecordingWriter writer(p);
    for (int i = 0; i < frames; i++) writer.add_empty_frame(nullptr);
    EXPECT_TRUE(writer.write_file(path)) << path;
}

// Takes the last summary and reads the number after the nearest \r or \n before it, so "5\r12
// frames (0 unused)" gives 12.
int summary_frame_count(const std::string& err) {
    const size_t summary = err.rfind(" frames (");
    if (summary == std::string::npos) return 0;
    const size_t line = err.find_last_of("\r\n", summary);
    return atoi(err.c_str() + (line == std::string::npos ? 0 : line + 1));
}
