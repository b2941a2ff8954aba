// The codec output: an AVI written by the platform's AVI file library, its
// video compressed by the installed compressor of a four-character code and
// its sound as PCM; and the list of the installed compressors' codes.
#pragma once

#include <cstdint>
#include <cstdio>

#include "../recording.h"
#include "avi_output.h"

// Creates the file `name` (a file named "-" too) with its streams. Refuses a
// target that is the recording itself, before anything is deleted. A code
// that no installed compressor has still succeeds; its first frame then
// fails.
bool open_codec_target(AviOutput* output, const char* name, const char* fourcc,
                       const RecordingHeader& header, FILE* source);

// Hands one frame's picture (bottom-up, 4 bytes a pixel) and sound to the
// library in place. False when there is no compressing stream.
bool write_codec_frame(AviOutput* output, const uint8_t* image, const uint8_t* audio);

// Gives up the streams and the file, which finishes it, and ends library
// use; does nothing when nothing is held.
void close_codec_target(AviOutput* output);

// list_codecs (command_line.h) is defined with the codec output: it asks the
// platform's compressor manager.
