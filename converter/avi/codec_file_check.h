// A finished AVI read back as a reader reads it: every RIFF and its movi
// list walked chunk by chunk, the video chunks that are there counted, and
// the index entries followed to them (the first RIFF's idx1, and the
// OpenDML super index and its standard indexes where there are any).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// What a reader finds of the frames handed over.
enum CodecFileState {
    CODEC_FILE_WHOLE,   // every one of them, in a whole file
    CODEC_FILE_SHORT,   // a whole file of fewer
    CODEC_FILE_BROKEN,  // a file that is not whole
};

// Reads the AVI in `file`: whole when each RIFF lies within the file, each
// chunk within its list, and its header, its movi lists and its indexes
// agree on how many frames it holds, each frame a chunk of its own with
// bytes in it. With `frames` of 0 or more, a whole file of fewer frames is
// short; with -1, as many as it holds are taken. What is wrong is put in
// `why` (cut to `why_size`): for a short file "holds N of the M frames
// written", else a sentence without its end that begins with "it" or "the".
// With `zeros_may_follow`, zero bytes after the last RIFF are no part of the
// file (a library that leaves them there); without, any byte there is.
CodecFileState read_codec_file(FILE* file, int64_t frames, bool zeros_may_follow, char* why, size_t why_size);
