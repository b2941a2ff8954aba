// The layer's operations: the AVI file library and video-compressor manager
// that the converter calls on Linux (vfw_operations.def gives their meaning),
// here under the layer's own names, the names of their entries in the table
// the library exports (layer.h), through which the converter reaches them.
#pragma once

#include "vfw_linux.h"

namespace codec_layer {

#define VFW_OPERATION(result, name, field, parameters, arguments, absent) result field parameters;
#include "vfw_operations.def"
#undef VFW_OPERATION

}  // namespace codec_layer
