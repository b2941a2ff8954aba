// The AVI output of a conversion: an uncompressed AVI written strictly front
// to back, so that it can go into a pipe.
#pragma once

#include <cstdint>
#include <cstdio>

#include "../recording.h"

enum AviMode { AVI_MODE_RAW, AVI_MODE_CODEC };

// Sizes of the uncompressed layout, all computed from the header before the
// first frame. 32-bit fields wrap as the classic RIFF layout does.
struct RawLayout {
    uint32_t frames;            // F, the header's frame count taken unchanged
    uint32_t audio_frame_bytes; // BPS
    uint32_t audio_bytes;       // AB
    uint32_t audio_bytes_even;  // AB2
    uint32_t row_stride;        // 3 W rounded up to a multiple of 4
    uint32_t video_bytes;       // P
    uint32_t frame_bytes;       // S, what one frame adds to the movi list
    uint32_t index_entry_bytes; // E, what one frame adds to the index
    bool with_sound;
};

struct AviOutput {
    AviMode mode;
    FILE* target;
    bool target_is_stdout;
    uint64_t bytes_written;
    RecordingHeader header;
    RawLayout layout;
};

constexpr int AVI_HEADER_SIZE = 512;
// The staging buffer of one stored row, wide enough for any header's width.
constexpr int ROW_BUFFER_SIZE = ((3 * 65535) + 3) & ~3;

RawLayout compute_raw_layout(const RecordingHeader& header);

// The 512-byte header for this layout, ready to be written.
void build_avi_header(uint8_t* out, const RecordingHeader& header, const RawLayout& layout);

// Creates the target ("-" for standard output) and writes the header and the
// movi list head. Refuses a target that is the recording itself.
bool open_raw_target(AviOutput* output, const char* name, const RecordingHeader& header,
                     FILE* source);

// Writes one frame's picture (bottom-up, 4 bytes a pixel) and sound. False
// when the target took fewer bytes than it was given.
// `audio` has room for the pad byte of an odd-sized sound chunk.
bool write_raw_frame(AviOutput* output, const uint8_t* image, uint8_t* audio);

// Appends the index and closes the target; standard output stays open.
void close_target(AviOutput* output);

void write_le32(FILE* target, uint32_t value);
