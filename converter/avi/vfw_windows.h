// The AVI file library and video-compressor manager on Windows: the
// system's own declarations, windows.h first, on which vfw.h builds.
#pragma once

#include <windows.h>

#include <vfw.h>
