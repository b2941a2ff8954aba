#include "raw_layout.h"

namespace {

// The sizes of the header's lists and chunks, heads included where they are
// written whole.
constexpr uint32_t AVIH_CHUNK = CHUNK_HEAD_BYTES + AVIH_BYTES;
constexpr uint32_t STRH_CHUNK = CHUNK_HEAD_BYTES + STRH_BYTES;
constexpr uint32_t VIDEO_STRL = LIST_HEAD_BYTES + STRH_CHUNK + CHUNK_HEAD_BYTES + VIDEO_STRF_BYTES;  // a BITMAPINFOHEADER
constexpr uint32_t AUDIO_STRL = LIST_HEAD_BYTES + STRH_CHUNK + CHUNK_HEAD_BYTES + AUDIO_STRF_BYTES;  // a PCM WAVEFORMAT
constexpr uint32_t ODML_LIST = LIST_HEAD_BYTES + CHUNK_HEAD_BYTES + DMLH_BYTES;

// The hdrl list's size field: its type, the main header, each stream list
// (in OpenDML with a super index of `slots` entries) and the odml list.
constexpr uint64_t hdrl_size(bool odml, bool with_sound, uint64_t slots) {
    const uint64_t super = odml ? super_index_bytes(slots) : 0;
    const uint64_t video_strl = VIDEO_STRL + super;
    const uint64_t audio_strl = with_sound ? AUDIO_STRL + super : 0;
    return 4 + AVIH_CHUNK + video_strl + audio_strl + (odml ? ODML_LIST : 0);
}

// The classic header block holds the RIFF's head, the hdrl list with sound
// and the JUNK chunk's head.
static_assert(LIST_HEAD_BYTES + CHUNK_HEAD_BYTES + hdrl_size(false, true, 0) + CHUNK_HEAD_BYTES <=
                  CLASSIC_HEADER_BYTES,
              "the classic header block is too small");

// The header block grows with the super indexes, which have room for every
// RIFF. A JUNK chunk fills it up to whole 512-byte units, as in the classic
// header, so the movi list starts on such a unit.
uint64_t odml_header_bytes(bool with_sound, uint64_t riffs) {
    const uint64_t used = LIST_HEAD_BYTES + CHUNK_HEAD_BYTES + hdrl_size(true, with_sound, riffs);
    return (used + CHUNK_HEAD_BYTES + CLASSIC_HEADER_BYTES - 1) / CLASSIC_HEADER_BYTES * CLASSIC_HEADER_BYTES;
}

// The classic file of `frames` frames: the header block, the movi list's
// head and each frame's chunks, then the idx1 chunk's head and each frame's
// entries.
uint64_t classic_file_length(const RawLayout& l, uint64_t frames) {
    return CLASSIC_HEADER_BYTES + LIST_HEAD_BYTES + frames * l.frame_bytes + CHUNK_HEAD_BYTES +
           frames * l.index_entry_bytes;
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
    l.frame_bytes = l.video_bytes + CHUNK_HEAD_BYTES + (l.with_sound ? l.audio_bytes_even + CHUNK_HEAD_BYTES : 0);
    l.index_entry_bytes = l.with_sound ? 32 : 16;

    l.streams = l.with_sound ? 2 : 1;
    l.odml = false;
    l.header_bytes = CLASSIC_HEADER_BYTES;
    l.index_slots = 0;
    l.riff_count = 1;
    l.first_riff_frames = l.frames;
    l.riff_frames = l.frames;
    // The RIFF size is the largest of the classic sizes: when it holds, the
    // movi list size F S and the idx1 size F E hold too.
    // A negative count converts no frames, so it keeps the classic layout,
    // whatever it reads as unsigned.
    const uint64_t frames = header.frame_count > 0 ? l.frames : 0;
    const uint64_t classic_riff_size = classic_file_length(l, frames) - CHUNK_HEAD_BYTES;
    if (frames == 0 || classic_riff_size <= limits.classic_riff_size) return l;

    // Each frame adds its chunks and one standard index entry per stream;
    // in the first RIFF an idx1 entry per stream as well. A RIFF holds at
    // least one frame, whatever the limit.
    l.odml = true;
    const uint64_t per_frame = uint64_t{l.frame_bytes} + 8 * l.streams;
    // An extension's RIFF and movi list heads, and its standard indexes' heads.
    const uint64_t ext_fixed = 2 * LIST_HEAD_BYTES + standard_index_bytes(0) * l.streams;
    uint64_t per_ext = limits.riff_bytes > ext_fixed ? (limits.riff_bytes - ext_fixed) / per_frame : 0;
    if (per_ext < 1) per_ext = 1;
    if (per_ext > frames) per_ext = frames;

    // More RIFFs make the header larger and leave less room in the first
    // RIFF, never more, so counting up from one settles on the smallest
    // count that holds every frame.
    uint64_t riffs = 1;
    for (;;) {
        const uint64_t header_bytes = odml_header_bytes(l.with_sound, riffs);
        const uint64_t first_fixed =
            header_bytes + LIST_HEAD_BYTES + standard_index_bytes(0) * l.streams + CHUNK_HEAD_BYTES;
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
        r.movi = l.header_bytes + CHUNK_HEAD_BYTES;
        r.first_frame = 0;
        r.frames = l.first_riff_frames;
    } else {
        const RiffSpan first = riff_span(l, 0);
        const uint64_t full_ext = 2 * LIST_HEAD_BYTES + uint64_t{l.riff_frames} * l.frame_bytes +
                                  standard_index_bytes(l.riff_frames) * streams;
        r.start = first.end + (riff - 1) * full_ext;
        r.movi = r.start + LIST_HEAD_BYTES + CHUNK_HEAD_BYTES;
        r.first_frame = l.first_riff_frames + (riff - 1) * l.riff_frames;
        const uint32_t left = l.frames - r.first_frame;
        r.frames = left < l.riff_frames ? left : l.riff_frames;
    }
    r.index = r.movi + 4 + uint64_t{r.frames} * l.frame_bytes;
    r.index_bytes = static_cast<uint32_t>(standard_index_bytes(r.frames));
    r.movi_end = r.index + uint64_t{r.index_bytes} * streams;
    r.end = riff == 0 ? r.movi_end + CHUNK_HEAD_BYTES + uint64_t{r.frames} * l.index_entry_bytes : r.movi_end;
    return r;
}

uint64_t frames_end(const RawLayout& l, uint32_t frames) {
    if (!l.odml) return CLASSIC_HEADER_BYTES + LIST_HEAD_BYTES + uint64_t{frames} * l.frame_bytes;
    const uint32_t riff = frames == 0 ? 0 : riff_of_frame(l, frames - 1);
    const RiffSpan r = riff_span(l, riff);
    return r.movi + 4 + uint64_t{frames - r.first_frame} * l.frame_bytes;
}

uint64_t raw_file_length(const RawLayout& l) {
    if (!l.odml) return classic_file_length(l, l.frames);
    return riff_span(l, l.riff_count - 1).end;
}

uint32_t first_riff_size(const RawLayout& l) {
    const uint64_t end = l.odml ? riff_span(l, 0).end : classic_file_length(l, l.frames);
    return static_cast<uint32_t>(end - CHUNK_HEAD_BYTES);
}

RawHeaderSizes raw_header_sizes(const RawLayout& l) {
    RawHeaderSizes s;
    const uint32_t super = l.odml ? static_cast<uint32_t>(super_index_bytes(l.index_slots)) : 0;
    s.super_index = l.odml ? super - CHUNK_HEAD_BYTES : 0;
    s.video_strl = VIDEO_STRL + super - CHUNK_HEAD_BYTES;
    s.audio_strl = l.with_sound ? AUDIO_STRL + super - CHUNK_HEAD_BYTES : 0;
    s.odml = l.odml ? ODML_LIST - CHUNK_HEAD_BYTES : 0;
    s.hdrl = static_cast<uint32_t>(hdrl_size(l.odml, l.with_sound, l.index_slots));
    // JUNK fills the block: up to 512 bytes, or whole 512-byte units.
    s.junk = l.header_bytes - (LIST_HEAD_BYTES + CHUNK_HEAD_BYTES + s.hdrl) - CHUNK_HEAD_BYTES;
    return s;
}
