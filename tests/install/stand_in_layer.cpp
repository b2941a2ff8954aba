// A stand-in codec layer with one compressor, "XTST", whose file operations
// all refuse. STAND_IN_INTERFACE picks what it was built for: 0 the
// converter's interface version, 1 another version, 2 a layer from before
// the version entry, which exports only the table.
#include "avi/codec_layer/layer.h"

#define EXPORTED extern "C" __attribute__((visibility("default")))

namespace {

void no_library_use(void) {}

HRESULT refuse_open(PAVIFILE*, LPCSTR, UINT, LPCLSID) { return AVIERR_FILEOPEN; }
HRESULT refuse_stream(PAVIFILE, PAVISTREAM*, AVISTREAMINFOA*) { return AVIERR_UNSUPPORTED; }
HRESULT refuse_compressed(PAVISTREAM*, PAVISTREAM, AVICOMPRESSOPTIONS*, CLSID*) { return AVIERR_NOCOMPRESSOR; }
HRESULT refuse_format(PAVISTREAM, LONG, LPVOID, LONG) { return AVIERR_UNSUPPORTED; }
HRESULT refuse_write(PAVISTREAM, LONG, LONG, LPVOID, LONG, DWORD, LONG*, LONG*) { return AVIERR_UNSUPPORTED; }
LONG no_length(PAVISTREAM) { return 0; }
ULONG no_stream_release(PAVISTREAM) { return 0; }
ULONG no_file_release(PAVIFILE) { return 0; }

BOOL one_compressor(DWORD, DWORD index, ICINFO* info) {
    if (index == 0xFFFFFFFFu) {
        info->fccHandler = 1;
        return TRUE;
    }
    if (index != 0) return FALSE;
    info->fccHandler = mmioFOURCC('X', 'T', 'S', 'T');
    return TRUE;
}

// Filled by name, so that operations the table gains later stay null here:
// the stand-in only answers the list of codes.
const VfwLayer* layer_table() {
    static VfwLayer layer = {};
    layer.file_init = no_library_use;
    layer.file_exit = no_library_use;
    layer.file_open = refuse_open;
    layer.file_create_stream = refuse_stream;
    layer.make_compressed_stream = refuse_compressed;
    layer.stream_set_format = refuse_format;
    layer.stream_write = refuse_write;
    layer.stream_length = no_length;
    layer.stream_release = no_stream_release;
    layer.file_release = no_file_release;
    layer.compressor_info = one_compressor;
    return &layer;
}

}  // namespace

#if STAND_IN_INTERFACE == 0
EXPORTED unsigned movra_vfw_layer_interface(void) { return VFW_LAYER_INTERFACE_VERSION; }
#elif STAND_IN_INTERFACE == 1
EXPORTED unsigned movra_vfw_layer_interface(void) { return VFW_LAYER_INTERFACE_VERSION + 1; }
#endif

EXPORTED const VfwLayer* movra_vfw_layer(void) { return layer_table(); }
