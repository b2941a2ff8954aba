// Uncompressed AVI: a 512-byte header, the movi list with one "00db" chunk
// (24-bit bottom-up DIB rows) and, with sound, one "01wb" PCM chunk per
// frame, then the idx1 index. Every size comes from the recording header.
#include <cstring>

#include "../platform.h"
#include "avi_output.h"

static uint8_t row_buffer[ROW_BUFFER_SIZE];
// Rows go out one write each; a large stream buffer turns them into few
// system calls.
static char target_buffer[1 << 20];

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
    FILE* target;
    bool is_stdout = strcmp(name, "-") == 0;
    if (is_stdout) {
        if (same_file_as_stream(source, stdout)) return false;
        set_stdout_binary();
        target = stdout;
    } else {
        // Creating the target would empty the recording it is about to read.
        if (same_file_as_path(source, name)) return false;
        target = fopen(name, "wb");
        if (!target) return false;
    }
    setvbuf(target, target_buffer, _IOFBF, sizeof target_buffer);

    output->mode = AVI_MODE_RAW;
    output->target = target;
    output->target_is_stdout = is_stdout;
    output->header = header;
    output->layout = compute_raw_layout(header);

    // Rows are padded to a multiple of 4 bytes with zeros, which the staging
    // buffer keeps past the colour bytes it is given.
    const uint32_t row_bytes = 3 * static_cast<uint32_t>(header.width);
    memset(row_buffer + row_bytes, 0, output->layout.row_stride - row_bytes);

    uint8_t avi_header[AVI_HEADER_SIZE];
    build_avi_header(avi_header, header, output->layout);
    output->bytes_written = fwrite(avi_header, 1, AVI_HEADER_SIZE, target) + 12;
    write_le32(target, chunk_id("LIST"));
    write_le32(target, 4 + output->layout.frames * output->layout.frame_bytes);
    write_le32(target, chunk_id("movi"));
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
    return true;
}

void close_raw_target(AviOutput* output) {
    FILE* target = output->target;
    if (!target) return;
    const RawLayout& l = output->layout;
    output->bytes_written += 8;
    write_le32(target, chunk_id("idx1"));
    write_le32(target, l.frames * l.index_entry_bytes);
    const int32_t frames = output->header.frame_count;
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
    if (output->target_is_stdout)
        fflush(target);
    else
        fclose(target);
    output->target = nullptr;
}
