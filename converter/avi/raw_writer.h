// The uncompressed AVI: 24-bit DIB rows and PCM, written front to back
// (raw_layout.h gives where everything lies).
#pragma once

#include <cstdint>
#include <cstdio>

#include "output_records.h"

// Creates the target ("-" for standard output, which must be neither a
// terminal nor closed) and writes the header and the movi list head.
// Refuses a target that target_may_be_replaced refuses.
TargetOpening open_raw_target(RawOutput* output, const char* name, const TargetSettings& settings,
                              const RecordingHeader& header, FILE* source);

// Writes one frame's picture, in the AVI's own rows (RAW_PICTURE_FORM),
// and sound. False once the target has refused bytes.
bool write_raw_frame(RawOutput* output, const uint8_t* rows, const uint8_t* audio);

// Writes the header block, layout.header_bytes long, field by field; false
// when it came out at another length.
bool write_avi_header(TargetWriter* writer, const RecordingHeader& header, const RawLayout& layout);

// Ends the file and closes the target; standard output stays open. A file
// that can be revised is finished for the frames that it holds whole, as if
// the recording had held just those; into a pipe the indexes the layout
// gives follow the last frame written.
void close_raw_target(RawOutput* output);
