// The AVI file library and video-compressor manager on Windows: the
// system's own declarations, windows.h first, on which vfw.h builds.
#pragma once

#include <windows.h>

#include <vfw.h>

#include <cstdint>

// The largest file the library writes, 0 for none. Its offsets are 32-bit:
// Wine's writes a RIFF size and an idx1 index that wrap past 2 GiB, over
// the frames; that of Windows itself is taken to be no larger.
constexpr int64_t AVI_LIBRARY_FILE_LIMIT = int64_t{2} << 30;

// Whether a finished file may end in zero bytes after its last RIFF: Wine's
// library leaves a few there.
constexpr bool AVI_LIBRARY_LEAVES_ZEROS = true;

// The compressor manager lists the compressors installed, not the library's
// own code of uncompressed frames (comptypeDIB), which it always writes.
constexpr bool MANAGER_LISTS_UNCOMPRESSED = false;
