// The two symbols the layer's shared library exports: the interface version
// it was built for, and its operations.
#include "layer.h"

static const VfwLayer LAYER = {
    AVIFileInit,       AVIFileExit,        AVIFileOpenA,   AVIFileCreateStreamA,
    AVIMakeCompressedStream, AVIStreamSetFormat, AVIStreamWrite, AVIStreamLength,
    AVIStreamRelease,  AVIFileRelease,     ICInfo,         ICOpen,
    ICSendMessage,     ICClose,
};

extern "C" __attribute__((visibility("default"))) unsigned movra_vfw_layer_interface(void) {
    return VFW_LAYER_INTERFACE_VERSION;
}

extern "C" __attribute__((visibility("default"))) const VfwLayer* movra_vfw_layer(void) { return &LAYER; }
