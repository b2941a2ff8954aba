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

namespace {

RawLayoutLimits limits = RAW_LAYOUT_LIMITS;

constexpr uint32_t DMLH_BYTES = 248;  // dwGrandFrames and 61 words for later use

// A standard index: wLongsPerEntry, sub-type, type, nEntriesInUse,
// dwChunkId, qwBaseOffset, a reserved word, then 8 bytes an entry.
constexpr uint64_t standard_index_bytes(uint64_t entries) { return 32 + 8 * entries; }
// A super index: the same head without the base offset but with three
// reserved words, then 16 bytes an entry.
constexpr uint64_t super_index_bytes(uint64_t entries) { return 32 + 16 * entries; }

// The header block grows with the super indexes, which have room for every
// RIFF. A JUNK chunk fills it up to whole 512-byte units, as in the classic
// header, so the movi list starts on such a unit.
uint64_t odml_header_bytes(bool with_sound, uint64_t riffs) {
    const uint64_t video_strl = 124 + super_index_bytes(riffs);
    const uint64_t audio_strl = with_sound ? 100 + super_index_bytes(riffs) : 0;
    const uint64_t odml_list = 12 + 8 + DMLH_BYTES;
    const uint64_t used = 88 + video_strl + audio_strl + odml_list;
    return (used + 8 + 511) / 512 * 512;
}

}  // namespace

void set_raw_layout_limits(const RawLayoutLimits& l) { limits = l; }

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

    l.streams = l.with_sound ? 2 : 1;
    l.odml = false;
    l.header_bytes = AVI_HEADER_SIZE;
    l.riff_count = 1;
    l.first_riff_frames = l.frames;
    l.riff_frames = l.frames;
    // The RIFF size is the largest of the classic sizes: when it holds, the
    // movi list size F S and the idx1 size F E hold too.
    // A negative count converts no frames, so it keeps the classic layout,
    // whatever it reads as unsigned.
    const uint64_t frames = header.frame_count > 0 ? l.frames : 0;
    const uint64_t classic_riff_size =
        524 + frames * (uint64_t{l.frame_bytes} + l.index_entry_bytes);
    if (frames == 0 || classic_riff_size <= limits.classic_riff_size) return l;

    // Each frame adds its chunks and one standard index entry per stream;
    // in the first RIFF an idx1 entry per stream as well. A RIFF holds at
    // least one frame, whatever the limit.
    l.odml = true;
    const uint64_t per_frame = uint64_t{l.frame_bytes} + 8 * l.streams;
    const uint64_t ext_fixed = 24 + standard_index_bytes(0) * l.streams;
    uint64_t per_ext = limits.riff_bytes > ext_fixed ? (limits.riff_bytes - ext_fixed) / per_frame : 0;
    if (per_ext < 1) per_ext = 1;
    if (per_ext > frames) per_ext = frames;

    // More RIFFs make the header larger and leave less room in the first
    // RIFF, never more, so counting up from one settles on the smallest
    // count that holds every frame.
    uint64_t riffs = 1;
    for (;;) {
        const uint64_t header_bytes = odml_header_bytes(l.with_sound, riffs);
        const uint64_t first_fixed = header_bytes + 12 + standard_index_bytes(0) * l.streams + 8;
        uint64_t first = limits.riff_bytes > first_fixed
                             ? (limits.riff_bytes - first_fixed) / (per_frame + l.index_entry_bytes)
                             : 0;
        if (first < 1) first = 1;
        if (first > frames) first = frames;
        const uint64_t needed = 1 + (frames - first + per_ext - 1) / per_ext;
        if (needed <= riffs) {
            l.header_bytes = static_cast<uint32_t>(header_bytes);
            l.riff_count = static_cast<uint32_t>(riffs);
            l.first_riff_frames = static_cast<uint32_t>(first);
            l.riff_frames = static_cast<uint32_t>(per_ext);
            return l;
        }
        riffs = needed;
    }
}

