// The AVI file library and video-compressor manager on Windows: the
// system's own declarations, windows.h first, on which vfw.h builds.
#pragma once

#include <windows.h>

#include <vfw.h>

// The compressor manager lists the compressors installed, not the library's
// own code of uncompressed frames (comptypeDIB), which it always writes.
constexpr bool MANAGER_LISTS_UNCOMPRESSED = false;
