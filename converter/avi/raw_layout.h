// Sizes and offsets of the uncompressed AVI, all computed from the
// recording header before the first frame, so that the file can be written
// front to back (raw_writer.h writes the chunks where these place them).
//
// Two layouts. The classic one is a single RIFF 'AVI ': the 512-byte header,
// the movi list and the idx1 index. It is used whenever its 32-bit sizes
// hold. Past that, the file is OpenDML (AVI 2.0): a RIFF 'AVI ' with a larger
// header (an 'indx' super index in each stream list, an 'odml' list with the
// total frame count), its movi list and an idx1 for its own frames, then
// RIFF 'AVIX' extensions holding only a movi list. Each RIFF is at most
// 1 GiB, and the end of each movi list holds that RIFF's standard indexes,
// 'ix00' for the picture and 'ix01' for the sound.
#pragma once

#include <cstdint>

#include "../recording.h"

// 32-bit fields wrap as the classic RIFF layout does; they never need to in
// either layout as chosen.
struct RawLayout {
    uint32_t frames;             // F, the header's frame count taken unchanged
    uint32_t audio_frame_bytes;  // BPS
    uint32_t audio_bytes;        // AB
    uint32_t audio_bytes_even;   // AB2
    uint32_t row_stride;         // 3 W rounded up to a multiple of 4
    uint32_t video_bytes;        // P
    uint32_t frame_bytes;        // S, what one frame adds to the movi list
    uint32_t index_entry_bytes;  // E, what one frame adds to the idx1 index
    bool with_sound;

    // The classic layout is one RIFF of F frames behind a 512-byte header.
    bool odml;
    uint32_t streams;            // 1, or 2 with sound
    uint32_t header_bytes;       // everything in front of the first movi list
    uint32_t index_slots;        // entries each super index has room for
    uint32_t riff_count;         // the first RIFF and its extensions
    uint32_t first_riff_frames;  // frames in RIFF 'AVI '
    uint32_t riff_frames;        // frames in each 'AVIX' (the last may hold fewer)
};

// Where the layouts part, and how large an OpenDML RIFF may grow.
struct RawLayoutLimits {
    uint64_t classic_riff_size;  // largest RIFF size field of a classic file
    uint64_t riff_bytes;         // largest OpenDML RIFF, its 8-byte head included
};
constexpr RawLayoutLimits RAW_LAYOUT_LIMITS = {0xFFFFFFFFu, uint64_t{1} << 30};

// The layout of the header's frames within `limits` (RAW_LAYOUT_LIMITS, or
// lower ones with which a few small frames span several RIFFs).
RawLayout compute_raw_layout(const RecordingHeader& header, const RawLayoutLimits& limits);

// The layout of the first `frames` frames of a file laid out as `layout`,
// in the same places: what the file holds when its writing ends early. The
// header keeps its size and its super indexes their room.
RawLayout finished_layout(const RawLayout& layout, uint32_t frames);

// One RIFF of an OpenDML file. Offsets count from the start of the file.
struct RiffSpan {
    uint64_t start;        // its 'RIFF'
    uint64_t movi;         // its movi list's type 'movi', the base of its indexes
    uint32_t first_frame;
    uint32_t frames;
    uint64_t index;        // its 'ix00'; 'ix01' follows with sound
    uint32_t index_bytes;  // one standard index chunk, head included
    uint64_t movi_end;     // one past its movi list, which the indexes end
    uint64_t end;          // one past its last byte ('idx1' ends the first)
};

RiffSpan riff_span(const RawLayout& layout, uint32_t riff);

// The RIFF that holds frame `frame` (0 for the classic layout).
uint32_t riff_of_frame(const RawLayout& layout, uint32_t frame);

// The offset just past the chunks of the first `frames` frames.
uint64_t frames_end(const RawLayout& layout, uint32_t frames);

// The file's length once all of its frames are written, in either layout.
uint64_t raw_file_length(const RawLayout& layout);

// The head of a chunk (its id and size), and of a list or RIFF (also its
// type, which the size counts).
constexpr uint32_t CHUNK_HEAD_BYTES = 8;
constexpr uint32_t LIST_HEAD_BYTES = 12;

// The header block of the classic layout, with or without sound: the
// RIFF's head, the hdrl list and a JUNK chunk that fills it up.
constexpr uint32_t CLASSIC_HEADER_BYTES = 512;

// What the first RIFF's size field holds: all of that RIFF but its head,
// in the classic layout the whole file but its first 8 bytes, wrapped to
// 32 bits as the layout's fields are.
uint32_t first_riff_size(const RawLayout& layout);

// The chunks of the header block, their data as their size fields count it.
constexpr uint32_t AVIH_BYTES = 56;        // AVIMAINHEADER
constexpr uint32_t STRH_BYTES = 56;        // AVISTREAMHEADER
constexpr uint32_t VIDEO_STRF_BYTES = 40;  // BITMAPINFOHEADER
constexpr uint32_t AUDIO_STRF_BYTES = 16;  // PCM WAVEFORMAT, without cbSize
constexpr uint32_t DMLH_BYTES = 248;       // dwGrandFrames and 61 words for later use

// A standard index: wLongsPerEntry, sub-type, type, nEntriesInUse,
// dwChunkId, qwBaseOffset, a reserved word, then 8 bytes an entry; the
// chunk, head included.
constexpr uint64_t standard_index_bytes(uint64_t entries) { return 32 + 8 * entries; }
// A super index: the same head without the base offset but with three
// reserved words, then 16 bytes an entry.
constexpr uint64_t super_index_bytes(uint64_t entries) { return 32 + 16 * entries; }

// The sizes the header block's lists and chunks give in their size fields,
// which count what follows the field.
struct RawHeaderSizes {
    uint32_t hdrl;         // the hdrl list
    uint32_t video_strl;   // the picture's stream list
    uint32_t audio_strl;   // the sound's stream list; 0 without sound
    uint32_t super_index;  // each stream's 'indx' chunk; 0 in the classic layout
    uint32_t odml;         // the odml list; 0 in the classic layout
    uint32_t junk;         // the JUNK chunk that fills the block
};

RawHeaderSizes raw_header_sizes(const RawLayout& layout);