RiffSpan riff_span(const RawLayout& l, uint32_t riff) {
    RiffSpan r;
    const uint64_t streams = l.streams;
    if (riff == 0) {
        r.start = 0;
        r.movi = l.header_bytes + 8;
        r.first_frame = 0;
        r.frames = l.first_riff_frames;
    } else {
        const RiffSpan first = riff_span(l, 0);
        const uint64_t full_ext = 24 + uint64_t{l.riff_frames} * l.frame_bytes +
                                  standard_index_bytes(l.riff_frames) * streams;
        r.start = first.end + (riff - 1) * full_ext;
        r.movi = r.start + 20;
        r.first_frame = l.first_riff_frames + (riff - 1) * l.riff_frames;
        const uint32_t left = l.frames - r.first_frame;
        r.frames = left < l.riff_frames ? left : l.riff_frames;
    }
    r.index = r.movi + 4 + uint64_t{r.frames} * l.frame_bytes;
    r.index_bytes = static_cast<uint32_t>(standard_index_bytes(r.frames));
    r.movi_end = r.index + uint64_t{r.index_bytes} * streams;
    r.end = riff == 0 ? r.movi_end + 8 + uint64_t{r.frames} * l.index_entry_bytes : r.movi_end;
    return r;
}

uint64_t raw_file_length(const RawLayout& l) {
    if (!l.odml)
        return 532 + uint64_t{l.frames} * (uint64_t{l.frame_bytes} + l.index_entry_bytes);
    return riff_span(l, l.riff_count - 1).end;
}

static void build_classic_header(uint8_t* out, const RecordingHeader& header, const RawLayout& l) {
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


static void put_super_index(uint8_t* p, const RawLayout& l, const char* chunk, uint32_t stream,
                            uint32_t samples) {
    put_fourcc(p, "indx");
    put_le32(p + 4, static_cast<uint32_t>(super_index_bytes(l.riff_count) - 8));
    put_le16(p + 8, 4);  // wLongsPerEntry
    p[10] = 0;           // bIndexSubType
    p[11] = 0;           // bIndexType: AVI_INDEX_OF_INDEXES
    put_le32(p + 12, l.riff_count);  // nEntriesInUse
    put_fourcc(p + 16, chunk);       // dwChunkId
    p += 32;
    for (uint32_t riff = 0; riff < l.riff_count; riff++, p += 16) {
        const RiffSpan r = riff_span(l, riff);
        const uint64_t at = r.index + uint64_t{stream} * r.index_bytes;
        put_le32(p, static_cast<uint32_t>(at));  // qwOffset of the standard index
        put_le32(p + 4, static_cast<uint32_t>(at >> 32));
        put_le32(p + 8, r.index_bytes);  // dwSize, the chunk with its head
        put_le32(p + 12, r.frames * samples);  // dwDuration in the stream's units
    }
}

void build_avi_header(uint8_t* out, const RecordingHeader& header, const RawLayout& l) {
    if (!l.odml) {
        build_classic_header(out, header, l);
        return;
    }
    // The classic header supplies avih and each stream's strh and strf;
    // the OpenDML one puts a super index after each strf and adds the odml
    // list, and the sizes around them grow accordingly.
    uint8_t classic[AVI_HEADER_SIZE];
    build_classic_header(classic, header, l);
    // The total sound length in sample frames, as far as the field holds it.
    const uint64_t samples = uint64_t{l.frames} * static_cast<uint32_t>(header.audio_samples);
    if (l.with_sound) put_le32(classic + 264, samples > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(samples));

    memset(out, 0, l.header_bytes);
    const uint32_t super_bytes = static_cast<uint32_t>(super_index_bytes(l.riff_count));
    memcpy(out, classic, 212);
    put_le32(out + 4, static_cast<uint32_t>(riff_span(l, 0).end - 8));
    put_le32(out + 92, 116 + super_bytes);
    put_super_index(out + 212, l, "00db", 0, 1);
    uint8_t* p = out + 212 + super_bytes;
    if (l.with_sound) {
        memcpy(p, classic + 212, 100);
        put_le32(p + 4, 92 + super_bytes);
        put_super_index(p + 100, l, "01wb", 1, static_cast<uint32_t>(header.audio_samples));
        p += 100 + super_bytes;
    }
    put_fourcc(p, "LIST");
    put_le32(p + 4, 4 + 8 + DMLH_BYTES);
    put_fourcc(p + 8, "odml");
    put_fourcc(p + 12, "dmlh");  // AVIEXTHEADER
    put_le32(p + 16, DMLH_BYTES);
    put_le32(p + 20, l.frames);  // dwGrandFrames, the frames of every RIFF
    p += 12 + 8 + DMLH_BYTES;
    put_le32(out + 16, static_cast<uint32_t>(p - out - 20));  // hdrl list size
    const uint32_t junk = static_cast<uint32_t>(out + l.header_bytes - p);
    put_fourcc(p, "JUNK");
    put_le32(p + 4, junk - 8);
}
