// The AVI output of a conversion: an uncompressed AVI written strictly front
// to back, so that it can go into a pipe.
#pragma once

#include <cstdint>
#include <cstdio>

#include "../recording.h"
#include "raw_layout.h"

enum AviMode { AVI_MODE_RAW, AVI_MODE_CODEC };

// The platform AVI library's file and stream handles (codec_output.cpp).
struct IAVIFile;
struct IAVIStream;

struct AviOutput {
    AviMode mode;
    FILE* target;
    bool target_is_stdout;
    uint64_t bytes_written;
    bool write_failed;  // the target refused bytes that were written to it
    RecordingHeader header;
    RawLayout layout;
    // Codec mode: the library's file, the uncompressed video stream, the
    // compressing stream frames are written into, the PCM stream, and the
    // next video frame and audio sample frame to write.
    IAVIFile* avi_file;
    IAVIStream* video_stream;
    IAVIStream* compressed_stream;
    IAVIStream* audio_stream;
    int32_t video_position;
    int32_t audio_position;
};

// The staging buffer of one stored row, wide enough for any header's width.
constexpr int ROW_BUFFER_SIZE = ((3 * 65535) + 3) & ~3;

// Creates the target ("-" for standard output) and writes the header and the
// movi list head. Refuses a target that is the recording itself.
bool open_raw_target(AviOutput* output, const char* name, const RecordingHeader& header,
                     FILE* source);

// Writes one frame's picture (bottom-up, 4 bytes a pixel) and sound. False
// when the target took fewer bytes than it was given.
// `audio` has room for the pad byte of an odd-sized sound chunk.
bool write_raw_frame(AviOutput* output, const uint8_t* image, uint8_t* audio);

// Appends the index and closes the target; standard output stays open.
void close_raw_target(AviOutput* output);

// The one close of the output, in either mode; does nothing when no target
// is open.
void close_target(AviOutput* output);

void write_le32(FILE* target, uint32_t value);
