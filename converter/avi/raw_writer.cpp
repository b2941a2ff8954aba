// Uncompressed AVI: the header, the movi list with one "00db" chunk (24-bit
// bottom-up DIB rows) and, with sound, one "01wb" PCM chunk per frame, then
// the idx1 index; in the OpenDML layout further RIFFs follow, each movi list
// ending with its standard indexes. Every size comes from the recording
// header (raw_layout.h).
#include <cstring>

#include "../platform.h"
#include "raw_writer.h"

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
void write_main_header(TargetWriter* w, const RecordingHeader& h, const RawLayout& layout) {
    const uint32_t rate = static_cast<uint32_t>(h.frame_rate);
    write_chunk_head(w, "avih", AVIH_BYTES);
    writer_le32(w, (1000000 + rate / 2) / rate);  // dwMicroSecPerFrame
    writer_le32(w, layout.with_sound ? (layout.video_bytes + layout.audio_bytes + 16) * rate
                                     : (layout.video_bytes + 8) * rate);  // dwMaxBytesPerSec
    writer_le32(w, 0);                                                    // dwPaddingGranularity
    writer_le32(w, layout.with_sound ? 0x110 : 0x10);  // AVIF_HASINDEX, AVIF_ISINTERLEAVED
    writer_le32(w, layout.odml ? layout.first_riff_frames : layout.frames);  // dwTotalFrames
    writer_le32(w, 0);                                                       // dwInitialFrames
    writer_le32(w, layout.streams);
    writer_le32(w, 0);  // dwSuggestedBufferSize
    writer_le32(w, static_cast<uint32_t>(h.width));
    writer_le32(w, static_cast<uint32_t>(h.height));
    writer_zeros(w, 16);  // dwReserved
}

// The fields of an AVISTREAMHEADER that differ between the two streams.
struct StreamHeaderFields {
    const char* type;    // fccType
    const char* handler;  // fccHandler, four characters; null for none
    uint32_t scale, rate, length, buffer_bytes, quality, sample_size;
    uint16_t width, height;  // the right and bottom of rcFrame
};

void write_stream_header(TargetWriter* w, const StreamHeaderFields& fields) {
    write_chunk_head(w, "strh", STRH_BYTES);
    writer_fourcc(w, fields.type);
    if (fields.handler)
        writer_fourcc(w, fields.handler);
    else
        writer_le32(w, 0);
    writer_le32(w, 0);  // dwFlags
    writer_le16(w, 0);  // wPriority
    writer_le16(w, 0);  // wLanguage
    writer_le32(w, 0);  // dwInitialFrames
    writer_le32(w, fields.scale);
    writer_le32(w, fields.rate);
    writer_le32(w, 0);  // dwStart
    writer_le32(w, fields.length);
    writer_le32(w, fields.buffer_bytes);  // dwSuggestedBufferSize
    writer_le32(w, fields.quality);
    writer_le32(w, fields.sample_size);
    writer_le16(w, 0);  // rcFrame: left, top, right, bottom
    writer_le16(w, 0);
    writer_le16(w, fields.width);
    writer_le16(w, fields.height);
}

// AVISTREAMHEADER and BITMAPINFOHEADER of the picture: 24-bit DIB rows,
// bottom-up (a positive biHeight).
void write_video_stream_header(TargetWriter* w, const RecordingHeader& h, const RawLayout& layout) {
    write_stream_header(w, {"vids", "DIB ", 1, static_cast<uint32_t>(h.frame_rate), layout.frames,
                            layout.video_bytes, 0, 0, static_cast<uint16_t>(h.width),
                            static_cast<uint16_t>(h.height)});

    write_chunk_head(w, "strf", VIDEO_STRF_BYTES);
    writer_le32(w, VIDEO_STRF_BYTES);  // biSize
    writer_le32(w, static_cast<uint32_t>(h.width));
    writer_le32(w, static_cast<uint32_t>(h.height));
    writer_le16(w, 1);   // biPlanes
    writer_le16(w, 24);  // biBitCount
    writer_le32(w, 0);   // biCompression: BI_RGB
    writer_le32(w, layout.video_bytes);  // biSizeImage
    writer_zeros(w, 16);  // pixels per metre, colours used and important
}

