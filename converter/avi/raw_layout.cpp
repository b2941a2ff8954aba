#include "raw_layout.h"

#include <cstring>

namespace {

struct HeaderTemplate {
    uint8_t bytes[AVI_HEADER_SIZE];
};

constexpr void put_le16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
constexpr void put_le32(uint8_t* p, uint32_t v) {
    put_le16(p, v);
    put_le16(p + 2, v >> 16);
}
constexpr void put_fourcc(uint8_t* p, const char* id) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(id[i]);
}

// The fixed bytes of the header; the computed fields are stored later.
constexpr HeaderTemplate make_template(bool with_sound) {
    HeaderTemplate t{};
    uint8_t* b = t.bytes;
    put_fourcc(b + 0, "RIFF");
    put_fourcc(b + 8, "AVI ");
    put_fourcc(b + 12, "LIST");
    put_le32(b + 16, with_sound ? 292 : 192);
    put_fourcc(b + 20, "hdrl");

    put_fourcc(b + 24, "avih");  // AVIMAINHEADER
    put_le32(b + 28, 56);
    put_le32(b + 44, with_sound ? 0x110 : 0x10);  // AVIF_HASINDEX, AVIF_ISINTERLEAVED
    put_le32(b + 56, with_sound ? 2 : 1);         // dwStreams

    put_fourcc(b + 88, "LIST");
    put_le32(b + 92, 116);
    put_fourcc(b + 96, "strl");
    put_fourcc(b + 100, "strh");  // AVISTREAMHEADER, video
    put_le32(b + 104, 56);
    put_fourcc(b + 108, "vids");
    put_fourcc(b + 112, "DIB ");
    put_le32(b + 128, 1);  // dwScale
    put_fourcc(b + 164, "strf");  // BITMAPINFOHEADER
    put_le32(b + 168, 40);
    put_le32(b + 172, 40);
    put_le16(b + 184, 1);   // biPlanes
    put_le16(b + 186, 24);  // biBitCount

    if (!with_sound) {
        put_fourcc(b + 212, "JUNK");
        put_le32(b + 216, 292);
        return t;
    }
    put_fourcc(b + 212, "LIST");
    put_le32(b + 216, 92);
    put_fourcc(b + 220, "strl");
    put_fourcc(b + 224, "strh");  // AVISTREAMHEADER, audio
    put_le32(b + 228, 56);
    put_fourcc(b + 232, "auds");
    put_le32(b + 272, 0xFFFFFFFFu);  // dwQuality
    put_fourcc(b + 288, "strf");     // PCM WAVEFORMAT, no cbSize
    put_le32(b + 292, 16);
    put_le16(b + 296, 1);  // WAVE_FORMAT_PCM
    put_fourcc(b + 312, "JUNK");
    put_le32(b + 316, 192);
    return t;
}

}  // namespace

constexpr HeaderTemplate AVI_TEMPLATE_VIDEO = make_template(false);
constexpr HeaderTemplate AVI_TEMPLATE_VIDEO_AUDIO = make_template(true);

RawLayout compute_raw_layout(const RecordingHeader& header) {
    RawLayout l;
    const uint32_t width = static_cast<uint32_t>(header.width);
    l.frames = static_cast<uint32_t>(header.frame_count);
    l.with_sound = header.audio_samples != 0;
    l.audio_frame_bytes = static_cast<uint32_t>(AUDIO_BYTES_PER_FRAME[header.audio_format & 3]);
    l.audio_bytes = static_cast<uint32_t>(header.audio_samples) * l.audio_frame_bytes;
    l.audio_bytes_even = l.audio_bytes + (l.audio_bytes & 1);
    l.row_stride = (3 * width + 3) & ~3u;
    l.video_bytes = l.row_stride * static_cast<uint32_t>(header.height);
    l.frame_bytes = l.video_bytes + 8 + (l.with_sound ? l.audio_bytes_even + 8 : 0);
    l.index_entry_bytes = l.with_sound ? 32 : 16;
    return l;
}

void build_avi_header(uint8_t* out, const RecordingHeader& header, const RawLayout& l) {
    const uint32_t w = static_cast<uint32_t>(header.width);
    const uint32_t h = static_cast<uint32_t>(header.height);
    const uint32_t rate = static_cast<uint32_t>(header.frame_rate);
    const uint32_t samples = static_cast<uint32_t>(header.audio_samples);
    const uint32_t f = l.frames;

    memcpy(out, l.with_sound ? AVI_TEMPLATE_VIDEO_AUDIO.bytes : AVI_TEMPLATE_VIDEO.bytes,
           AVI_HEADER_SIZE);
    put_le32(out + 4, 524 + f * (l.frame_bytes + l.index_entry_bytes));
    put_le32(out + 32, (1000000 + rate / 2) / rate);  // dwMicroSecPerFrame
    put_le32(out + 36, l.with_sound ? (l.video_bytes + l.audio_bytes + 16) * rate
                                    : (l.video_bytes + 8) * rate);  // dwMaxBytesPerSec
    put_le32(out + 48, f);   // dwTotalFrames
    put_le32(out + 64, w);
    put_le32(out + 68, h);
    put_le32(out + 132, rate);           // video dwRate
    put_le32(out + 140, f);              // video dwLength
    put_le32(out + 144, l.video_bytes);  // dwSuggestedBufferSize
    put_le16(out + 160, w);              // rcFrame.right
    put_le16(out + 162, h);              // rcFrame.bottom
    put_le32(out + 176, w);              // biWidth
    put_le32(out + 180, h);              // biHeight, positive: bottom-up rows
    put_le32(out + 192, l.video_bytes);  // biSizeImage
    if (!l.with_sound) return;

    const uint32_t bps = l.audio_frame_bytes;
    put_le32(out + 252, bps);                   // dwScale
    put_le32(out + 256, bps * samples * rate);  // dwRate
    put_le32(out + 264, f * samples);           // dwLength in sample frames
    put_le32(out + 268, l.audio_bytes);         // dwSuggestedBufferSize
    put_le32(out + 276, bps);                   // dwSampleSize
    put_le16(out + 298, (header.audio_format & 2) ? 2 : 1);    // nChannels
    put_le32(out + 300, samples * rate);                        // nSamplesPerSec
    put_le32(out + 304, bps * samples * rate);                  // nAvgBytesPerSec
    put_le16(out + 308, bps);                                   // nBlockAlign
    put_le16(out + 310, (header.audio_format & 1) ? 16 : 8);   // wBitsPerSample
}

