// The two symbols the layer's shared library exports: the interface version
// it was built for, and its operations.
#include "layer.h"
#include "operations.h"

using namespace codec_layer;

static const VfwLayer LAYER = {
    file_init,      file_exit,       file_open,       file_create_stream, make_compressed_stream,
    stream_set_format, stream_write, stream_length,   stream_release,     file_release,
    compressor_info, compressor_open, compressor_message, compressor_close,
};

extern "C" __attribute__((visibility("default"))) unsigned movra_vfw_layer_interface(void) {
    return VFW_LAYER_INTERFACE_VERSION;
}

extern "C" __attribute__((visibility("default"))) const VfwLayer* movra_vfw_layer(void) { return &LAYER; }
