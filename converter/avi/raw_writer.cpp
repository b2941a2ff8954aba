// Uncompressed AVI: the header, the movi list with one "00db" chunk (24-bit
// bottom-up DIB rows) and, with sound, one "01wb" PCM chunk per frame, then
// the idx1 index; in the OpenDML layout further RIFFs follow, each movi list
// ending with its standard indexes. Every size comes from the recording
// header (raw_layout.h).
#include <cstring>

#include "../platform.h"
#include "raw_writer.h"

// The movi list head of the first RIFF.
static void write_movi_head(TargetWriter* w, const RawLayout& l) {
    writer_fourcc(w, "LIST");
    if (l.odml) {
        const RiffSpan first = riff_span(l, 0);
        writer_le32(w, static_cast<uint32_t>(first.movi_end - first.movi));
    } else {
        writer_le32(w, 4 + l.frames * l.frame_bytes);
    }
    writer_fourcc(w, "movi");
}

// The RIFF and movi list heads of an OpenDML extension.
static void write_extension_heads(TargetWriter* w, const RawLayout& l, uint32_t riff) {
    const RiffSpan r = riff_span(l, riff);
    writer_fourcc(w, "RIFF");
    writer_le32(w, static_cast<uint32_t>(r.end - r.start - 8));
    writer_fourcc(w, "AVIX");
    writer_fourcc(w, "LIST");
    writer_le32(w, static_cast<uint32_t>(r.movi_end - r.movi));
    writer_fourcc(w, "movi");
}

// idx1: its size counts `frames` frames, and entries follow for the first
// `entries` of them. Offsets count from the first movi list's type.
static void write_idx1(TargetWriter* w, const RawLayout& l, uint32_t frames, uint32_t entries) {
    writer_fourcc(w, "idx1");
    writer_le32(w, frames * l.index_entry_bytes);
    for (uint32_t i = 0; i < entries; i++) {
        const uint32_t offset = 4 + i * l.frame_bytes;
        writer_fourcc(w, "00db");
        writer_le32(w, 0x10);  // AVIIF_KEYFRAME
        writer_le32(w, offset);
        writer_le32(w, l.video_bytes);
        if (!l.with_sound) continue;
        writer_fourcc(w, "01wb");
        writer_le32(w, 0x10);
        writer_le32(w, offset + l.video_bytes + 8);
        writer_le32(w, l.audio_bytes);
    }
}

// A standard index of one stream over the frames of one RIFF. Each entry
// gives a chunk's data (past its 8-byte head) relative to the RIFF's movi
// list type, and the data's size; bit 31 of the size, which marks a frame
// that is not a key frame, stays clear, as every frame is whole.
static void write_standard_index(TargetWriter* w, const RawLayout& l, const RiffSpan& riff, bool sound) {
    writer_fourcc(w, sound ? "ix01" : "ix00");
    writer_le32(w, riff.index_bytes - 8);
    writer_le16(w, 2);         // wLongsPerEntry
    writer_le16(w, 1u << 8);   // bIndexSubType 0, bIndexType AVI_INDEX_OF_CHUNKS
    writer_le32(w, riff.frames);  // nEntriesInUse
    writer_fourcc(w, sound ? "01wb" : "00db");
    writer_le32(w, static_cast<uint32_t>(riff.movi));  // qwBaseOffset
    writer_le32(w, static_cast<uint32_t>(riff.movi >> 32));
    writer_le32(w, 0);
    const uint32_t first = sound ? 4 + l.video_bytes + 16 : 4 + 8;
    const uint32_t size = sound ? l.audio_bytes : l.video_bytes;
    for (uint32_t i = 0; i < riff.frames; i++) {
        writer_le32(w, first + i * l.frame_bytes);
        writer_le32(w, size);
    }
}

// What ends a RIFF's movi list, its standard indexes, and in the first RIFF
// the idx1 after it.
static void write_riff_indexes(TargetWriter* w, const RawLayout& l, uint32_t riff) {
    const RiffSpan r = riff_span(l, riff);
    write_standard_index(w, l, r, false);
    if (l.with_sound) write_standard_index(w, l, r, true);
    if (riff == 0) write_idx1(w, l, r.frames, r.frames);
}

static bool stdout_holds_a_recording() {
    uint8_t first[RECORDING_MAGIC_SIZE];
    return begins_with_recording_magic(first, stdout_first_bytes(first, sizeof first));
}

TargetOpening open_raw_target(AviOutput* output, const char* name, const TargetSettings& settings,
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

    output->header = header;
    output->layout = compute_raw_layout(header, settings.limits);
    output->frames_written = 0;
    output->riff = 0;
    output->riff_end = output->layout.first_riff_frames;
    if (!write_avi_header(w, header, output->layout)) output->write_failed = true;
    write_movi_head(w, output->layout);
    return TARGET_OPENED;
}

