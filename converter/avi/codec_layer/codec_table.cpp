#include "codec_table.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "vfw_linux.h"

namespace codec_layer {

// An entry of the table, its fields named where they are set: the code, its
// encoder and pixel format, then what differs from the usual entry (a file
// tagged with the code, lossy, top-down rows, no options, any size).
struct TableEntry {
    CodecEntry e;
    constexpr TableEntry file_tag(uint32_t tag) const { TableEntry t = *this; t.e.file_tag = tag; return t; }
    constexpr TableEntry full_range() const { TableEntry t = *this; t.e.full_range = true; return t; }
    constexpr TableEntry lossless() const { TableEntry t = *this; t.e.lossless = true; return t; }
    constexpr TableEntry bottom_up() const { TableEntry t = *this; t.e.bottom_up = true; return t; }
    constexpr TableEntry key_frames_from_keyint_min() const {
        TableEntry t = *this;
        t.e.key_frames_from_keyint_min = true;
        return t;
    }
    constexpr TableEntry even_sides() const { TableEntry t = *this; t.e.even_sides = true; return t; }
    constexpr TableEntry min_pixels(int32_t pixels) const { TableEntry t = *this; t.e.min_pixels = pixels; return t; }
    constexpr TableEntry options(const char* options) const { TableEntry t = *this; t.e.options = options; return t; }
    constexpr TableEntry small_options(int32_t below, const char* options) const {
        TableEntry t = *this;
        t.e.small_below = below;
        t.e.small_options = options;
        return t;
    }
    constexpr TableEntry threads(int32_t count) const { TableEntry t = *this; t.e.threads = count; return t; }
    constexpr operator CodecEntry() const { return e; }
};

constexpr TableEntry entry(const char (&code)[5], const char* encoder, AVPixelFormat pixel_format) {
    const uint32_t fourcc = mmioFOURCC(code[0], code[1], code[2], code[3]);
    return TableEntry{{fourcc, fourcc, encoder, pixel_format, false, false, false, false, false, 1, "", 0, "", 0}};
}

// Quality 354 is qscale 3 (3 × FF_QP2LAMBDA): visually clean at a
// moderate size.
#define FIXED_QSCALE_3 "flags=+qscale:global_quality=354"
// Motion JPEG at qscale 3.5, which the encoder codes as it does qscale 4
// (28.3 dB on the benchmark's pictures in 4:2:0, whose halved chroma
// bounds it; 41.5 dB in 4:4:4, in twice the bytes). No trellis
// quantisation: with it, the slices coded on several threads come out
// different from run to run.
#define MJPG_QUALITY "flags=+qscale:global_quality=413"

// Players of AVI expect no B-frames: the codes that could have them say
// bf=0.
const CodecEntry CODEC_TABLE[] = {
    // The frames as given: 32-bit BGRX, bottom-up.
    entry("DIB ", "rawvideo", AV_PIX_FMT_BGR0).file_tag(BI_RGB).lossless().bottom_up(),
    // JPEG's YUV takes the full range of values. The chroma is halved both
    // ways, the one form every player shows as ffmpeg does: GStreamer's
    // JPEG decoder gives out 4:2:0 whatever the file holds, losing any
    // finer chroma, and shows the 4:4:4 this encoder writes (every
    // component sampled 2x2) with its colours displaced.
    entry("MJPG", "mjpeg", AV_PIX_FMT_YUV420P).full_range().options(MJPG_QUALITY),
    // Version 3 in 24 slices, compressed side by side and each checked by
    // its CRC: many slices keep every thread busy. Slices a pixel or two
    // across give pictures back changed; a picture narrower or lower than
    // 16 pixels is written as version 1, in one piece.
    entry("FFV1", "ffv1", AV_PIX_FMT_BGR0)
        .lossless()
        .options("level=3:slicecrc=1:slices=24")
        .small_options(16, "level=1"),
    entry("HFYU", "huffyuv", AV_PIX_FMT_RGB24).lossless(),
    entry("FFVH", "ffvhuff", AV_PIX_FMT_RGB24).lossless(),
    entry("MPNG", "png", AV_PIX_FMT_RGB24).lossless(),
    // Blocks are searched up to 8 pixels away, which follows a screen that
    // scrolls smoothly; farther searches cost time quadratically.
    entry("ZMBV", "zmbv", AV_PIX_FMT_BGR0).lossless().key_frames_from_keyint_min().options("me_range=8"),
    // Ut Video gives pictures of two or three pixels back changed.
    entry("ULRG", "utvideo", AV_PIX_FMT_GBRP).lossless().min_pixels(4),
    entry("ULY0", "utvideo", AV_PIX_FMT_YUV420P).min_pixels(4),
    entry("ULY2", "utvideo", AV_PIX_FMT_YUV422P).min_pixels(4),
    entry("ULY4", "utvideo", AV_PIX_FMT_YUV444P).min_pixels(4),
    entry("MAGY", "magicyuv", AV_PIX_FMT_GBRP).lossless(),
    // MPEG-4 part 2 cuts each picture in as many slices as it has threads;
    // in one it is smallest, and it encodes faster than the pictures are
    // converted for it.
    entry("FMP4", "mpeg4", AV_PIX_FMT_YUV420P).options(FIXED_QSCALE_3 ":bf=0").threads(1),
    // Xvid refuses an odd side without a word of why.
    entry("XVID", "libxvid", AV_PIX_FMT_YUV420P).even_sides().options(FIXED_QSCALE_3 ":bf=0"),
    // Constant quality rather than a bit rate. x264 codes each frame from
    // what its threads have finished of the frames before: eight, whatever
    // the machine, which keep a machine of 8 processors busy.
    entry("H264", "libx264", AV_PIX_FMT_YUV420P).options("crf=20:bf=0").threads(8),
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
