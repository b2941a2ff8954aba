/*
 * Opens a recording by decoding its 20-byte header and accepting or refusing it as a whole, then
 * steps through the length-prefixed records behind it. The only reading state is bytes_consumed,
 * the offset of the next record's length. Opening sets it, reading or passing a payload moves it
 * on, and rewinding puts it back, so a length must be read before its payload is read or passed.
 */
#include "recording.h"

#include <cstring>

#include "file_access.h"
#include "platform.h"

static const char RECORDING_MAGIC[RECORDING_MAGIC_SIZE] = {'J', 'V', 'Q', '1', '!', '\r', '\n', '\x1a'};

// The header's bytes as far as the file holds them. As numbers a byte past
// the end is -1 and takes part in the arithmetic as it is: the header is
// judged by the values that come out.
struct HeaderBytes {
    uint8_t bytes[RECORDING_HEADER_SIZE];
    size_t read;
};

static int32_t byte_at(const HeaderBytes& h, size_t at) { return at < h.read ? h.bytes[at] : -1; }

// A high byte of 1 with the low byte missing gives 255; with both missing the result is -257.
static int32_t be16_at(const HeaderBytes& h, size_t at) { return byte_at(h, at) * 256 + byte_at(h, at + 1); }

static int32_t be32_at(const HeaderBytes& h, size_t at) {
    // Unsigned arithmetic gives the two's-complement result of the signed
    // sum without overflow.
    uint32_t value = 0;
    for (size_t i = 0; i < 4; i++) value = value * 256u + static_cast<uint32_t>(byte_at(h, at + i));
    return static_cast<int32_t>(value);
}

// Width and height can each reach 65535, so their product needs 64 bits.
static bool header_acceptable(const RecordingHeader& h, const HeaderBytes& bytes) {
    if (h.width < 1 || h.height < 1 || h.frame_rate < 1) return false;
    if (h.audio_samples < 0) return false;
    if (!begins_with_recording_magic(bytes.bytes, bytes.read)) return false;
    // The converter's buffers are fixed: larger pictures or sound are refused.
    if (static_cast<int64_t>(h.width) * h.height > MAX_PIXELS) return false;
    // At 4 bytes a sample frame, 16384 samples just fit.
    if (static_cast<int64_t>(audio_frame_bytes(h)) * h.audio_samples > AUDIO_BUFFER_SIZE) return false;
    return true;
}

bool open_recording(RecordingSource* source, RecordingHeader* header, const char* path) {
    FILE* stream = open_regular_file(path, &source->not_regular);
    if (!stream) return false;
    int64_t size = stream_size(stream);
    if (size < 0) {
        fclose(stream);
        return false;
    }

    // Read at its position, as the records are: the stream's own buffer
    // is never used.
    HeaderBytes bytes;
    bytes.read = read_stream_at(stream, 0, bytes.bytes, sizeof bytes.bytes);
    RecordingHeader h;
    // '2' gives 2. A file too short to hold the digit gives -48, which the magic check then
    // refuses.
    h.version = (bytes.read > 3 ? bytes.bytes[3] : 0) - '0';
    h.width = be16_at(bytes, 8);
    h.height = be16_at(bytes, 10);
    h.audio_samples = be16_at(bytes, 12);
    h.frame_rate = byte_at(bytes, 14);
    h.audio_format = byte_at(bytes, 15);
    h.frame_count = be32_at(bytes, 16);
    if (!header_acceptable(h, bytes)) {
        fclose(stream);
        return false;
    }

    // Ownership of the stream passes to the source only here; a refused file leaves source->stream
    // and *header as they were.
    source->stream = stream;
    source->source_size = size;
    source->bytes_consumed = RECORDING_HEADER_SIZE;
    *header = h;
    return true;
}

int32_t read_record_length(RecordingSource* source, const RecordingHeader& header) {
    uint8_t bytes[4];
    // The position stays put, so asking again gives the same length.
    if (read_stream_at(source->stream, source->bytes_consumed, bytes, sizeof bytes) != sizeof bytes) return 0;
    const uint32_t value = uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
    // The comparison is unsigned, so a length with its top bit set counts as too large, not as
    // negative.
    return value < 1 || value > static_cast<uint32_t>(max_payload(header.version)) ? 0 : static_cast<int32_t>(value);
}

bool read_record_payload(RecordingSource* source, uint8_t* payload, int32_t length) {
    if (!read_payload_at(source, source->bytes_consumed + 4, payload, length)) return false;
    // Moves only after a whole payload: at offset 20 with length 100, bytes 24 to 123 are read and
    // the next record begins at 124.
    source->bytes_consumed += static_cast<int64_t>(length) + 4;
    return true;
}

int64_t pass_record_payload(RecordingSource* source, int32_t length) {
    const int64_t at = source->bytes_consumed + 4;
    // Moves on without touching the file, so a payload cut short shows only in read_payload_at.
    source->bytes_consumed = at + length;
    return at;
}

bool read_payload_at(const RecordingSource* source, int64_t at, uint8_t* payload, int32_t length) {
    return read_at(source->stream, at, payload, static_cast<size_t>(length));
}

int32_t read_frame_record(RecordingSource* source, const RecordingHeader& header, uint8_t* payload) {
    const int32_t length = read_record_length(source, header);
    return length != 0 && read_record_payload(source, payload, length) ? length : 0;
}

void rewind_recording(RecordingSource* source) { source->bytes_consumed = RECORDING_HEADER_SIZE; }

void close_recording(RecordingSource* source) {
    if (source->stream) {
        fclose(source->stream);
        // Makes a second close do nothing.
        source->stream = nullptr;
    }
}

bool begins_with_recording_magic(const uint8_t* bytes, size_t count) {
    if (count < RECORDING_MAGIC_SIZE) return false;
    for (size_t i = 0; i < RECORDING_MAGIC_SIZE; i++) {
        // Index 3 holds the version digit, where '2' passes as well as the table's '1'.
        const bool digit = i == 3 && (bytes[i] == '1' || bytes[i] == '2');
        if (!digit && bytes[i] != static_cast<uint8_t>(RECORDING_MAGIC[i])) return false;
    }
    return true;
}
