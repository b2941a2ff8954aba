// The whole converter over an arbitrary file: movra_main in its describe mode
// and converting into /dev/null, against a mirror of the run built from the
// same pieces and a reading of the header and the record framing done here,
// byte by byte, as the format defines them.
//
// The input is the recording. Only its frame count is folded below
// MAX_FRAME_COUNT: the index lists that many frames whatever the file holds,
// and a run must stay short (the fault tests run the large counts).
//
// What must hold: the header is accepted exactly when the format and the
// buffer limits allow it, with the fields the reading here gives; the records
// read are exactly the well-formed ones, in order; the consumed count grows by
// each record's length and 4, and never exceeds the file's size (a header cut
// short counts its 20 bytes and reads no record); movra_main's status,
// standard output and standard error are exactly the mirror's. The mirror
// decodes each payload from an exact-size copy and keeps its picture and
// sound in blocks of exactly the header's size, so an access past a record or
// a picture is seen.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "command_line.h"
#include "converter_state.h"
#include "decode/frame.h"
#include "fuzz_input.h"
#include "movra.h"

namespace {

constexpr int32_t MAX_FRAME_COUNT = 511;  // and so at most 511 pictures written twice
const char* const DISCARD = "/dev/null";

// The recording lives in a memory file, opened by name like any other.
const char* source_path(const std::vector<uint8_t>& bytes) {
    static int fd = -1;
    static char path[64];
    if (fd < 0) {
        fd = memfd_create("recording", 0);
        FUZZ_CHECK(fd >= 0);
        snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    }
    FUZZ_CHECK(ftruncate(fd, 0) == 0);
    FUZZ_CHECK(pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()));
    return path;
}

// A byte of the file, or -1 past its end, as the stream's single-byte read
// gives it.
struct FileBytes {
    const std::vector<uint8_t>& b;
    int64_t at(size_t i) const { return i < b.size() ? b[i] : -1; }
    int32_t be16(size_t i) const { return static_cast<int32_t>(at(i) * 256 + at(i + 1)); }
    int32_t be32(size_t i) const {
        int64_t v = at(i) * (1 << 24) + at(i + 1) * (1 << 16) + at(i + 2) * (1 << 8) + at(i + 3);
        return static_cast<int32_t>(static_cast<uint32_t>(v));
    }
};

bool header_accepted(const FileBytes& f, RecordingHeader* h) {
    static const uint8_t MAGIC[8] = {'J', 'V', 'Q', '1', '!', '\r', '\n', 0x1A};
    bool magic = f.b.size() >= 8;
    for (size_t i = 0; i < 8 && magic; i++)
        magic = i == 3 ? (f.at(3) == '1' || f.at(3) == '2') : f.at(i) == MAGIC[i];
    h->version = static_cast<int32_t>(f.at(3) - '0');
    h->width = f.be16(8);
    h->height = f.be16(10);
    h->audio_samples = f.be16(12);
    h->frame_rate = static_cast<int32_t>(f.at(14));
    h->audio_format = static_cast<int32_t>(f.at(15));
    h->frame_count = f.be32(16);
    return magic && h->width >= 1 && h->height >= 1 && h->frame_rate >= 1 && h->audio_samples >= 0 &&
           int64_t{h->width} * h->height <= MAX_PIXELS &&
           int64_t{AUDIO_BYTES_PER_FRAME[h->audio_format & 3]} * h->audio_samples <= AUDIO_BUFFER_SIZE;
}

struct Outcome {
    int status = 0;
    std::string out, err;
    bool operator==(const Outcome& o) const { return status == o.status && out == o.out && err == o.err; }
};

struct Capture {
    char* text = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&text, &size);
    std::string finish() {
        fclose(stream);
        std::string s(text, size);
        free(text);
        return s;
    }
};

Outcome run_movra(std::vector<const char*> args) {
    Capture out, err;
    FILE* saved_out = stdout;
    FILE* saved_err = stderr;
    stdout = out.stream;
    stderr = err.stream;
    args.insert(args.begin(), "movra");
    Outcome o;
    o.status = movra_main(static_cast<int>(args.size()), const_cast<char**>(args.data()));
    stdout = saved_out;
    stderr = saved_err;
    o.out = out.finish();
    o.err = err.finish();
    return o;
}

