// The AVI output of a conversion: an uncompressed AVI written strictly front
// to back, so that it can go into a pipe (raw_writer.h), or a compressed one
// written by the platform's AVI file library (codec_output.h). The mode is
// decided once, as the target is opened, and every call goes on to that
// mode's own record (output_records.h).
#pragma once

#include <cstdint>
#include <cstdio>

#include "output_records.h"

enum AviMode { AVI_MODE_RAW, AVI_MODE_CODEC };

struct AviOutput {
    AviMode mode;
    RawOutput raw;
    CodecOutput codec;
};

// Opens the target in the output's mode: uncompressed or, with a code,
// compressed. `source` is the recording.
TargetOpening open_target(AviOutput* output, const char* name, const TargetSettings& settings,
                          const RecordingHeader& header, FILE* source);

// The form of the picture the output takes.
PictureForm picture_form(const AviOutput* output);

// Writes one frame's picture and sound; false when the frame could not be
// written.
bool write_frame(AviOutput* output, const uint8_t* picture, const uint8_t* audio);

// The one close of the output, in either mode; does nothing when no target
// is open.
void close_target(AviOutput* output);

// What close_target settled: whether the file failed (its target refused
// anything written to it, or the file is not whole), and the finished
// file's length (uncompressed only, else 0).
bool target_failed(const AviOutput* output);
uint64_t finished_length(const AviOutput* output);
