#include "raw_layout.h"

namespace {

constexpr int AVI_HEADER_SIZE = 512;  // the classic header
constexpr uint32_t DMLH_BYTES = 248;  // dwGrandFrames and 61 words for later use

// A standard index: wLongsPerEntry, sub-type, type, nEntriesInUse,
// dwChunkId, qwBaseOffset, a reserved word, then 8 bytes an entry.
constexpr uint64_t standard_index_bytes(uint64_t entries) { return 32 + 8 * entries; }
// A super index: the same head without the base offset but with three
// reserved words, then 16 bytes an entry.
constexpr uint64_t super_index_bytes(uint64_t entries) { return 32 + 16 * entries; }

// The sizes of the header's lists and chunks, heads included where they are
// written whole.
constexpr uint32_t AVIH_CHUNK = 8 + 56;
constexpr uint32_t VIDEO_STRL = 12 + (8 + 56) + (8 + 40);  // strh and a BITMAPINFOHEADER
constexpr uint32_t AUDIO_STRL = 12 + (8 + 56) + (8 + 16);  // strh and a PCM WAVEFORMAT
constexpr uint32_t ODML_LIST = 12 + 8 + DMLH_BYTES;

// The header block grows with the super indexes, which have room for every
// RIFF. A JUNK chunk fills it up to whole 512-byte units, as in the classic
// header, so the movi list starts on such a unit.
uint64_t odml_header_bytes(bool with_sound, uint64_t riffs) {
    const uint64_t video_strl = VIDEO_STRL + super_index_bytes(riffs);
    const uint64_t audio_strl = with_sound ? AUDIO_STRL + super_index_bytes(riffs) : 0;
    const uint64_t used = 12 + 12 + AVIH_CHUNK + video_strl + audio_strl + ODML_LIST;
    return (used + 8 + 511) / 512 * 512;
}

}  // namespace

RawLayout compute_raw_layout(const RecordingHeader& header, const RawLayoutLimits& limits) {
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
    l.index_slots = 0;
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
            l.index_slots = static_cast<uint32_t>(riffs);
            l.riff_count = static_cast<uint32_t>(riffs);
            l.first_riff_frames = static_cast<uint32_t>(first);
            l.riff_frames = static_cast<uint32_t>(per_ext);
            return l;
        }
        riffs = needed;
    }
}

RawLayout finished_layout(const RawLayout& l, uint32_t frames) {
    RawLayout f = l;
    f.frames = frames;
    if (!l.odml) {
        f.first_riff_frames = frames;
        f.riff_frames = frames;
        return f;
    }
    f.first_riff_frames = frames < l.first_riff_frames ? frames : l.first_riff_frames;
    f.riff_count = frames == 0 ? 1 : riff_of_frame(l, frames - 1) + 1;
    return f;
}

