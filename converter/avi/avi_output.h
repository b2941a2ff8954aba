// The AVI output of a conversion: an uncompressed AVI written strictly front
// to back, so that it can go into a pipe, or a compressed one written by the
// platform's AVI file library (codec_output.h).
#pragma once

#include <cstdint>
#include <cstdio>

#include "../platform.h"
#include "../recording.h"
#include "raw_layout.h"
#include "target_writer.h"

enum AviMode { AVI_MODE_RAW, AVI_MODE_CODEC };

// The platform AVI library's file and stream handles (codec_output.cpp).
struct IAVIFile;
struct IAVIStream;

struct AviOutput {
    AviMode mode;
    RecordingHeader header;
    uint64_t bytes_written;  // the finished file's length (uncompressed only)
    bool write_failed;       // the target refused bytes that were written to it

    // Uncompressed: the target, the layout the header announced, the frames
    // handed to the target, and in OpenDML the RIFF being written and the
    // frame count at which its indexes are due.
    TargetWriter target;
    RawLayout layout;
    uint32_t frames_written;
    uint32_t riff;
    uint32_t riff_end;

    // Codec mode: the target's name, the library's file, the uncompressed video stream, the
    // compressing stream frames are written into, the PCM stream, and the
    // next video frame and audio sample frame to write.
    const char* target_name;
    IAVIFile* avi_file;
    IAVIStream* video_stream;
    IAVIStream* compressed_stream;
    IAVIStream* audio_stream;
    int32_t video_position;
    int32_t audio_position;
};

// Whether `name` may become the target: not the recording being read
// (`source`), under any name or link, and not another recording, which a
// second recording name in place of a target would otherwise overwrite.
// Sets `kind` to what the name stands for now.
bool target_may_be_replaced(const char* name, FILE* source, TargetKind* kind);

// Creates the target ("-" for standard output) and writes the header and the
// movi list head. Refuses a target that target_may_be_replaced refuses.
bool open_raw_target(AviOutput* output, const char* name, const RecordingHeader& header,
                     FILE* source);

// Writes one frame's picture, in the AVI's own rows (PICTURE_ROWS), and
// sound. False once the target has refused bytes.
bool write_raw_frame(AviOutput* output, const uint8_t* rows, const uint8_t* audio);

// Ends the file and closes the target; standard output stays open. A file
// that can be revised is finished for the frames that it holds whole, as if
// the recording had held just those; into a pipe the indexes the layout
// gives follow the last frame written.
void close_raw_target(AviOutput* output);

// The one close of the output, in either mode; does nothing when no target
// is open.
void close_target(AviOutput* output);