// AVISTREAMHEADER and PCM WAVEFORMAT (16 bytes, no cbSize) of the sound.
// The length counts sample frames; OpenDML keeps it from wrapping.
void write_audio_stream_header(TargetWriter* w, const RecordingHeader& h, const RawLayout& layout) {
    const uint32_t bps = layout.audio_frame_bytes;
    const uint32_t samples = static_cast<uint32_t>(h.audio_samples);
    const uint32_t rate = static_cast<uint32_t>(h.frame_rate);
    const uint64_t total = uint64_t{layout.frames} * samples;
    const uint32_t length = layout.odml && total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(total);
    // Quality 0xFFFFFFFF: the default.
    write_stream_header(
        w, {"auds", nullptr, bps, bps * samples * rate, length, layout.audio_bytes, 0xFFFFFFFFu, bps, 0, 0});

    write_chunk_head(w, "strf", AUDIO_STRF_BYTES);
    writer_le16(w, 1);  // WAVE_FORMAT_PCM
    writer_le16(w, (h.audio_format & 2) ? 2 : 1);
    writer_le32(w, samples * rate);        // nSamplesPerSec
    writer_le32(w, bps * samples * rate);  // nAvgBytesPerSec
    writer_le16(w, bps);                   // nBlockAlign
    writer_le16(w, (h.audio_format & 1) ? 16 : 8);
}

// An index of the standard indexes of one stream, a slot for each RIFF the
// layout had room for; the RIFFs in use fill the first slots.
void write_super_index(TargetWriter* w, const RawLayout& layout, const RawHeaderSizes& sizes, const char* chunk,
                       uint32_t stream, uint32_t samples) {
    write_chunk_head(w, "indx", sizes.super_index);
    writer_le16(w, 4);  // wLongsPerEntry
    writer_le16(w, 0);  // bIndexSubType 0, bIndexType AVI_INDEX_OF_INDEXES
    writer_le32(w, layout.riff_count);  // nEntriesInUse
    writer_fourcc(w, chunk);       // dwChunkId
    writer_zeros(w, 12);
    for (uint32_t riff = 0; riff < layout.riff_count; riff++) {
        const RiffSpan r = riff_span(layout, riff);
        const uint64_t at = r.index + uint64_t{stream} * r.index_bytes;
        writer_le32(w, static_cast<uint32_t>(at));  // qwOffset of the standard index
        writer_le32(w, static_cast<uint32_t>(at >> 32));
        writer_le32(w, r.index_bytes);         // dwSize, the chunk with its head
        writer_le32(w, r.frames * samples);    // dwDuration in the stream's units
    }
    writer_zeros(w, 16 * size_t{layout.index_slots - layout.riff_count});
}

}  // namespace

bool write_avi_header(TargetWriter* w, const RecordingHeader& h, const RawLayout& layout) {
    const uint64_t start = w->position;
    const RawHeaderSizes sizes = raw_header_sizes(layout);
    write_chunk_head(w, "RIFF", first_riff_size(layout));
    writer_fourcc(w, "AVI ");
    write_list_head(w, sizes.hdrl, "hdrl");
    write_main_header(w, h, layout);
    write_list_head(w, sizes.video_strl, "strl");
    write_video_stream_header(w, h, layout);
    if (layout.odml) write_super_index(w, layout, sizes, "00db", 0, 1);
    if (layout.with_sound) {
        write_list_head(w, sizes.audio_strl, "strl");
        write_audio_stream_header(w, h, layout);
        if (layout.odml) write_super_index(w, layout, sizes, "01wb", 1, static_cast<uint32_t>(h.audio_samples));
    }
    if (layout.odml) {
        write_list_head(w, sizes.odml, "odml");
        write_chunk_head(w, "dmlh", DMLH_BYTES);  // AVIEXTHEADER
        writer_le32(w, layout.frames);                  // dwGrandFrames, the frames of every RIFF
        writer_zeros(w, DMLH_BYTES - 4);
    }
    write_chunk_head(w, "JUNK", sizes.junk);
    writer_zeros(w, sizes.junk);
    return w->position - start == layout.header_bytes;
}

// The movi list head of the first RIFF.
static void write_movi_head(TargetWriter* w, const RawLayout& layout) {
    writer_fourcc(w, "LIST");
    if (layout.odml) {
        const RiffSpan first = riff_span(layout, 0);
        writer_le32(w, static_cast<uint32_t>(first.movi_end - first.movi));
    } else {
        writer_le32(w, 4 + layout.frames * layout.frame_bytes);
    }
    writer_fourcc(w, "movi");
}

// The RIFF and movi list heads of an OpenDML extension.
static void write_extension_heads(TargetWriter* w, const RawLayout& layout, uint32_t riff) {
    const RiffSpan r = riff_span(layout, riff);
    writer_fourcc(w, "RIFF");
    writer_le32(w, static_cast<uint32_t>(r.end - r.start - 8));
    writer_fourcc(w, "AVIX");
    writer_fourcc(w, "LIST");
    writer_le32(w, static_cast<uint32_t>(r.movi_end - r.movi));
    writer_fourcc(w, "movi");
}

