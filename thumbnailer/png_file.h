// A thumbnail's PNG, encoded by libpng and put in place whole: the file at
// the name asked for is the finished PNG or is not touched.
#pragma once

#include <cstdint>

enum PngOutcome {
    PNG_WRITTEN,
    PNG_NOT_ENCODED,  // libpng failed, or no memory for the encoded file
    PNG_NOT_WRITTEN,  // the file could not be created, written or put in place
};

// Encodes top-down RGB rows of `width` x `height` as an 8-bit RGB PNG into
// memory, writes them to a new file beside `path` and renames it to
// `path`. On failure the new file is removed; an interruption while it
// exists removes it too (install_png_interrupt_cleanup).
PngOutcome write_png_file(const char* path, const uint8_t* rgb, int32_t width, int32_t height);

// Interrupting signals (SIGINT, SIGTERM, SIGHUP) remove the file being
// written before they end the program as they would have; a file grown
// beyond the process's size limit fails its write instead of ending the
// program (SIGXFSZ ignored), so that the file is removed then too.
void install_png_interrupt_cleanup();
