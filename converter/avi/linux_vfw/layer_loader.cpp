// The converter's side of the layer: each operation loads the shared library
// on first use and passes the call on. Without the library no compressor is
// installed: the list is empty and no AVI file can be created.
#include <dlfcn.h>

#include "layer.h"

// Gives the library's function table, or null when the library or its entry point cannot be had.
// The functions below test the result and then call again to use it, which works because the
// answer stays the same once the first call has settled it.
static const VfwLayer* layer() {
    static bool tried = false;
    static const VfwLayer* loaded = nullptr;
    if (!tried) {
        // Set before the attempt, so a failed load is not repeated: later calls return null at
        // once.
        tried = true;
        // Found beside the converter, or where it was built.
        if (void* library = dlopen(VFW_LAYER_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {
            // The library handle is not kept and never closed, since the table and the functions
            // it points to must stay mapped.
            auto entry = reinterpret_cast<const VfwLayer* (*)(void)>(dlsym(library, VFW_LAYER_ENTRY));
            if (entry) loaded = entry();
        }
    }
    return loaded;
}

// A missing layer cannot be reported here; it shows at ICOpen or, for uncompressed frames, which
// skip ICOpen, at AVIFileOpenA.
void AVIFileInit(void) {
    if (layer()) layer()->file_init();
}

void AVIFileExit(void) {
    if (layer()) layer()->file_exit();
}

// Without the layer *ppfile is left unwritten, so the caller must go by the result.
HRESULT AVIFileOpenA(PAVIFILE* ppfile, LPCSTR szFile, UINT uMode, LPCLSID lpHandler) {
    return layer() ? layer()->file_open(ppfile, szFile, uMode, lpHandler) : AVIERR_FILEOPEN;
}

HRESULT AVIFileCreateStreamA(PAVIFILE pfile, PAVISTREAM* ppavi, AVISTREAMINFOA* psi) {
    return layer() ? layer()->file_create_stream(pfile, ppavi, psi) : AVIERR_UNSUPPORTED;
}

HRESULT AVIMakeCompressedStream(PAVISTREAM* ppsCompressed, PAVISTREAM ppsSource,
                                AVICOMPRESSOPTIONS* lpOptions, CLSID* pclsidHandler) {
    return layer() ? layer()->make_compressed_stream(ppsCompressed, ppsSource, lpOptions, pclsidHandler)
                   : AVIERR_NOCOMPRESSOR;
}

HRESULT AVIStreamSetFormat(PAVISTREAM pavi, LONG lPos, LPVOID lpFormat, LONG cbFormat) {
    return layer() ? layer()->stream_set_format(pavi, lPos, lpFormat, cbFormat) : AVIERR_UNSUPPORTED;
}

HRESULT AVIStreamWrite(PAVISTREAM pavi, LONG lStart, LONG lSamples, LPVOID lpBuffer, LONG cbBuffer,
                       DWORD dwFlags, LONG* plSampWritten, LONG* plBytesWritten) {
    return layer() ? layer()->stream_write(pavi, lStart, lSamples, lpBuffer, cbBuffer, dwFlags,
                                           plSampWritten, plBytesWritten)
                   : AVIERR_UNSUPPORTED;
}

LONG AVIStreamLength(PAVISTREAM pavi) { return layer() ? layer()->stream_length(pavi) : 0; }

// Without the layer no stream was ever created, so no reference remains: 0.
ULONG AVIStreamRelease(PAVISTREAM pavi) { return layer() ? layer()->stream_release(pavi) : 0; }

ULONG AVIFileRelease(PAVIFILE pfile) { return layer() ? layer()->file_release(pfile) : 0; }

// With FALSE for the count and then for index 0, installed_codes lists 0 codes.
BOOL ICInfo(DWORD fccType, DWORD fccHandler, ICINFO* lpicinfo) {
    return layer() ? layer()->compressor_info(fccType, fccHandler, lpicinfo) : FALSE;
}

HIC ICOpen(DWORD fccType, DWORD fccHandler, UINT wMode) {
    return layer() ? layer()->compressor_open(fccType, fccHandler, wMode) : nullptr;
}

LRESULT ICSendMessage(HIC hic, UINT msg, DWORD_PTR dw1, DWORD_PTR dw2) {
    return layer() ? layer()->compressor_message(hic, msg, dw1, dw2) : ICERR_UNSUPPORTED;
}

LRESULT ICClose(HIC hic) { return layer() ? layer()->compressor_close(hic) : ICERR_OK; }