// idx1: its size counts `frames` frames, and entries follow for the first
// `entries` of them. Offsets count from the first movi list's type.
static void write_idx1(TargetWriter* w, const RawLayout& layout, uint32_t frames, uint32_t entries) {
    writer_fourcc(w, "idx1");
    writer_le32(w, frames * layout.index_entry_bytes);
    for (uint32_t i = 0; i < entries; i++) {
        const uint32_t offset = 4 + i * layout.frame_bytes;
        writer_fourcc(w, "00db");
        writer_le32(w, 0x10);  // AVIIF_KEYFRAME
        writer_le32(w, offset);
        writer_le32(w, layout.video_bytes);
        if (!layout.with_sound) continue;
        writer_fourcc(w, "01wb");
        writer_le32(w, 0x10);
        writer_le32(w, offset + layout.video_bytes + 8);
        writer_le32(w, layout.audio_bytes);
    }
}

// A standard index of one stream over the frames of one RIFF. Each entry
// gives a chunk's data (past its 8-byte head) relative to the RIFF's movi
// list type, and the data's size; bit 31 of the size, which marks a frame
// that is not a key frame, stays clear, as every frame is whole.
static void write_standard_index(TargetWriter* w, const RawLayout& layout, const RiffSpan& riff, bool sound) {
    writer_fourcc(w, sound ? "ix01" : "ix00");
    writer_le32(w, riff.index_bytes - 8);
    writer_le16(w, 2);         // wLongsPerEntry
    writer_le16(w, 1u << 8);   // bIndexSubType 0, bIndexType AVI_INDEX_OF_CHUNKS
    writer_le32(w, riff.frames);  // nEntriesInUse
    writer_fourcc(w, sound ? "01wb" : "00db");
    writer_le32(w, static_cast<uint32_t>(riff.movi));  // qwBaseOffset
    writer_le32(w, static_cast<uint32_t>(riff.movi >> 32));
    writer_le32(w, 0);
    const uint32_t first = sound ? 4 + layout.video_bytes + 16 : 4 + 8;
    const uint32_t size = sound ? layout.audio_bytes : layout.video_bytes;
    for (uint32_t i = 0; i < riff.frames; i++) {
        writer_le32(w, first + i * layout.frame_bytes);
        writer_le32(w, size);
    }
}

// What ends a RIFF's movi list, its standard indexes, and in the first RIFF
// the idx1 after it.
static void write_riff_indexes(TargetWriter* w, const RawLayout& layout, uint32_t riff) {
    const RiffSpan r = riff_span(layout, riff);
    write_standard_index(w, layout, r, false);
    if (layout.with_sound) write_standard_index(w, layout, r, true);
    if (riff == 0) write_idx1(w, layout, r.frames, r.frames);
}

static bool stdout_holds_a_recording() {
    uint8_t first[RECORDING_MAGIC_SIZE];
    return begins_with_recording_magic(first, stdout_first_bytes(first, sizeof first));
}

TargetOpening open_raw_target(RawOutput* output, const char* name, const TargetSettings& settings,
                              const RecordingHeader& header, FILE* source) {
    // An AVI goes to standard output only where a program can read it: not
    // to a terminal, and not to the null device standing in for a standard
    // output that was closed. Neither is ever the recording, nor a file that
    // holds one (appended to or opened in place).
    TargetKind kind;
    const bool to_stdout = strcmp(name, "-") == 0;
    if (to_stdout ? settings.stdout_closed || stdout_is_terminal() || same_file_as_stdout(source) ||
                        stdout_holds_a_recording()
                  : !target_may_be_replaced(name, source, &kind))
        return TARGET_REFUSED;
    TargetWriter* w = &output->target;
    if (!writer_open(w, name)) return TARGET_REFUSED;
    // Nor onto a terminal named as the target (/dev/tty, CON).
    if (!to_stdout && fd_is_terminal(w->fd)) {
        writer_close(w);
        return TARGET_REFUSED;
    }

    output->header = header;
    output->layout = compute_raw_layout(header, settings.limits);
    output->frames_written = 0;
    output->riff = 0;
    output->riff_end = output->layout.first_riff_frames;
    if (!write_avi_header(w, header, output->layout)) writer_fail(w);
    write_movi_head(w, output->layout);
    return TARGET_OPENED;
}

