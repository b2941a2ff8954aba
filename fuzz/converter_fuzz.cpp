// The whole converter over an arbitrary file: the program's own run
// (run_converter) describing it and converting it, into a file or into
// /dev/null, against what the pieces of the run say (the reader, the frame
// decoding, the layout) over a reading of the header and the record framing
// done here, byte by byte, as the format defines them.
//
// The input is the recording. Only its frame count is folded below
// MAX_FRAME_COUNT: the index lists that many frames whatever the file holds,
// and a run must stay short (the fault tests run the large counts). One
// input in three converts with lowered layout limits, so that small files
// come out as OpenDML over several RIFFs.
//
// What must hold: the header is accepted exactly when the format and the
// buffer limits allow it, with the fields the reading here gives; the records
// read are exactly the well-formed ones, in order; the consumed count grows by
// each record's length and 4, and never exceeds the file's size (a header cut
// short counts its 20 bytes and reads no record); the run's status, standard
// output and standard error are exactly what the pieces give; a file target
// is finished for the frames the summary counts: as long as the layout of
// those frames says, its RIFF sizes telling the same. The pieces decode each
// payload from an exact-size copy into a picture and sound of exactly the
// header's size, so an access past a record or a picture is seen.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "avi/raw_layout.h"
#include "command_line.h"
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

// The target: another memory file.
int target_fd() {
    static int fd = -1;
    if (fd < 0) {
        fd = memfd_create("target", 0);
        FUZZ_CHECK(fd >= 0);
    }
    return fd;
}

const char* target_path() {
    static char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", target_fd());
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

// The program's own run on a source and target, its texts captured.
Outcome run(const char* source, const char* target, const RawLayoutLimits& limits) {
    Capture out, err;
    CommandLine command_line = {source, target, {0}};
    Outcome o;
    o.status = run_converter(command_line, RunSettings{limits, false}, out.stream, err.stream);
    o.out = out.finish();
    o.err = err.finish();
    return o;
}

// What the run must give when it converts into `target`: the records read
// through the reader, checking its accounting against the framing read here,
// and decoded by the frame decoding; and the length of the file it leaves
// (a file target is finished for the frames written).
Outcome expected_conversion(const FileBytes& f, const char* path, const std::string& description,
                            const RawLayoutLimits& limits, bool file_target, uint64_t* file_length) {
    RecordingSource source{};
    RecordingHeader h;
    FUZZ_CHECK(open_recording(&source, &h, path));
    FUZZ_CHECK(source.source_size == static_cast<int64_t>(f.b.size()));
    FUZZ_CHECK(source.bytes_consumed == RECORDING_HEADER_SIZE);
    Outcome o;
    o.err = description;

    const int32_t k = audio_frame_bytes(h);
    ExactBytes image(((3 * static_cast<size_t>(h.width) + 3) & ~size_t{3}) * h.height);
    const Picture picture = {image.begin(), PICTURE_ROWS, h.width, h.height, nullptr};
    ExactBytes audio(static_cast<size_t>(k) * h.audio_samples);
    static std::vector<uint8_t> payload_buffer;
    payload_buffer.resize(static_cast<size_t>(max_payload(h.version)));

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
        PictureOutcome outcome = decode_picture(h, code, payload.begin(), payload.end(), picture, &sound_start);
        if (outcome == PICTURE_BROKEN) break;
        FUZZ_CHECK(sound_start >= payload.begin() && sound_start <= payload.end());
        if (outcome == PICTURE_EMPTY) frames_unused++;
        if (h.audio_samples != 0 && !decode_sound(h, code, sound_start, payload.end(), audio.begin())) break;
        frames_done++;
        if (frames_done % 16 == 0) o.err += std::to_string(frames_done) + "/" + std::to_string(h.frame_count) + "\r";
    }
    const bool whole = source.bytes_consumed == source.source_size;
    close_recording(&source);
    // A file holds the frames written, in their place in the layout; into
    // /dev/null the stream goes as laid out.
    const RawLayout layout = compute_raw_layout(h, limits);
    const RawLayout finished = finished_layout(layout, static_cast<uint32_t>(frames_done));
    *file_length = raw_file_length(finished);
    if (!whole) {
        o.status = 1;
        o.err += "error: something went wrong!\n";
        return o;
    }
    uint64_t written = *file_length;
    const uint32_t done = static_cast<uint32_t>(frames_done);
    if (!file_target && !layout.odml) {
        // The header, the frames, and idx1 laid out for every frame.
        written = frames_end(layout, done) + 8 + (h.frame_count > 0 ? uint64_t{layout.frames} * layout.index_entry_bytes : 0);
    } else if (!file_target && done < layout.frames) {
        // The RIFFs the frames filled, and the one the next frame would go
        // into with the indexes the layout gives it.
        const RiffSpan span = riff_span(layout, riff_of_frame(layout, done));
        written = span.movi + 4 + uint64_t{done - span.first_frame} * layout.frame_bytes + (span.movi_end - span.index) +
                  (span.start == 0 ? 8 + uint64_t{span.frames} * layout.index_entry_bytes : 0);
    }
    SizeFigure figure = size_figure(static_cast<int64_t>(written));
    char summary[128];
    snprintf(summary, sizeof summary, "%d frames (%d unused), %d.%02d Mbytes.\n", frames_done, frames_unused,
             figure.whole, figure.hundredths);
    o.err += summary;
    return o;
}

