// The one symbol the layer's shared library exports: its operations.
#include "layer.h"

static const VfwLayer LAYER = {
    AVIFileInit,       AVIFileExit,        AVIFileOpenA,   AVIFileCreateStreamA,
    AVIMakeCompressedStream, AVIStreamSetFormat, AVIStreamWrite, AVIStreamLength,
    AVIStreamRelease,  AVIFileRelease,     ICInfo,         ICOpen,
    ICSendMessage,     ICClose,
};

extern "C" __attribute__((visibility("default"))) const VfwLayer* movra_vfw_layer(void) { return &LAYER; }
