#include "recording.h"

#include <cstring>

#include "file_access.h"
#include "platform.h"

static const char RECORDING_MAGIC[RECORDING_MAGIC_SIZE] = {'J', 'V', 'Q', '1', '!', '\r', '\n', '\x1a'};

int32_t read_be16(FILE* stream) {
    int32_t b0 = getc(stream);
    int32_t b1 = getc(stream);
    return b0 * 256 + b1;
}

int32_t read_be32(FILE* stream) {
    // Unsigned arithmetic gives the two's-complement result of the signed
    // sum without overflow; bytes past the end take part as -1.
    uint32_t value = 0;
    for (int i = 0; i < 4; i++) value = value * 256u + static_cast<uint32_t>(getc(stream));
    return static_cast<int32_t>(value);
}

static bool header_acceptable(const RecordingHeader& h, int version_digit, size_t magic_read,
                              const char* magic) {
    if (h.width < 1 || h.height < 1 || h.frame_rate < 1) return false;
    if (static_cast<unsigned char>(version_digit - '1') > 1) return false;
    if (h.audio_samples < 0) return false;
    if (magic_read != sizeof RECORDING_MAGIC || memcmp(magic, RECORDING_MAGIC, sizeof RECORDING_MAGIC) != 0)
        return false;
    // The converter's buffers are fixed: larger pictures or sound are refused.
    if (static_cast<int64_t>(h.width) * h.height > MAX_PIXELS) return false;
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

    char magic[8] = {};
    size_t magic_read = fread(magic, 1, sizeof magic, stream);
    RecordingHeader h;
    h.width = read_be16(stream);
    h.height = read_be16(stream);
    h.audio_samples = read_be16(stream);
    h.frame_rate = getc(stream);
    h.audio_format = getc(stream);
    h.frame_count = read_be32(stream);

    int version_digit = static_cast<unsigned char>(magic[3]);
    magic[3] = '1';
    h.version = version_digit - '0';
    if (!header_acceptable(h, version_digit, magic_read, magic)) {
        fclose(stream);
        return false;
    }

    source->stream = stream;
    source->source_size = size;
    source->bytes_consumed = RECORDING_HEADER_SIZE;
    *header = h;
    return true;
}

int32_t read_record_length(RecordingSource* source, const RecordingHeader& header) {
    uint8_t bytes[4];
    if (read_stream_at(source->stream, source->bytes_consumed, bytes, sizeof bytes) != sizeof bytes) return 0;
    const uint32_t value = uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
    return value < 1 || value > static_cast<uint32_t>(max_payload(header.version)) ? 0 : static_cast<int32_t>(value);
}

bool read_record_payload(RecordingSource* source, uint8_t* payload, int32_t length) {
    if (!read_payload_at(source, source->bytes_consumed + 4, payload, length)) return false;
    source->bytes_consumed += static_cast<int64_t>(length) + 4;
    return true;
}

int64_t pass_record_payload(RecordingSource* source, int32_t length) {
    const int64_t at = source->bytes_consumed + 4;
    source->bytes_consumed = at + length;
    return at;
}

bool read_payload_at(const RecordingSource* source, int64_t at, uint8_t* payload, int32_t length) {
    return read_stream_at(source->stream, at, payload, static_cast<size_t>(length)) == static_cast<size_t>(length);
}

int32_t read_frame_record(RecordingSource* source, const RecordingHeader& header, uint8_t* payload) {
    const int32_t length = read_record_length(source, header);
    return length != 0 && read_record_payload(source, payload, length) ? length : 0;
}

void rewind_recording(RecordingSource* source) { source->bytes_consumed = RECORDING_HEADER_SIZE; }

void close_recording(RecordingSource* source) {
    if (source->stream) {
        fclose(source->stream);
        source->stream = nullptr;
    }
}

bool begins_with_recording_magic(const uint8_t* bytes, size_t count) {
    if (count < RECORDING_MAGIC_SIZE) return false;
    for (size_t i = 0; i < RECORDING_MAGIC_SIZE; i++) {
        const bool digit = i == 3 && (bytes[i] == '1' || bytes[i] == '2');
        if (!digit && bytes[i] != static_cast<uint8_t>(RECORDING_MAGIC[i])) return false;
    }
    return true;
}
