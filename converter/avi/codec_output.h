// The codec output: an AVI written by the platform's AVI file library, its
// video compressed by the installed compressor of a four-character code and
// its sound as PCM; and the list of the installed compressors' codes.
#pragma once

#include <cstdint>
#include <cstdio>

#include "../recording.h"
#include "output_records.h"

// Creates the file `name` (a file named "-" too) with its streams, or
// replaces a regular file of that name, for the code `settings.fourcc`.
// Everything that can be known before the first frame is checked before the
// file is touched: that the name is not the recording itself, another
// recording, or anything but a regular file, and that an installed
// compressor serves the code and takes the picture's size in one of the
// forms offered (picture_forms.h), the first it takes; for the 8-bit form
// `settings.colours` finds the recording's colours. A compressor that then
// cannot be set up (the system refuses it memory) gives up the file
// unwritten: the Linux layer leaves an existing file as it was; a new name
// is removed again.
TargetOpening open_codec_target(CodecOutput* output, const char* name, const TargetSettings& settings,
                                const RecordingHeader& header, FILE* source);

// Hands one frame's picture (CODEC_PICTURE_FORM: bottom-up, 4 bytes a
// pixel) and sound to the library: the picture in place in the 32-bit
// form, else made in the form taken. False when there is no compressing
// stream or the library refused the frame.
bool write_codec_frame(CodecOutput* output, const uint8_t* image, const uint8_t* audio);

// Gives up the streams and the file, which finishes it, ends library use
// and frees the frame buffer; does nothing when nothing is held. A finished
// file with a RIFF that is not whole counts as a failed write.
void close_codec_target(CodecOutput* output);

// The installed compressors' codes, as the platform's compressor manager
// lists them, into `codes`; their count, at most `capacity`.
int32_t installed_codes(uint32_t* codes, int32_t capacity);
