// Sizes of the uncompressed AVI, all computed from the recording header
// before the first frame, so that nothing is ever written twice.
#pragma once

#include <cstdint>

#include "../recording.h"

constexpr int AVI_HEADER_SIZE = 512;

// 32-bit fields wrap as the classic RIFF layout does.
struct RawLayout {
    uint32_t frames;             // F, the header's frame count taken unchanged
    uint32_t audio_frame_bytes;  // BPS
    uint32_t audio_bytes;        // AB
    uint32_t audio_bytes_even;   // AB2
    uint32_t row_stride;         // 3 W rounded up to a multiple of 4
    uint32_t video_bytes;        // P
    uint32_t frame_bytes;        // S, what one frame adds to the movi list
    uint32_t index_entry_bytes;  // E, what one frame adds to the index
    bool with_sound;
};

RawLayout compute_raw_layout(const RecordingHeader& header);

// The 512-byte header for this layout, ready to be written.
void build_avi_header(uint8_t* out, const RecordingHeader& header, const RawLayout& layout);
