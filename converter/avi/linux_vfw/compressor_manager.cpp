// The video-compressor manager: the compressors of the codec table that the
// installed libavcodec can run.
#include "codec_table.h"
#include "vfw.h"

// Compressors are of type 'vidc'; type 0 asks for every type.
static const DWORD ICTYPE_VIDEO = mmioFOURCC('v', 'i', 'd', 'c');

BOOL ICInfo(DWORD fccType, DWORD fccHandler, ICINFO* lpicinfo) {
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