// The conversion into DISCARD as the run does it, checking the reader's
// accounting against the framing read here.
Outcome mirror_conversion(const FileBytes& f, const char* path, const std::string& description) {
    RecordingSource source{};
    RecordingHeader h;
    FUZZ_CHECK(open_recording(&source, &h, path));
    FUZZ_CHECK(source.source_size == static_cast<int64_t>(f.b.size()));
    FUZZ_CHECK(source.bytes_consumed == RECORDING_HEADER_SIZE);
    Outcome o;
    o.err = description;

    const int32_t k = audio_frame_bytes(h);
    ExactBytes image(((3 * static_cast<size_t>(h.width) + 3) & ~size_t{3}) * h.height);
    const Picture picture = {image.begin(), PICTURE_ROWS, h.width, h.height};
    ExactBytes audio(static_cast<size_t>(k) * h.audio_samples + 1);  // and the pad byte
    static std::vector<uint8_t> payload_buffer;
    payload_buffer.resize(static_cast<size_t>(max_payload(h.version)));

    AviOutput output{};
    FUZZ_CHECK(open_raw_target(&output, DISCARD, h, source.stream));
    const StreamCode code = stream_code_for(h.version);
    int32_t frames_done = 0, frames_unused = 0;
    size_t next = RECORDING_HEADER_SIZE;  // where the next record starts
    while (frames_done < h.frame_count) {
        const int32_t expected_length = f.be32(next);
        const bool well_formed = expected_length >= 1 && expected_length <= max_payload(h.version) &&
                                 next + 4 + static_cast<size_t>(expected_length) <= f.b.size();
        const int64_t before = source.bytes_consumed;
        const int32_t length = read_frame_record(&source, h, payload_buffer.data());
        FUZZ_CHECK(source.bytes_consumed <= std::max<int64_t>(source.source_size, RECORDING_HEADER_SIZE));
        if (!well_formed) {
            FUZZ_CHECK(length == 0);
            FUZZ_CHECK(source.bytes_consumed == before);
            break;
        }
        FUZZ_CHECK(length == expected_length);
        FUZZ_CHECK(source.bytes_consumed == before + length + 4);
        FUZZ_CHECK(same_bytes(payload_buffer.data(), f.b.data() + next + 4, static_cast<size_t>(length)));
        next += 4 + static_cast<size_t>(length);
        FUZZ_CHECK(source.bytes_consumed == static_cast<int64_t>(next));

        const ExactBytes payload(payload_buffer.data(), static_cast<size_t>(length));
        const uint8_t* sound_start;
        PictureOutcome outcome =
            decode_picture(h, code, payload.begin(), payload.end(), picture, &sound_start);
        if (outcome == PICTURE_BROKEN) break;
        FUZZ_CHECK(sound_start >= payload.begin() && sound_start <= payload.end());
        if (outcome == PICTURE_EMPTY) frames_unused++;
        if (h.audio_samples != 0 && !decode_sound(h, code, sound_start, payload.end(), audio.begin()))
            break;
        frames_done++;
        FUZZ_CHECK(write_raw_frame(&output, image.begin(), audio.begin()));
        if (frames_done % 16 == 0) o.err += std::to_string(frames_done) + "/" + std::to_string(h.frame_count) + "\r";
    }
    close_target(&output);
    // No frames to describe: the header, the movi list head and an empty idx1.
    if (h.frame_count <= 0) FUZZ_CHECK(output.bytes_written == AVI_HEADER_SIZE + 12 + 8);
    const bool whole = source.bytes_consumed == source.source_size;
    close_recording(&source);
    if (!whole) {
        o.status = 1;
        o.err += "error: something went wrong!\n";
        return o;
    }
    SizeFigure figure = size_figure(static_cast<int64_t>(output.bytes_written));
    char summary[128];
    snprintf(summary, sizeof summary, "%d frames (%d unused), %d.%02d Mbytes.\n", frames_done,
             frames_unused, figure.whole, figure.hundredths);
    o.err += summary;
    return o;
}

std::string printed(void (*print)(FILE*, const RecordingHeader&), const RecordingHeader& h) {
    Capture c;
    print(c.stream, h);
    return c.finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    if (size >= 20) {
        int32_t count = FileBytes{bytes}.be32(16);
        if (count > MAX_FRAME_COUNT) {
            count %= MAX_FRAME_COUNT + 1;
            for (int i = 0; i < 4; i++) bytes[16 + i] = static_cast<uint8_t>(count >> (24 - 8 * i));
        }
    } else if (size > 16) {
        // A count cut short holds no records to read; only its sign matters
        // to the index, so it is made negative (the bytes past the end take
        // part as -1 and borrow from it).
        bytes[16] = 0xFF;
    }
    const FileBytes file{bytes};
    const char* path = source_path(bytes);

    RecordingHeader expected;
    const bool accepted = header_accepted(file, &expected);
    {
        RecordingSource source{};
        RecordingHeader h;
        FUZZ_CHECK(open_recording(&source, &h, path) == accepted);
        if (accepted) {
            FUZZ_CHECK(h.version == expected.version && h.width == expected.width &&
                       h.height == expected.height && h.audio_samples == expected.audio_samples &&
                       h.frame_rate == expected.frame_rate && h.audio_format == expected.audio_format &&
                       h.frame_count == expected.frame_count);
            close_recording(&source);
        }
    }

    Outcome describe, convert;
    if (!accepted) {
        describe.status = convert.status = 1;
        describe.err = convert.err = "error: cannot open source!\n";
    } else {
        const std::string description = printed(print_description, expected);
        describe.err = description;
        describe.out = printed(print_estimate, expected);
        convert = mirror_conversion(file, path, description);
    }
    // The describe mode adds little to the conversion's reading of the
    // header; it runs for one input in four, chosen by the input's size.
    if (size % 4 == 0) FUZZ_CHECK(run_movra({path}) == describe);
    FUZZ_CHECK(run_movra({path, DISCARD}) == convert);
    return 0;
}
