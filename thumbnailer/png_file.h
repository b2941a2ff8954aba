// A thumbnail's PNG, encoded by libpng into memory and only then written to
// the file at the name asked for: that file is the finished PNG; where the
// PNG is not had, a file made for it is removed, and one found there is left
// as it was where the encoding failed, or emptied where the write failed.
#pragma once

#include <cstdint>

enum PngOutcome {
    PNG_WRITTEN,
    PNG_NOT_ENCODED,  // libpng failed, or no memory for the encoded file
    PNG_NOT_WRITTEN,  // the file could not be created, written or put in place
    PNG_IS_THE_INPUT,      // the file there is the recording itself: left as it is
    PNG_OVER_A_RECORDING,  // the file there is another recording: left as it is
};

// Encodes top-down RGB rows of `width` x `height` as an 8-bit RGB PNG,
// then writes it to `path`. A thumbnail service may have made that file
// for the thumbnail and read it through its own descriptor, so it is
// written in place, not replaced. Where the writing fails, a file made
// here is removed and one found is left empty; an interruption while it
// is written does the same (install_png_interrupt_cleanup).
// A file there that is the recording `input` (by device and inode) or that
// begins with a recording's magic is refused and left as it is.
PngOutcome write_png_file(const char* path, const uint8_t* rgb, int32_t width, int32_t height, const char* input);

// The signals that end a program without a fault of its own (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGXCPU, SIGALRM, SIGUSR1 and the rest, as the
// converter takes them), unless ignored when the program started, undo the
// file being written before they end the program as they would have; a file grown
// beyond the process's size limit fails its write instead of ending the
// program (SIGXFSZ ignored), so that the file is removed then too.
void install_png_interrupt_cleanup();