uint32_t riff_of_frame(const RawLayout& l, uint32_t frame) {
    if (!l.odml || frame < l.first_riff_frames) return 0;
    return 1 + (frame - l.first_riff_frames) / l.riff_frames;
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

uint64_t frames_end(const RawLayout& l, uint32_t frames) {
    if (!l.odml) return AVI_HEADER_SIZE + 12 + uint64_t{frames} * l.frame_bytes;
    const uint32_t riff = frames == 0 ? 0 : riff_of_frame(l, frames - 1);
    const RiffSpan r = riff_span(l, riff);
    return r.movi + 4 + uint64_t{frames - r.first_frame} * l.frame_bytes;
}

uint64_t raw_file_length(const RawLayout& l) {
    if (!l.odml)
        return 532 + uint64_t{l.frames} * (uint64_t{l.frame_bytes} + l.index_entry_bytes);
    return riff_span(l, l.riff_count - 1).end;
}

namespace {

void write_chunk_head(TargetWriter* w, const char* id, uint32_t size) {
    writer_fourcc(w, id);
    writer_le32(w, size);
}

void write_list_head(TargetWriter* w, uint32_t size, const char* type) {
    write_chunk_head(w, "LIST", size);
    writer_fourcc(w, type);
}

// AVIMAINHEADER. An OpenDML file counts in dwTotalFrames the frames of its
// first RIFF, which is all a reader of the classic layout sees.
void write_main_header(TargetWriter* w, const RecordingHeader& h, const RawLayout& l) {
    const uint32_t rate = static_cast<uint32_t>(h.frame_rate);
    write_chunk_head(w, "avih", 56);
    writer_le32(w, (1000000 + rate / 2) / rate);  // dwMicroSecPerFrame
    writer_le32(w, l.with_sound ? (l.video_bytes + l.audio_bytes + 16) * rate
                                : (l.video_bytes + 8) * rate);  // dwMaxBytesPerSec
    writer_le32(w, 0);                                      // dwPaddingGranularity
    writer_le32(w, l.with_sound ? 0x110 : 0x10);  // AVIF_HASINDEX, AVIF_ISINTERLEAVED
    writer_le32(w, l.odml ? l.first_riff_frames : l.frames);  // dwTotalFrames
    writer_le32(w, 0);                                          // dwInitialFrames
    writer_le32(w, l.streams);
    writer_le32(w, 0);  // dwSuggestedBufferSize
    writer_le32(w, static_cast<uint32_t>(h.width));
    writer_le32(w, static_cast<uint32_t>(h.height));
    writer_zeros(w, 16);  // dwReserved
}

// The fields of an AVISTREAMHEADER that differ between the two streams.
struct StreamHeaderFields {
    const char* type;    // fccType
    uint32_t handler;    // fccHandler, four characters as a number
    uint32_t scale, rate, length, buffer_bytes, quality, sample_size;
    uint16_t width, height;  // the right and bottom of rcFrame
};

void write_stream_header(TargetWriter* w, const StreamHeaderFields& f) {
    write_chunk_head(w, "strh", 56);
    writer_fourcc(w, f.type);
    writer_le32(w, f.handler);
    writer_le32(w, 0);  // dwFlags
    writer_le16(w, 0);  // wPriority
    writer_le16(w, 0);  // wLanguage
    writer_le32(w, 0);  // dwInitialFrames
    writer_le32(w, f.scale);
    writer_le32(w, f.rate);
    writer_le32(w, 0);  // dwStart
    writer_le32(w, f.length);
    writer_le32(w, f.buffer_bytes);  // dwSuggestedBufferSize
    writer_le32(w, f.quality);
    writer_le32(w, f.sample_size);
    writer_le16(w, 0);  // rcFrame: left, top, right, bottom
    writer_le16(w, 0);
    writer_le16(w, f.width);
    writer_le16(w, f.height);
}

// AVISTREAMHEADER and BITMAPINFOHEADER of the picture: 24-bit DIB rows,
// bottom-up (a positive biHeight).
void write_video_stream_header(TargetWriter* w, const RecordingHeader& h, const RawLayout& l) {
    const uint32_t dib = 'D' | 'I' << 8 | 'B' << 16 | uint32_t{' '} << 24;
    write_stream_header(w, {"vids", dib, 1, static_cast<uint32_t>(h.frame_rate), l.frames, l.video_bytes, 0, 0,
                            static_cast<uint16_t>(h.width), static_cast<uint16_t>(h.height)});

    write_chunk_head(w, "strf", 40);
    writer_le32(w, 40);  // biSize
    writer_le32(w, static_cast<uint32_t>(h.width));
    writer_le32(w, static_cast<uint32_t>(h.height));
    writer_le16(w, 1);   // biPlanes
    writer_le16(w, 24);  // biBitCount
    writer_le32(w, 0);   // biCompression: BI_RGB
    writer_le32(w, l.video_bytes);  // biSizeImage
    writer_zeros(w, 16);  // pixels per metre, colours used and important
}

// AVISTREAMHEADER and PCM WAVEFORMAT (16 bytes, no cbSize) of the sound.
// The length counts sample frames; OpenDML keeps it from wrapping.
void write_audio_stream_header(TargetWriter* w, const RecordingHeader& h, const RawLayout& l) {
    const uint32_t bps = l.audio_frame_bytes;
    const uint32_t samples = static_cast<uint32_t>(h.audio_samples);
    const uint32_t rate = static_cast<uint32_t>(h.frame_rate);
    const uint64_t total = uint64_t{l.frames} * samples;
    const uint32_t length = l.odml && total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(total);
    // Quality 0xFFFFFFFF: the default.
    write_stream_header(w, {"auds", 0, bps, bps * samples * rate, length, l.audio_bytes, 0xFFFFFFFFu, bps, 0, 0});

    write_chunk_head(w, "strf", 16);
    writer_le16(w, 1);  // WAVE_FORMAT_PCM
    writer_le16(w, (h.audio_format & 2) ? 2 : 1);
    writer_le32(w, samples * rate);        // nSamplesPerSec
    writer_le32(w, bps * samples * rate);  // nAvgBytesPerSec
    writer_le16(w, bps);                   // nBlockAlign
    writer_le16(w, (h.audio_format & 1) ? 16 : 8);
}

// An index of the standard indexes of one stream, a slot for each RIFF the
// layout had room for; the RIFFs in use fill the first slots.
void write_super_index(TargetWriter* w, const RawLayout& l, const char* chunk, uint32_t stream,
                       uint32_t samples) {
    write_chunk_head(w, "indx", static_cast<uint32_t>(super_index_bytes(l.index_slots) - 8));
    writer_le16(w, 4);  // wLongsPerEntry
    writer_le16(w, 0);  // bIndexSubType 0, bIndexType AVI_INDEX_OF_INDEXES
    writer_le32(w, l.riff_count);  // nEntriesInUse
    writer_fourcc(w, chunk);       // dwChunkId
    writer_zeros(w, 12);
    for (uint32_t riff = 0; riff < l.riff_count; riff++) {
        const RiffSpan r = riff_span(l, riff);
        const uint64_t at = r.index + uint64_t{stream} * r.index_bytes;
        writer_le32(w, static_cast<uint32_t>(at));  // qwOffset of the standard index
        writer_le32(w, static_cast<uint32_t>(at >> 32));
        writer_le32(w, r.index_bytes);         // dwSize, the chunk with its head
        writer_le32(w, r.frames * samples);    // dwDuration in the stream's units
    }
    writer_zeros(w, 16 * size_t{l.index_slots - l.riff_count});
}

}  // namespace

bool write_avi_header(TargetWriter* w, const RecordingHeader& h, const RawLayout& l) {
    const uint64_t start = w->position;
    const uint32_t super = l.odml ? static_cast<uint32_t>(super_index_bytes(l.index_slots)) : 0;
    const uint32_t video_strl = VIDEO_STRL + super;
    const uint32_t audio_strl = l.with_sound ? AUDIO_STRL + super : 0;
    const uint32_t hdrl = 4 + AVIH_CHUNK + video_strl + audio_strl + (l.odml ? ODML_LIST : 0);

    write_chunk_head(w, "RIFF", l.odml ? static_cast<uint32_t>(riff_span(l, 0).end - 8)
                                       : 524 + l.frames * (l.frame_bytes + l.index_entry_bytes));
    writer_fourcc(w, "AVI ");
    write_list_head(w, hdrl, "hdrl");
    write_main_header(w, h, l);
    write_list_head(w, video_strl - 8, "strl");
    write_video_stream_header(w, h, l);
    if (l.odml) write_super_index(w, l, "00db", 0, 1);
    if (l.with_sound) {
        write_list_head(w, audio_strl - 8, "strl");
        write_audio_stream_header(w, h, l);
        if (l.odml) write_super_index(w, l, "01wb", 1, static_cast<uint32_t>(h.audio_samples));
    }
    if (l.odml) {
        write_list_head(w, ODML_LIST - 8, "odml");
        write_chunk_head(w, "dmlh", DMLH_BYTES);  // AVIEXTHEADER
        writer_le32(w, l.frames);                  // dwGrandFrames, the frames of every RIFF
        writer_zeros(w, DMLH_BYTES - 4);
    }
    // JUNK fills the block: up to 512 bytes, or whole 512-byte units.
    const uint32_t junk = l.header_bytes - (20 + hdrl) - 8;
    write_chunk_head(w, "JUNK", junk);
    writer_zeros(w, junk);
    return w->position - start == l.header_bytes;
}
