// The layer over FFmpeg's libraries lives in a shared library of its own,
// loaded the first time codec mode or the codec list needs it: linking
// FFmpeg's libraries into the converter would cost every run, the
// uncompressed ones included, tens of megabytes of memory.
#pragma once

#include "vfw_linux.h"

// The layer's operations, as the shared library hands them out.
struct VfwLayer {
    void (*file_init)(void);
    void (*file_exit)(void);
    HRESULT (*file_open)(PAVIFILE*, LPCSTR, UINT, LPCLSID);
    HRESULT (*file_create_stream)(PAVIFILE, PAVISTREAM*, AVISTREAMINFOA*);
    HRESULT (*make_compressed_stream)(PAVISTREAM*, PAVISTREAM, AVICOMPRESSOPTIONS*, CLSID*);
    HRESULT (*stream_set_format)(PAVISTREAM, LONG, LPVOID, LONG);
    HRESULT (*stream_write)(PAVISTREAM, LONG, LONG, LPVOID, LONG, DWORD, LONG*, LONG*);
    LONG (*stream_length)(PAVISTREAM);
    ULONG (*stream_release)(PAVISTREAM);
    ULONG (*file_release)(PAVIFILE);
    BOOL (*compressor_info)(DWORD, DWORD, ICINFO*);
    HIC (*compressor_open)(DWORD, DWORD, UINT);
    LRESULT (*compressor_message)(HIC, UINT, DWORD_PTR, DWORD_PTR);
    LRESULT (*compressor_close)(HIC);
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
