// The file an AVI file of the layer is written into: a descriptor that the
// muxer writes at its own positions, with room on the disk claimed ahead of
// what is written, so that a file system that fills up, or a file-size limit,
// refuses room before it refuses bytes and the file can still be finished.
//
// An existing file is opened without being emptied: it stays as it was
// until the file is begun, which the first write does.
#pragma once

#include <cstdint>

extern "C" {
#include <libavformat/avio.h>
}

namespace codec_layer {

struct TargetFile {
    int fd;
    int64_t position;  // where the muxer's next byte goes
    int64_t furthest;  // the end of what was written
    int64_t claimed;   // room the file system has given, from the start
    bool begun;
};

// Opens `name` for writing, creating it when it is new; false, with nothing
// opened, when it cannot be.
bool open_target_file(TargetFile* file, const char* name);

// Empties the file, for the muxer to write it from its start, and gives
// back the room claimed in it before; once only, at the latest as the first
// bytes are written. Room claimed before tells whether the file as it was
// has room for what is to be written, without touching its bytes.
bool begin_target_file(TargetFile* file);

// A seekable byte stream into the file for the muxer, with a buffer of its
// own; null when it cannot be had. free_target_file_stream frees both.
AVIOContext* target_file_stream(TargetFile* file);
void free_target_file_stream(AVIOContext** stream);

// Makes sure the file has room for its first `bytes`, claiming more ahead
// where it has not; false when the file system or a file-size limit gives
// none.
bool claim_room(TargetFile* file, int64_t bytes);

// Cuts the file after the last byte written, giving back the room claimed
// beyond it, and closes it; false when that fails. A file never begun is
// left as it was.
bool close_target_file(TargetFile* file);

}  // namespace codec_layer
