#include "codec_table.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "vfw_linux.h"

namespace codec_layer {

// Quality 354 is qscale 3 (3 × FF_QP2LAMBDA): visually clean at a
// moderate size. Players of AVI expect no B-frames, hence bf=0.
#define FIXED_QSCALE_3 "flags=+qscale:global_quality=354"
// Motion JPEG at qscale 3.5, which the encoder codes as it does qscale 4
// (41.5 dB on the benchmark's pictures). No trellis quantisation: with it,
// the slices coded on several threads come out different from run to run.
#define MJPG_QUALITY "flags=+qscale:global_quality=413"

const CodecEntry CODEC_TABLE[] = {
    // The frames as given: 32-bit BGRX, bottom-up.
    {mmioFOURCC('D', 'I', 'B', ' '), BI_RGB, "rawvideo", AV_PIX_FMT_BGR0, false, true, true, false, false, 1, "", 0, ""},
    // JPEG's YUV takes the full range of values. Full chroma: halved, it
    // loses more of these pictures' sharp colours than the compression
    // does.
    {mmioFOURCC('M', 'J', 'P', 'G'), mmioFOURCC('M', 'J', 'P', 'G'), "mjpeg", AV_PIX_FMT_YUV444P, true,
     false, false, false, false, 1, MJPG_QUALITY, 0, ""},
    // Version 3 in 24 slices, compressed side by side and each checked by
    // its CRC: many slices keep every thread busy. Slices a pixel or two
    // across give pictures back changed; a picture narrower or lower than
    // 16 pixels is written as version 1, in one piece.
    {mmioFOURCC('F', 'F', 'V', '1'), mmioFOURCC('F', 'F', 'V', '1'), "ffv1", AV_PIX_FMT_BGR0, false, true,
     false, false, false, 1, "level=3:slicecrc=1:slices=24", 16, "level=1"},
    {mmioFOURCC('H', 'F', 'Y', 'U'), mmioFOURCC('H', 'F', 'Y', 'U'), "huffyuv", AV_PIX_FMT_RGB24, false,
     true, false, false, false, 1, "", 0, ""},
    {mmioFOURCC('F', 'F', 'V', 'H'), mmioFOURCC('F', 'F', 'V', 'H'), "ffvhuff", AV_PIX_FMT_RGB24, false,
     true, false, false, false, 1, "", 0, ""},
    {mmioFOURCC('M', 'P', 'N', 'G'), mmioFOURCC('M', 'P', 'N', 'G'), "png", AV_PIX_FMT_RGB24, false, true,
     false, false, false, 1, "", 0, ""},
    // Blocks are searched up to 8 pixels away, which follows a screen that
    // scrolls smoothly; farther searches cost time quadratically.
    {mmioFOURCC('Z', 'M', 'B', 'V'), mmioFOURCC('Z', 'M', 'B', 'V'), "zmbv", AV_PIX_FMT_BGR0, false, true,
     false, true, false, 1, "me_range=8", 0, ""},
    // Ut Video gives pictures of two or three pixels back changed.
    {mmioFOURCC('U', 'L', 'R', 'G'), mmioFOURCC('U', 'L', 'R', 'G'), "utvideo", AV_PIX_FMT_GBRP, false,
     true, false, false, false, 4, "", 0, ""},
    {mmioFOURCC('U', 'L', 'Y', '0'), mmioFOURCC('U', 'L', 'Y', '0'), "utvideo", AV_PIX_FMT_YUV420P, false,
     false, false, false, false, 4, "", 0, ""},
    {mmioFOURCC('U', 'L', 'Y', '2'), mmioFOURCC('U', 'L', 'Y', '2'), "utvideo", AV_PIX_FMT_YUV422P, false,
     false, false, false, false, 4, "", 0, ""},
    {mmioFOURCC('U', 'L', 'Y', '4'), mmioFOURCC('U', 'L', 'Y', '4'), "utvideo", AV_PIX_FMT_YUV444P, false,
     false, false, false, false, 4, "", 0, ""},
    {mmioFOURCC('M', 'A', 'G', 'Y'), mmioFOURCC('M', 'A', 'G', 'Y'), "magicyuv", AV_PIX_FMT_GBRP, false,
     true, false, false, false, 1, "", 0, ""},
    {mmioFOURCC('F', 'M', 'P', '4'), mmioFOURCC('F', 'M', 'P', '4'), "mpeg4", AV_PIX_FMT_YUV420P, false,
     false, false, false, false, 1, FIXED_QSCALE_3 ":bf=0", 0, ""},
    // Xvid refuses an odd side without a word of why.
    {mmioFOURCC('X', 'V', 'I', 'D'), mmioFOURCC('X', 'V', 'I', 'D'), "libxvid", AV_PIX_FMT_YUV420P, false,
     false, false, false, true, 1, FIXED_QSCALE_3 ":bf=0", 0, ""},
    // Constant quality rather than a bit rate.
    {mmioFOURCC('H', '2', '6', '4'), mmioFOURCC('H', '2', '6', '4'), "libx264", AV_PIX_FMT_YUV420P, false,
     false, false, false, false, 1, "crf=20:bf=0", 0, ""},
};
const int CODEC_TABLE_SIZE = static_cast<int>(sizeof CODEC_TABLE / sizeof CODEC_TABLE[0]);

const char* codec_options(const CodecEntry& entry, int width, int height) {
    return width < entry.small_below || height < entry.small_below ? entry.small_options : entry.options;
}

bool codec_available(const CodecEntry& entry) {
    return avcodec_find_encoder_by_name(entry.encoder) != nullptr;
}

int available_codec_count() {
    int count = 0;
    for (int i = 0; i < CODEC_TABLE_SIZE; i++)
        if (codec_available(CODEC_TABLE[i])) count++;
    return count;
}

const CodecEntry* available_codec(int index) {
    for (int i = 0; i < CODEC_TABLE_SIZE; i++) {
        if (!codec_available(CODEC_TABLE[i])) continue;
        if (index-- == 0) return &CODEC_TABLE[i];
    }
    return nullptr;
}

static uint32_t upper_case_code(uint32_t code) {
    uint32_t upper = 0;
    for (int i = 0; i < 4; i++) {
        uint32_t c = (code >> (8 * i)) & 0xFF;
        if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
        upper |= c << (8 * i);
    }
    return upper;
}

const CodecEntry* find_available_codec(uint32_t fourcc) {
    const uint32_t wanted = upper_case_code(fourcc);
    for (int i = 0; i < CODEC_TABLE_SIZE; i++)
        if (upper_case_code(CODEC_TABLE[i].fourcc) == wanted && codec_available(CODEC_TABLE[i]))
            return &CODEC_TABLE[i];
    return nullptr;
}

}  // namespace codec_layer
