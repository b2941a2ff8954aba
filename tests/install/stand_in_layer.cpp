// A stand-in codec layer with one compressor, "XTST", whose file operations
// all refuse. STAND_IN_INTERFACE picks what it was built for: 0 the
// converter's interface version, 1 another version, 2 a layer from before
// the version entry, which exports only the table.
//
// With STAND_IN_STREAMS, XTST takes any picture and the file operations
// work, but the compressing stream cannot be made: the file is created as an
// empty whole RIFF, and its plain streams take their formats and any
// samples.
//
// With STAND_IN_FILE_ON_RELEASE, XTST takes any picture and every stream,
// the compressing one too, takes its format and any samples; the file is
// created empty and written when it is released, as a library settles its
// sizes and writes its index last: it then gets the bytes of the file named
// as it is with ".release" after the name, which the test leaves there.
#include "avi/codec_layer/layer.h"

#include <cstdio>
#include <cstring>

#ifndef STAND_IN_STREAMS
#define STAND_IN_STREAMS 0
#endif
#ifndef STAND_IN_FILE_ON_RELEASE
#define STAND_IN_FILE_ON_RELEASE 0
#endif

#define EXPORTED extern "C" __attribute__((visibility("default")))

namespace {

template <typename... Arguments>
void unused(const Arguments&...) {}

// Each operation answering as the converter does without a layer: no
// library use, and every file operation refused (absent_file_open and so
// on).
#define VFW_OPERATION(result, name, field, parameters, arguments, absent) \
    [[maybe_unused]] result absent_##field parameters {                   \
        unused arguments;                                                 \
        return absent;                                                    \
    }
#include "avi/codec_layer/vfw_operations.def"
#undef VFW_OPERATION

BOOL one_compressor(DWORD, DWORD index, ICINFO* info) {
    if (index == 0xFFFFFFFFu) {
        info->fccHandler = 1;
        return TRUE;
    }
    if (index != 0) return FALSE;
    info->fccHandler = mmioFOURCC('X', 'T', 'S', 'T');
    return TRUE;
}

#if STAND_IN_STREAMS || STAND_IN_FILE_ON_RELEASE
// Handles that the converter only hands back.
char file_handle, stream_handle, compressor_handle;
#endif

#if STAND_IN_STREAMS
HRESULT open_file(PAVIFILE* file, LPCSTR name, UINT, LPCLSID) {
    FILE* f = fopen(name, "wb");
    if (!f) return AVIERR_FILEOPEN;
    static const char empty_riff[12] = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '};
    const bool written = fwrite(empty_riff, 1, sizeof empty_riff, f) == sizeof empty_riff;
    if (fclose(f) != 0 || !written) return AVIERR_FILEWRITE;
    *file = reinterpret_cast<PAVIFILE>(&file_handle);
    return AVIERR_OK;
}
#endif

#if STAND_IN_FILE_ON_RELEASE
char file_name[4096];

HRESULT open_file(PAVIFILE* file, LPCSTR name, UINT, LPCLSID) {
    if (strlen(name) >= sizeof file_name) return AVIERR_FILEOPEN;
    FILE* f = fopen(name, "wb");
    if (!f || fclose(f) != 0) return AVIERR_FILEOPEN;
    strcpy(file_name, name);
    *file = reinterpret_cast<PAVIFILE>(&file_handle);
    return AVIERR_OK;
}
HRESULT make_compressed(PAVISTREAM* compressed, PAVISTREAM, AVICOMPRESSOPTIONS*, CLSID*) {
    *compressed = reinterpret_cast<PAVISTREAM>(&stream_handle);
    return AVIERR_OK;
}
// Copies NAME.release into NAME.
ULONG write_file_on_release(PAVIFILE) {
    char release_name[sizeof file_name + sizeof ".release"];
    snprintf(release_name, sizeof release_name, "%s.release", file_name);
    FILE* from = fopen(release_name, "rb");
    FILE* to = fopen(file_name, "wb");
    char block[4096];
    size_t n;
    while (from && to && (n = fread(block, 1, sizeof block, from)) > 0) fwrite(block, 1, n, to);
    if (from) fclose(from);
    if (to) fclose(to);
    return 0;
}
#endif

#if STAND_IN_STREAMS || STAND_IN_FILE_ON_RELEASE
HRESULT create_stream(PAVIFILE, PAVISTREAM* stream, AVISTREAMINFOA*) {
    *stream = reinterpret_cast<PAVISTREAM>(&stream_handle);
    return AVIERR_OK;
}
HRESULT take_format(PAVISTREAM, LONG, LPVOID, LONG) { return AVIERR_OK; }
HRESULT take_samples(PAVISTREAM, LONG, LONG, LPVOID, LONG, DWORD, LONG*, LONG*) { return AVIERR_OK; }
HIC open_compressor(DWORD, DWORD code, UINT) {
    return code == mmioFOURCC('X', 'T', 'S', 'T') ? reinterpret_cast<HIC>(&compressor_handle) : nullptr;
}
LRESULT take_any_picture(HIC, UINT, DWORD_PTR, DWORD_PTR) { return ICERR_OK; }
LRESULT close_compressor(HIC) { return ICERR_OK; }
#endif

// Filled by name, so that operations the table gains later stay null here:
// the stand-in only answers the list of codes.
const VfwLayer* layer_table() {
    static VfwLayer layer = {};
    layer.file_init = absent_file_init;
    layer.file_exit = absent_file_exit;
    layer.file_open = absent_file_open;
    layer.file_create_stream = absent_file_create_stream;
    layer.make_compressed_stream = absent_make_compressed_stream;
    layer.stream_set_format = absent_stream_set_format;
    layer.stream_write = absent_stream_write;
    layer.stream_length = absent_stream_length;
    layer.stream_release = absent_stream_release;
    layer.file_release = absent_file_release;
    layer.compressor_info = one_compressor;
#if STAND_IN_STREAMS || STAND_IN_FILE_ON_RELEASE
    layer.file_open = open_file;
    layer.file_create_stream = create_stream;
    layer.stream_set_format = take_format;
    layer.stream_write = take_samples;
    layer.compressor_open = open_compressor;
    layer.compressor_message = take_any_picture;
    layer.compressor_close = close_compressor;
#endif
#if STAND_IN_FILE_ON_RELEASE
    layer.make_compressed_stream = make_compressed;
    layer.file_release = write_file_on_release;
#endif
    return &layer;
}

}  // namespace

#if STAND_IN_INTERFACE == 0
EXPORTED unsigned movra_vfw_layer_interface(void) { return VFW_LAYER_INTERFACE_VERSION; }
#elif STAND_IN_INTERFACE == 1
EXPORTED unsigned movra_vfw_layer_interface(void) { return VFW_LAYER_INTERFACE_VERSION + 1; }
#endif

EXPORTED const VfwLayer* movra_vfw_layer(void) { return layer_table(); }
