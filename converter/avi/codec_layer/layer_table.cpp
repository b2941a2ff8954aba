// The two symbols the layer's shared library exports: the interface version
// it was built for, and its operations.
#include "layer.h"
#include "operations.h"

using namespace codec_layer;

static const VfwLayer LAYER = {
#define VFW_OPERATION(result, name, field, parameters, arguments, absent) field,
#include "vfw_operations.def"
#undef VFW_OPERATION
};

extern "C" __attribute__((visibility("default"))) unsigned movra_vfw_layer_interface(void) {
    return VFW_LAYER_INTERFACE_VERSION;
}

extern "C" __attribute__((visibility("default"))) const VfwLayer* movra_vfw_layer(void) { return &LAYER; }