bool write_raw_frame(RawOutput* output, const uint8_t* rows, const uint8_t* audio) {
    TargetWriter* w = &output->target;
    if (!writer_is_open(w)) return false;
    const RawLayout& layout = output->layout;

    writer_fourcc(w, "00db");
    writer_le32(w, layout.video_bytes);
    writer_put_direct(w, rows, layout.video_bytes);
    if (layout.with_sound) {
        writer_fourcc(w, "01wb");
        writer_le32(w, layout.audio_bytes);
        writer_put(w, audio, layout.audio_bytes);
        if (layout.audio_bytes & 1) writer_zeros(w, 1);
    }
    if (w->refusing) return false;
    output->frames_written++;
    if (layout.odml && output->frames_written == output->riff_end) {
        write_riff_indexes(w, layout, output->riff);
        // The writer and the layout agree on where every RIFF ends.
        if (w->position != riff_span(layout, output->riff).end) writer_fail(w);
        if (++output->riff < layout.riff_count) {
            write_extension_heads(w, layout, output->riff);
            const RiffSpan next = riff_span(layout, output->riff);
            output->riff_end = next.first_frame + next.frames;
        }
    }
    return !w->refusing;
}

// The end of the stream as the layout has it: the indexes of the RIFF being
// written, for every frame the layout gives it, right after the last chunk
// written (idx1 over all F frames in the classic layout). Later RIFFs would
// hold nothing and are left out.
static void end_as_laid_out(RawOutput* output) {
    TargetWriter* w = &output->target;
    const RawLayout& layout = output->layout;
    if (layout.odml) {
        if (output->riff < layout.riff_count) write_riff_indexes(w, layout, output->riff);
    } else {
        write_idx1(w, layout, layout.frames, output->header.frame_count > 0 ? layout.frames : 0);
    }
}

// Writes the end of a file of the `finished` layout after its last frame,
// then its heads again: the header, the first movi list head and, when the
// file ends in an extension, that RIFF's heads. On a refusal, `shortfall`
// is how many bytes of the end did not fit.
static bool rewrite_as(RawOutput* output, const RawLayout& finished, uint64_t* shortfall) {
    TargetWriter* w = &output->target;
    const uint64_t end = frames_end(finished, finished.frames);
    const uint64_t tail = raw_file_length(finished) - end;
    *shortfall = 0;
    if (!writer_truncate(w, end) || !writer_seek(w, end)) return false;
    const uint64_t before = w->accepted;
    if (finished.odml)
        write_riff_indexes(w, finished, finished.riff_count - 1);
    else
        write_idx1(w, finished, finished.frames, finished.frames);
    if (!writer_flush(w)) {
        *shortfall = tail - (w->accepted - before);
        return false;
    }
    if (!writer_seek(w, 0) || !write_avi_header(w, output->header, finished)) return false;
    write_movi_head(w, finished);
    if (finished.riff_count > 1) {
        if (!writer_seek(w, riff_span(finished, finished.riff_count - 1).start)) return false;
        write_extension_heads(w, finished, finished.riff_count - 1);
    }
    return writer_flush(w);
}

// A file ended early, by the recording or by a failed write: it is made the
// file of the frames it holds whole. Where the target has no room for their
// index, frames are given up from the end until it fits.
static void finish_file(RawOutput* output) {
    TargetWriter* w = &output->target;
    const RawLayout& layout = output->layout;
    uint32_t frames = output->frames_written;
    if (writer_flush(w) && frames == layout.frames) {
        // Every frame is there: only the last indexes are due.
        end_as_laid_out(output);
        if (w->position != raw_file_length(layout)) writer_fail(w);
        // Standard output opened in place on a longer file (`1<>old`) keeps
        // none of the old bytes after the AVI.
        if (writer_truncate(w, raw_file_length(layout))) {
            output->bytes_written = raw_file_length(layout);
            return;
        }
    }
    while (frames > 0 && frames_end(layout, frames) > w->accepted) frames--;
    for (;;) {
        const RawLayout finished = finished_layout(layout, frames);
        writer_resume(w);
        uint64_t shortfall;
        if (rewrite_as(output, finished, &shortfall)) {
            output->bytes_written = raw_file_length(finished);
            return;
        }
        writer_fail(w);
        if (frames == 0) return;
        // Each frame given up frees its chunks and its index entries; a block
        // more covers a file system that frees whole blocks.
        const uint64_t drop = (shortfall + 4096) / (uint64_t{layout.frame_bytes} + layout.index_entry_bytes) + 1;
        frames = drop >= frames ? 0 : frames - static_cast<uint32_t>(drop);
    }
}

void close_raw_target(RawOutput* output) {
    TargetWriter* w = &output->target;
    if (!writer_is_open(w)) return;
    // Where the bytes written went tells whether the file can be revised.
    writer_flush(w);
    if (w->revisable) {
        finish_file(output);
    } else {
        end_as_laid_out(output);
        output->bytes_written = w->position;
    }
    writer_close(w);
}
