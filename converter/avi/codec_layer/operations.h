// The layer's operations: the AVI file library and video-compressor manager
// that the converter calls on Linux (vfw_linux.h gives their meaning), here
// under the layer's own names. The converter reaches them through the table
// the library exports (layer.h).
#pragma once

#include "vfw_linux.h"

namespace codec_layer {

void file_init(void);
void file_exit(void);
HRESULT file_open(PAVIFILE* ppfile, LPCSTR szFile, UINT uMode, LPCLSID lpHandler);
HRESULT file_create_stream(PAVIFILE pfile, PAVISTREAM* ppavi, AVISTREAMINFOA* psi);
HRESULT make_compressed_stream(PAVISTREAM* ppsCompressed, PAVISTREAM ppsSource, AVICOMPRESSOPTIONS* lpOptions,
                               CLSID* pclsidHandler);
HRESULT stream_set_format(PAVISTREAM pavi, LONG lPos, LPVOID lpFormat, LONG cbFormat);
HRESULT stream_write(PAVISTREAM pavi, LONG lStart, LONG lSamples, LPVOID lpBuffer, LONG cbBuffer,
                     DWORD dwFlags, LONG* plSampWritten, LONG* plBytesWritten);
LONG stream_length(PAVISTREAM pavi);
ULONG stream_release(PAVISTREAM pavi);
ULONG file_release(PAVIFILE pfile);
BOOL compressor_info(DWORD fccType, DWORD fccHandler, ICINFO* lpicinfo);
HIC compressor_open(DWORD fccType, DWORD fccHandler, UINT wMode);
LRESULT compressor_message(HIC hic, UINT msg, DWORD_PTR dw1, DWORD_PTR dw2);
LRESULT compressor_close(HIC hic);

}  // namespace codec_layer
