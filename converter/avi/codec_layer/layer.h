// The layer over FFmpeg's libraries lives in a shared library of its own,
// loaded the first time codec mode or the codec list needs it: linking
// FFmpeg's libraries into the converter would cost every run, the
// uncompressed ones included, tens of megabytes of memory.
#pragma once

#include "vfw_linux.h"

// The layer's operations, as the shared library hands them out: an entry
// for each of vfw_operations.def, in its order. The converter calls an
// entry without checking it: a layer that leaves one null, as the tests'
// stand-ins do for what they never answer, is never to be asked for it.
struct VfwLayer {
#define VFW_OPERATION(result, name, field, parameters, arguments, absent) result(*field) parameters;
#include "vfw_operations.def"
#undef VFW_OPERATION
};

#define VFW_LAYER_LIBRARY "libmovra_codecs.so"
#define VFW_LAYER_ENTRY "movra_vfw_layer"
#define VFW_LAYER_INTERFACE_ENTRY "movra_vfw_layer_interface"

// The interface version of VfwLayer: it grows whenever the table or the
// meaning of an operation changes, so that a converter never calls into a
// layer built for another table. A layer without the version entry predates
// it and is not used either.
#define VFW_LAYER_INTERFACE_VERSION 1u

extern "C" unsigned movra_vfw_layer_interface(void);
extern "C" const VfwLayer* movra_vfw_layer(void);
