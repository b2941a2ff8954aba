// JVQ recording: the 20-byte header and the record framing.
//
// All numbers in the file are big-endian. A file is the header followed by
// records of a 32-bit length and that many payload bytes, to the last byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct RecordingHeader {
    int32_t version;        // 1: run-length planes, 2: bit-coded planes
    int32_t width;
    int32_t height;
    int32_t audio_samples;  // sample frames per video frame, 0 = no sound
    int32_t frame_rate;
    int32_t audio_format;   // bit 0: 16-bit, bit 1: stereo, bits 2-3: line mode
    int32_t frame_count;
};

constexpr int32_t RECORDING_HEADER_SIZE = 20;
constexpr size_t RECORDING_MAGIC_SIZE = 8;

// Largest payload a record may carry, by version.
constexpr int32_t MAX_PAYLOAD_V1 = 2568224;
constexpr int32_t MAX_PAYLOAD_V2 = 2162752;

// Bytes of one audio sample frame, indexed by audio_format & 3.
constexpr int32_t AUDIO_BYTES_PER_FRAME[4] = {1, 2, 2, 4};

// Limits of the converter's fixed buffers; a header beyond them is refused.
constexpr int32_t MAX_PIXELS = 524288;             // 4 bytes a pixel in 2 MiB
constexpr int32_t AUDIO_BUFFER_SIZE = 65536;        // one frame's sound
constexpr int32_t PICTURE_BUFFER_SIZE = 4 * MAX_PIXELS;

inline int32_t max_payload(int32_t version) {
    return version == 1 ? MAX_PAYLOAD_V1 : MAX_PAYLOAD_V2;
}
inline int32_t audio_channels(const RecordingHeader& h) { return (h.audio_format & 2) ? 2 : 1; }
inline int32_t audio_bits(const RecordingHeader& h) { return (h.audio_format & 1) ? 16 : 8; }
inline int32_t audio_frame_bytes(const RecordingHeader& h) {
    return AUDIO_BYTES_PER_FRAME[h.audio_format & 3];
}
inline int32_t line_mode(const RecordingHeader& h) { return (h.audio_format & 0x0C) >> 2; }
// Elements of each picture plane: half the picture in line mode 1.
inline int32_t plane_pixels(const RecordingHeader& h) {
    int32_t p = h.width * h.height;
    return line_mode(h) == 1 ? p >> 1 : p;
}

// The open recording and its byte accounting.
struct RecordingSource {
    FILE* stream;
    int64_t source_size;     // measured when opened
    int64_t bytes_consumed;  // 20 after the header, + length + 4 per record read
    bool not_regular;        // the name given was no regular file, and is not read
};

// Opens, measures and checks a recording. On success the records follow
// from offset 20, and every byte of the file is read at its position, never
// by the stream's own; on failure nothing stays open, and a name that is no
// regular file (never waited on) sets `not_regular`.
bool open_recording(RecordingSource* source, RecordingHeader* header, const char* path);

// Reads the next record's payload into `payload` (max_payload(version)
// bytes). Returns its length, or 0 when the records have ended.
int32_t read_frame_record(RecordingSource* source, const RecordingHeader& header,
                          uint8_t* payload);

// The same in two steps, for a caller that places the payload by its
// length: the next record's length (1 to max_payload), or 0 when the records
// have ended; then its payload, false when the recording ends within it.
// The record counts as read once its payload is. Records are read at their
// positions, where bytes_consumed says the next begins, and not by the
// stream's own position.
int32_t read_record_length(RecordingSource* source, const RecordingHeader& header);
bool read_record_payload(RecordingSource* source, uint8_t* payload, int32_t length);

// For a payload read later, or on another thread: the record of that length
// counts as read, and its payload's position is returned; read_payload_at
// then reads it, from any thread, false where the recording ends within it.
int64_t pass_record_payload(RecordingSource* source, int32_t length);
bool read_payload_at(const RecordingSource* source, int64_t at, uint8_t* payload, int32_t length);

// Reads the records again from the first: the next record read is the one
// after the header.
void rewind_recording(RecordingSource* source);

void close_recording(RecordingSource* source);

// Whether `bytes` begin with the magic of a recording of either version.
bool begins_with_recording_magic(const uint8_t* bytes, size_t count);