bool write_raw_frame(AviOutput* output, const uint8_t* rows, const uint8_t* audio) {
    TargetWriter* w = &output->target;
    if (!writer_is_open(w)) return false;
    const RawLayout& l = output->layout;

    writer_fourcc(w, "00db");
    writer_le32(w, l.video_bytes);
    writer_put_direct(w, rows, l.video_bytes);
    if (l.with_sound) {
        writer_fourcc(w, "01wb");
        writer_le32(w, l.audio_bytes);
        writer_put(w, audio, l.audio_bytes);
        if (l.audio_bytes & 1) writer_zeros(w, 1);
    }
    if (w->failed) return false;
    output->frames_written++;
    if (l.odml && output->frames_written == output->riff_end) {
        write_riff_indexes(w, l, output->riff);
        // The writer and the layout agree on where every RIFF ends.
        if (w->position != riff_span(l, output->riff).end) output->write_failed = true;
        if (++output->riff < l.riff_count) {
            write_extension_heads(w, l, output->riff);
            const RiffSpan next = riff_span(l, output->riff);
            output->riff_end = next.first_frame + next.frames;
        }
    }
    return !w->failed;
}

// The end of the stream as the layout has it: the indexes of the RIFF being
// written, for every frame the layout gives it, right after the last chunk
// written (idx1 over all F frames in the classic layout). Later RIFFs would
// hold nothing and are left out.
static void end_as_laid_out(AviOutput* output) {
    TargetWriter* w = &output->target;
    const RawLayout& l = output->layout;
    if (l.odml) {
        if (output->riff < l.riff_count) write_riff_indexes(w, l, output->riff);
    } else {
        write_idx1(w, l, l.frames, output->header.frame_count > 0 ? l.frames : 0);
    }
}

// Writes the end of a file of `f` (a finished layout) after its last frame,
// then its heads again: the header, the first movi list head and, when the
// file ends in an extension, that RIFF's heads. On a refusal, `shortfall`
// is how many bytes of the end did not fit.
static bool rewrite_as(AviOutput* output, const RawLayout& f, uint64_t* shortfall) {
    TargetWriter* w = &output->target;
    const uint64_t end = frames_end(f, f.frames);
    const uint64_t tail = raw_file_length(f) - end;
    *shortfall = 0;
    if (!writer_truncate(w, end) || !writer_seek(w, end)) return false;
    const uint64_t before = w->accepted;
    if (f.odml)
        write_riff_indexes(w, f, f.riff_count - 1);
    else
        write_idx1(w, f, f.frames, f.frames);
    if (!writer_flush(w)) {
        *shortfall = tail - (w->accepted - before);
        return false;
    }
    if (!writer_seek(w, 0) || !write_avi_header(w, output->header, f)) return false;
    write_movi_head(w, f);
    if (f.riff_count > 1) {
        if (!writer_seek(w, riff_span(f, f.riff_count - 1).start)) return false;
        write_extension_heads(w, f, f.riff_count - 1);
    }
    return writer_flush(w);
}

// A file ended early, by the recording or by a failed write: it is made the
// file of the frames it holds whole. Where the target has no room for their
// index, frames are given up from the end until it fits.
static void finish_file(AviOutput* output) {
    TargetWriter* w = &output->target;
    const RawLayout& l = output->layout;
    uint32_t frames = output->frames_written;
    if (writer_flush(w) && frames == l.frames) {
        // Every frame is there: only the last indexes are due.
        end_as_laid_out(output);
        if (w->position != raw_file_length(l)) output->write_failed = true;
        if (writer_flush(w)) {
            output->bytes_written = raw_file_length(l);
            return;
        }
    }
    if (w->failed) output->write_failed = true;
    while (frames > 0 && frames_end(l, frames) > w->accepted) frames--;
    for (;;) {
        const RawLayout f = finished_layout(l, frames);
        writer_clear_failure(w);
        uint64_t shortfall;
        if (rewrite_as(output, f, &shortfall)) {
            output->bytes_written = raw_file_length(f);
            return;
        }
        output->write_failed = true;
        if (frames == 0) return;
        // Each frame given up frees its chunks and its index entries; a block
        // more covers a file system that frees whole blocks.
        const uint64_t drop = (shortfall + 4096) / (uint64_t{l.frame_bytes} + l.index_entry_bytes) + 1;
        frames = drop >= frames ? 0 : frames - static_cast<uint32_t>(drop);
    }
}

void close_raw_target(AviOutput* output) {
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
    if (!writer_close(w)) output->write_failed = true;
}