// The file a conversion leaves: the memory file behind `path`, its length
// and its RIFFs, each whole and one after the other to the end.
void check_finished_file(int fd, uint64_t expected_length) {
    struct stat st;
    FUZZ_CHECK(fstat(fd, &st) == 0);
    FUZZ_CHECK(static_cast<uint64_t>(st.st_size) == expected_length);
    uint64_t at = 0;
    while (at < expected_length) {
        uint8_t head[12];
        FUZZ_CHECK(pread(fd, head, sizeof head, static_cast<off_t>(at)) == static_cast<ssize_t>(sizeof head));
        FUZZ_CHECK(memcmp(head, "RIFF", 4) == 0);
        FUZZ_CHECK(memcmp(head + 8, at == 0 ? "AVI " : "AVIX", 4) == 0);
        at += 8 + (head[4] | head[5] << 8 | head[6] << 16 | static_cast<uint64_t>(head[7]) << 24);
    }
    FUZZ_CHECK(at == expected_length);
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

    Outcome describe;
    if (!accepted) {
        describe.status = 1;
        describe.err = "error: cannot open source!\n";
    } else {
        describe.err = printed(print_description, expected);
        describe.out = printed(print_estimate, expected);
    }
    // The describe mode adds little to the conversion's reading of the
    // header; it runs for one input in four, chosen by the input's size.
    if (size % 4 == 0) FUZZ_CHECK(run(path, nullptr, RAW_LAYOUT_LIMITS) == describe);

    // Lowered limits lay a few small frames out over several RIFFs.
    const RawLayoutLimits limits = size % 3 == 0 ? RawLayoutLimits{1000, 4096} : RAW_LAYOUT_LIMITS;
    if (!accepted) {
        FUZZ_CHECK(run(path, DISCARD, limits) == describe);
        return 0;
    }
    // Into a memory file while what the header announces stays small, so
    // that the finishing of an early end is seen; else into /dev/null.
    const RawLayout layout = compute_raw_layout(expected, limits);
    const bool file_target = raw_file_length(layout) <= (uint64_t{16} << 20);
    const char* target = file_target ? target_path() : DISCARD;
    uint64_t file_length = 0;
    const Outcome convert = expected_conversion(file, path, describe.err, limits, file_target, &file_length);
    FUZZ_CHECK(run(path, target, limits) == convert);
    if (file_target && convert.status == 0) check_finished_file(target_fd(), file_length);
    return 0;
}
