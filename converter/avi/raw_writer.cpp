// Uncompressed AVI: the header, the movi list with one "00db" chunk (24-bit
// bottom-up DIB rows) and, with sound, one "01wb" PCM chunk per frame, then
// the idx1 index; in the OpenDML layout further RIFFs follow, each movi list
// ending with its standard indexes. Every size comes from the recording
// header (raw_layout.h).
#include <cstdlib>
#include <cstring>

#include "../platform.h"
#include "avi_output.h"

static uint8_t row_buffer[ROW_BUFFER_SIZE];
// Rows go out one write each; a large stream buffer turns them into few
// system calls.
static char target_buffer[1 << 20];

// OpenDML: the RIFF whose frames are being written, and the frame count at
// which its indexes are due. riff reaches riff_count once every RIFF has
// its indexes.
static struct {
    uint32_t riff;
    uint32_t frames;
    uint32_t riff_end;
} odml;

void write_le32(FILE* target, uint32_t value) {
    putc(static_cast<int>(value & 0xFF), target);
    putc(static_cast<int>((value >> 8) & 0xFF), target);
    putc(static_cast<int>((value >> 16) & 0xFF), target);
    putc(static_cast<int>(value >> 24), target);
}

static uint32_t chunk_id(const char* id) {
    return static_cast<uint32_t>(static_cast<uint8_t>(id[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(id[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(id[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(id[3])) << 24;
}

bool open_raw_target(AviOutput* output, const char* name, const RecordingHeader& header,
                     FILE* source) {
    // The OpenDML header grows with the super indexes; it is prepared and
    // written in one piece like the classic one.
    RawLayout layout = compute_raw_layout(header);
    uint8_t classic_header[AVI_HEADER_SIZE];
    uint8_t* avi_header = classic_header;
    if (layout.odml) {
        avi_header = static_cast<uint8_t*>(malloc(layout.header_bytes));
        if (!avi_header) return false;
    }
    FILE* target = nullptr;
    bool is_stdout = strcmp(name, "-") == 0;
    if (is_stdout) {
        if (!same_file_as_stream(source, stdout)) {
            set_stdout_binary();
            target = stdout;
        }
    } else if (!same_file_as_path(source, name)) {
        // Creating the target would empty the recording it is about to read.
        target = fopen(name, "wb");
    }
    if (!target) {
        if (avi_header != classic_header) free(avi_header);
        return false;
    }
    setvbuf(target, target_buffer, _IOFBF, sizeof target_buffer);

    output->mode = AVI_MODE_RAW;
    output->target = target;
    output->target_is_stdout = is_stdout;
    output->header = header;
    output->layout = layout;

    // Rows are padded to a multiple of 4 bytes with zeros, which the staging
    // buffer keeps past the colour bytes it is given.
    const uint32_t row_bytes = 3 * static_cast<uint32_t>(header.width);
    memset(row_buffer + row_bytes, 0, output->layout.row_stride - row_bytes);

    const RawLayout& l = output->layout;
    build_avi_header(avi_header, header, l);
    output->bytes_written = fwrite(avi_header, 1, l.header_bytes, target) + 12;
    if (avi_header != classic_header) free(avi_header);
    write_le32(target, chunk_id("LIST"));
    if (l.odml) {
        const RiffSpan first = riff_span(l, 0);
        write_le32(target, static_cast<uint32_t>(first.movi_end - first.movi));
    } else {
        write_le32(target, 4 + l.frames * l.frame_bytes);
    }
    write_le32(target, chunk_id("movi"));
    odml.riff = 0;
    odml.frames = 0;
    odml.riff_end = l.first_riff_frames;
    return true;
}

// Keeps blue, green and red of each 4-byte pixel; four pixels make three
// 32-bit words of the row.
static inline void pack_row(uint8_t* dst, const uint8_t* src, int32_t width) {
    int32_t x = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    for (; x + 4 <= width; x += 4, dst += 12, src += 16) {
        uint32_t p[4], w[3];
        memcpy(p, src, 16);
        w[0] = (p[0] & 0xFFFFFFu) | (p[1] << 24);
        w[1] = ((p[1] >> 8) & 0xFFFFu) | (p[2] << 16);
        w[2] = ((p[2] >> 16) & 0xFFu) | (p[3] << 8);
        memcpy(dst, w, 12);
    }
#endif
    for (; x < width; x++, dst += 3, src += 4) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
    }
}

// idx1 entries for the first `frames` frames, offsets from the first movi
// list's type.
static void write_idx1(AviOutput* output, int32_t frames) {
    FILE* target = output->target;
    const RawLayout& l = output->layout;
    for (int32_t i = 0; i < frames; i++) {
        uint32_t offset = 4 + static_cast<uint32_t>(i) * l.frame_bytes;
        write_le32(target, chunk_id("00db"));
        write_le32(target, 0x10);  // AVIIF_KEYFRAME
        write_le32(target, offset);
        write_le32(target, l.video_bytes);
        output->bytes_written += 16;
        if (!l.with_sound) continue;
        write_le32(target, chunk_id("01wb"));
        write_le32(target, 0x10);
        write_le32(target, offset + l.video_bytes + 8);
        write_le32(target, l.audio_bytes);
        output->bytes_written += 16;
    }
}

// A standard index of one stream over the frames of one RIFF. Each entry
// gives a chunk's data (past its 8-byte head) relative to the RIFF's movi
// list type, and the data's size; bit 31 of the size, which marks a frame
// that is not a key frame, stays clear, as every frame is whole.
static void write_standard_index(AviOutput* output, const RiffSpan& riff, bool sound) {
    FILE* target = output->target;
    const RawLayout& l = output->layout;
    write_le32(target, chunk_id(sound ? "ix01" : "ix00"));
    write_le32(target, riff.index_bytes - 8);
    write_le32(target, 2 | 0 << 16 | 1u << 24);  // wLongsPerEntry 2, sub-type 0, AVI_INDEX_OF_CHUNKS
    write_le32(target, riff.frames);             // nEntriesInUse
    write_le32(target, chunk_id(sound ? "01wb" : "00db"));
    write_le32(target, static_cast<uint32_t>(riff.movi));  // qwBaseOffset
    write_le32(target, static_cast<uint32_t>(riff.movi >> 32));
    write_le32(target, 0);
    const uint32_t first = sound ? 4 + l.video_bytes + 16 : 4 + 8;
    const uint32_t size = sound ? l.audio_bytes : l.video_bytes;
    for (uint32_t i = 0; i < riff.frames; i++) {
        write_le32(target, first + i * l.frame_bytes);
        write_le32(target, size);
    }
    output->bytes_written += riff.index_bytes;
}

// Ends the current RIFF's movi list with its standard indexes (the first
// RIFF adds its idx1) and, when asked, starts the next RIFF.
static void end_riff(AviOutput* output, bool start_next) {
    FILE* target = output->target;
    const RawLayout& l = output->layout;
    const RiffSpan riff = riff_span(l, odml.riff);
    write_standard_index(output, riff, false);
    if (l.with_sound) write_standard_index(output, riff, true);
    if (odml.riff == 0) {
        write_le32(target, chunk_id("idx1"));
        write_le32(target, riff.frames * l.index_entry_bytes);
        output->bytes_written += 8;
        write_idx1(output, static_cast<int32_t>(riff.frames));
    }
    odml.riff++;
    if (!start_next || odml.riff == l.riff_count) return;
    const RiffSpan next = riff_span(l, odml.riff);
    write_le32(target, chunk_id("RIFF"));
    write_le32(target, static_cast<uint32_t>(next.end - next.start - 8));
    write_le32(target, chunk_id("AVIX"));
    write_le32(target, chunk_id("LIST"));
    write_le32(target, static_cast<uint32_t>(next.movi_end - next.movi));
    write_le32(target, chunk_id("movi"));
    output->bytes_written += 24;
    odml.riff_end = next.first_frame + next.frames;
}

bool write_raw_frame(AviOutput* output, const uint8_t* image, uint8_t* audio) {
    FILE* target = output->target;
    if (!target) return false;
    const RawLayout& l = output->layout;
    const int32_t width = output->header.width;
    const int32_t height = output->header.height;

    write_le32(target, chunk_id("00db"));
    write_le32(target, l.video_bytes);
    for (int32_t y = 0; y < height; y++) {
        pack_row(row_buffer, image + static_cast<size_t>(y) * width * 4, width);
        if (fwrite(row_buffer, 1, l.row_stride, target) != l.row_stride) return false;
    }
    output->bytes_written += static_cast<uint64_t>(l.video_bytes) + 8;

    if (l.with_sound) {
        write_le32(target, chunk_id("01wb"));
        write_le32(target, l.audio_bytes);
        if (l.audio_bytes & 1) audio[l.audio_bytes] = 0;
        if (fwrite(audio, 1, l.audio_bytes_even, target) != l.audio_bytes_even) return false;
        output->bytes_written += static_cast<uint64_t>(l.audio_bytes_even) + 8;
    }
    if (l.odml && ++odml.frames == odml.riff_end) end_riff(output, true);
    return true;
}

void close_raw_target(AviOutput* output) {
    FILE* target = output->target;
    if (!target) return;
    const RawLayout& l = output->layout;
    if (l.odml) {
        // After an early end the RIFF that was being written still gets its
        // indexes for the frames the layout gives it, right after the last
        // chunk, as the classic idx1 does; later RIFFs would hold nothing
        // and are left out.
        if (odml.riff < l.riff_count) end_riff(output, false);
    } else {
        output->bytes_written += 8;
        write_le32(target, chunk_id("idx1"));
        write_le32(target, l.frames * l.index_entry_bytes);
        write_idx1(output, output->header.frame_count);
    }
    // What the stream still buffered goes out now; a target that could not
    // take it holds a cut file, which the run must not report as converted.
    bool flushed = fflush(target) == 0 && !ferror(target);
    if (!output->target_is_stdout) flushed = fclose(target) == 0 && flushed;
    if (!flushed) output->write_failed = true;
    output->target = nullptr;
}
