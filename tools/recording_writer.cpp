// The recording header and whole recordings, record by record.
#include <algorithm>
#include <cstring>

#include "jvq_writer.h"
#include "stream_bits.h"

namespace jvq {
namespace {

// Writes the low 16 bits of v, high byte first; the casts drop everything above them.
void put_be16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
    put_be16(out, v >> 16);
    put_be16(out, v & 0xFFFF);
}

// Line mode 1: each decoded row stands for two picture lines.
bool doubled_lines(const RecordingParams& p) { return (p.audio_format & 0x0C) == 0x04; }

size_t picture_bytes(const RecordingParams& p) {
    // A negative size cast to size_t would become huge, so such sizes count as an empty picture.
    if (p.width <= 0 || p.height <= 0) return 0;
    return static_cast<size_t>(p.width) * static_cast<size_t>(p.height) * 3;
}

bool write_all(FILE* f, const void* data, size_t size) {
    return size == 0 || fwrite(data, 1, size, f) == size;
}

}  // namespace

size_t sample_frame_bytes(const RecordingParams& p) {
    // Indexed by the two low format bits: 16-bit mono and 8-bit stereo both take 2 bytes, and
    // 16-bit stereo takes 4.
    static const size_t BYTES[4] = {1, 2, 2, 4};
    return BYTES[p.audio_format & 3];
}

size_t audio_bytes_per_frame(const RecordingParams& p) {
    return p.audio_samples > 0 ? sample_frame_bytes(p) * static_cast<size_t>(p.audio_samples) : 0;
}

size_t plane_elements(const RecordingParams& p) {
    size_t pixels = picture_bytes(p) / 3;
    // Halves the pixel count, not the rows, rounding down: 5x3 pixels give 15 >> 1 = 7 elements,
    // although the single whole row pair fills only 5.
    return doubled_lines(p) ? pixels >> 1 : pixels;
}

std::vector<uint8_t> encode_header(const RecordingParams& p, int32_t frame_count) {
    std::vector<uint8_t> out = {'J', 'V', 'Q', static_cast<uint8_t>('0' + p.version),
                                '!', '\r', '\n', 0x1a};
    put_be16(out, static_cast<uint32_t>(p.width) & 0xFFFF);
    put_be16(out, static_cast<uint32_t>(p.height) & 0xFFFF);
    put_be16(out, static_cast<uint32_t>(p.audio_samples) & 0xFFFF);
    out.push_back(static_cast<uint8_t>(p.frame_rate));
    out.push_back(static_cast<uint8_t>(p.audio_format));
    put_be32(out, static_cast<uint32_t>(frame_count));
    return out;
}

// The held picture starts black, so the first frame's differences are the picture itself.
RecordingWriter::RecordingWriter(const RecordingParams& p, EncodeOptions opt)
    : params_(p), opt_(opt), expected_(picture_bytes(p), 0) {}

RecordingWriter::~RecordingWriter() {
    // Closes a stream left open without reporting errors; only finish() tells whether the writes
    // succeeded.
    if (stream_) fclose(stream_);
}

// Every stream of a recording gets its own choices in test mode.
EncodeOptions RecordingWriter::stream_options(size_t stream) const {
    EncodeOptions o = opt_;
    // The choice depends on the record number and the stream number, 0 to 2 for the planes and 3
    // onwards for sound. It therefore has to be made before store_record raises frames_.
    if (o.unusual) o.variant = pick(opt_.variant, frames_, static_cast<uint32_t>(stream));
    return o;
}

// Leaves expected_ unchanged and puts the new picture into `picture_after`, so the caller decides
// whether the frame takes effect. diff_ is only scratch space.
void RecordingWriter::build_payload(const uint8_t* picture, const uint8_t* audio,
                                    std::vector<uint8_t>& payload,
                                    std::vector<uint8_t>& picture_after) {
    const size_t elements = plane_elements(params_);
    payload.clear();
    // Starting from the held picture keeps the bottom line of an odd height, which the row pairs
    // below never reach.
    picture_after = expected_;
    // Elements past the last whole row pair are ignored by a decoder; they
    // stay 0.
    diff_.assign(elements * 3, 0);
    if (doubled_lines(params_)) {
        // Decoded row r turns the held line 2r + 1 into the new lines 2r
        // and 2r + 1, so the difference is taken against line 2r + 1.
        const size_t row = static_cast<size_t>(params_.width) * 3;
        const size_t rows = static_cast<size_t>(params_.height) / 2;
        for (size_t r = 0; r < rows; r++) {
            // Only the even lines of the source are read; both lines of the pair receive that row.
            const uint8_t* source = picture + 2 * r * row;
            const uint8_t* held = expected_.data() + (2 * r + 1) * row;
            uint8_t* d = diff_.data() + r * row;
            for (size_t i = 0; i < row; i++) d[i] = source[i] ^ held[i];
            memcpy(picture_after.data() + 2 * r * row, source, row);
            memcpy(picture_after.data() + (2 * r + 1) * row, source, row);
        }
    } else {
        for (size_t i = 0; i < diff_.size(); i++) diff_[i] = picture[i] ^ expected_[i];
        if (!diff_.empty()) memcpy(picture_after.data(), picture, diff_.size());
    }
    // The differences are interleaved, so each plane is read with a stride of 3 from its own
    // offset: blue, green, red. The streams need no lengths between them because each carries its
    // end marker.
    for (size_t plane = 0; plane < 3; plane++)
        encode_stream(params_.version, diff_.data() + plane, elements, 3, payload,
                      stream_options(plane));
    append_sound(audio, payload);
}

