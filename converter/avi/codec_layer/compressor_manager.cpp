// The video-compressor manager: the compressors of the codec table that the
// installed libavcodec can run.
#include <new>

#include "codec_table.h"
#include "operations.h"
#include "video_compressor.h"

struct ICOMPRESSOR {
    const codec_layer::CodecEntry* codec;
};

namespace codec_layer {

BOOL compressor_info(DWORD fccType, DWORD fccHandler, ICINFO* lpicinfo) {
    if (fccType != 0 && fccType != ICTYPE_VIDEO) return FALSE;
    if (fccHandler == 0xFFFFFFFFu) {
        lpicinfo->fccHandler = static_cast<DWORD>(available_codec_count());
        return TRUE;
    }
    const CodecEntry* codec = available_codec(static_cast<int>(fccHandler));
    if (!codec) return FALSE;
    lpicinfo->fccType = ICTYPE_VIDEO;
    lpicinfo->fccHandler = codec->fourcc;
    return TRUE;
}

HIC compressor_open(DWORD fccType, DWORD fccHandler, UINT wMode) {
    if ((fccType != 0 && fccType != ICTYPE_VIDEO) || wMode != ICMODE_COMPRESS) return nullptr;
    const CodecEntry* codec = find_available_codec(fccHandler);
    // A manager that has no memory for the handle opens nothing.
    return codec ? new (std::nothrow) ICOMPRESSOR{codec} : nullptr;
}

// The encoder is opened for the input as a compressing stream would open
// it, so that whatever it refuses there is refused here, with its message.
static LRESULT query_input(const CodecEntry* codec, const BITMAPINFOHEADER* input) {
    if (!input || input->biWidth <= 0 || input->biHeight == 0) return ICERR_BADFORMAT;
    const int height = input->biHeight < 0 ? -input->biHeight : input->biHeight;
    VideoCompressor compressor{};
    if (!open_video_compressor(&compressor, codec, input->biWidth, height, AVRational{1, 25}, 0))
        return ICERR_BADFORMAT;
    const bool taken = set_compressor_input(&compressor, *input);
    close_video_compressor(&compressor);
    return taken ? ICERR_OK : ICERR_BADFORMAT;
}

LRESULT compressor_message(HIC hic, UINT msg, DWORD_PTR dw1, DWORD_PTR dw2) {
    (void)dw2;  // any output format the compressor chooses
    if (!hic) return ICERR_BADFORMAT;
    if (msg != ICM_COMPRESS_QUERY) return ICERR_UNSUPPORTED;
    return query_input(hic->codec, reinterpret_cast<const BITMAPINFOHEADER*>(dw1));
}

LRESULT compressor_close(HIC hic) {
    delete hic;
    return ICERR_OK;
}

}  // namespace codec_layer
