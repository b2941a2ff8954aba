// Reads a recording back with the converter's own reader and decoders, frame
// by frame, as top-down BGR pictures and PCM sound.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "decode/frame.h"
#include "recording.h"

struct DecodedRecording {
    RecordingHeader header{};
    std::vector<PictureOutcome> outcomes;       // per record read
    std::vector<std::vector<uint8_t>> pictures; // top-down BGR after each record
    std::vector<std::vector<uint8_t>> sounds;   // each record's PCM, empty without sound
    bool sound_whole = true;                    // every sound decode reported whole
    bool all_consumed = false;                  // the records ended exactly at the end of the file
};

// False when the file is refused; otherwise reads every record until the
// records end or one is broken.
bool decode_recording(const std::string& path, DecodedRecording* out);

// The converter's bottom-up picture of 4 bytes a pixel as top-down BGR.
std::vector<uint8_t> top_down_bgr(const uint8_t* image, int32_t width, int32_t height);