void RecordingWriter::append_sound(const uint8_t* audio, std::vector<uint8_t>& payload) {
    const size_t bytes = audio_bytes_per_frame(params_);
    if (bytes == 0) return;
    // Declared outside the `if` because `audio` may point into it until the last lane is coded.
    std::vector<uint8_t> silence;
    if (!audio) {
        silence.assign(bytes, 0);
        audio = silence.data();
    }
    const size_t lanes = sample_frame_bytes(params_);
    // Each byte position of a sample frame is its own stream. With 16-bit stereo the four lanes
    // are left low, left high, right low and right high byte, each audio_samples elements long.
    for (size_t lane = 0; lane < lanes; lane++)
        encode_stream(params_.version, audio + lane, static_cast<size_t>(params_.audio_samples),
                      lanes, payload, stream_options(3 + lane));
}

void RecordingWriter::store_record(const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> length;
    put_be32(length, static_cast<uint32_t>(payload.size()));
    if (stream_) {
        // The write stands before `&& stream_ok_` so that it is attempted even after a failure,
        // while the flag stays false once it has fallen.
        stream_ok_ = write_all(stream_, length.data(), length.size()) && stream_ok_;
        stream_ok_ = write_all(stream_, payload.data(), payload.size()) && stream_ok_;
    } else {
        records_.insert(records_.end(), length.begin(), length.end());
        records_.insert(records_.end(), payload.begin(), payload.end());
    }
    frames_++;
}

void RecordingWriter::add_frame(const uint8_t* picture, const uint8_t* audio) {
    build_payload(picture, audio, payload_, next_picture_);
    // Makes the new picture the held one without copying; the old buffer is overwritten by the
    // next build_payload.
    expected_.swap(next_picture_);
    store_record(payload_);
}

void RecordingWriter::add_empty_frame(const uint8_t* audio) {
    payload_.clear();
    // A count of 0 means no element is read through the null pointer. expected_ is not touched, as
    // empty planes change nothing.
    for (size_t plane = 0; plane < 3; plane++)
        encode_stream(params_.version, nullptr, 0, 1, payload_, stream_options(plane));
    append_sound(audio, payload_);
    store_record(payload_);
}

void RecordingWriter::add_raw_record(const std::vector<uint8_t>& payload) {
    payload_ = payload;
    store_record(payload_);
}

std::vector<uint8_t> RecordingWriter::make_payload(const uint8_t* picture, const uint8_t* audio) {
    std::vector<uint8_t> payload;
    // next_picture_ serves as scratch here. Neither expected_ nor frames_ moves, so add_frame with
    // the same input afterwards yields the same payload.
    build_payload(picture, audio, payload, next_picture_);
    return payload;
}

std::vector<uint8_t> RecordingWriter::bytes(int32_t frame_count) const {
    // -1 asks for the real count here, whereas stream_to writes a -1 into the header as it is.
    std::vector<uint8_t> out =
        encode_header(params_, frame_count == -1 ? static_cast<int32_t>(frames_) : frame_count);
    out.insert(out.end(), records_.begin(), records_.end());
    return out;
}

bool RecordingWriter::write_file(const std::string& path, int32_t frame_count) const {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    std::vector<uint8_t> all = bytes(frame_count);
    bool ok = write_all(f, all.data(), all.size());
    return fclose(f) == 0 && ok;
}

bool RecordingWriter::stream_to(const std::string& path, int32_t frame_count) {
    if (stream_) return false;
    stream_ = fopen(path.c_str(), "wb");
    if (!stream_) return false;
    // setvbuf has to come before the first write to the stream.
    setvbuf(stream_, nullptr, _IOFBF, 1 << 20);
    std::vector<uint8_t> header = encode_header(params_, frame_count);
    // Records already held follow the header at once, ahead of later ones, so the file keeps the
    // order in which they were added.
    stream_ok_ = write_all(stream_, header.data(), header.size()) &&
                 write_all(stream_, records_.data(), records_.size());
    // Swapping with an empty vector releases the memory, which clear() need not do.
    std::vector<uint8_t>().swap(records_);
    return stream_ok_;
}

bool RecordingWriter::finish() {
    if (!stream_) return false;
    bool ok = stream_ok_;
    // fclose flushes up to a megabyte of buffered data, so a full disk may show only now. It
    // stands before `&& ok` so that the file is closed even after a failed write.
    ok = fclose(stream_) == 0 && ok;
    stream_ = nullptr;
    return ok;
}

}  // namespace jvq
