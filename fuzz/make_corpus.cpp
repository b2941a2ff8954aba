// Writes the fuzz targets' starting corpora, one directory per target, from
// the project's recording writer and the kinds of files the tests use:
//
//     make_corpus OUTPUT_DIRECTORY
//
// Everything is made here, reproducibly; nothing big is kept in the tree.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "jvq_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Set once in main before the corpus functions run; put builds its paths from it, so a call made
// earlier would write below "/".
std::string root;
// Counts the put calls that succeeded. Files that main copies afterwards do not pass through put
// and are not in this number.
int written = 0;

// Writes one input as root/target/name, replacing a file of that name left by an earlier run.
// Files whose names are no longer produced are not removed. The first failure ends the program
// with status 1.
void put(const std::string& target, const std::string& name, const Bytes& bytes) {
    std::string dir = root + "/" + target;
    // The result is not looked at, because the directory already exists from the second file of a
    // target on. A real failure shows up when fopen cannot create the file. Only the last path
    // level is made, so root must exist by now.
    mkdir(dir.c_str(), 0755);
    std::string path = dir + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    // The order matters: fwrite runs only with an open file, and fclose is tested as well because
    // buffered bytes may reach the disk only there. Empty input passes, since fwrite then returns
    // 0, which equals the size.
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) {
        fprintf(stderr, "cannot write %s\n", path.c_str());
        exit(1);
    }
    written++;
}

// The two arguments must be different vectors: insert may not be given a range of the vector it is
// growing.
void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
// Keeps only the low 16 bits, high byte first: 441 (0x1B9) becomes 01 B9. Anything above 0xFFFF is
// cut without notice, so callers have to limit or scale the value beforehand.
void append_be16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Overwrites bytes from offset on and never makes b longer: values that would fall past the end
// are dropped. The 4,615-byte disk below uses this: eight letters at 4608 need 4,616 bytes, so the
// final S is lost. b is taken by value, so a shared block such as sixteen stays unchanged.
Bytes with(Bytes b, size_t offset, const Bytes& values) {
    for (size_t i = 0; i < values.size() && offset + i < b.size(); i++) b[offset + i] = values[i];
    return b;
}

// Element sequences with the shapes the codes care about.
struct Sequence {
    const char* name;
    Bytes elements;
};

Bytes run(size_t n, uint8_t v) { return Bytes(n, v); }
Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) append(b, p);
    return b;
}

// Builds the element lists that plane_corpora encodes with both codes. The names become file names
// there, with suffixes added, so two sequences with one name would overwrite each other.
std::vector<Sequence> sequences() {
    Bytes ramp(256), noise(3000);
    for (size_t i = 0; i < ramp.size(); i++) ramp[i] = static_cast<uint8_t>(i);
    // A fixed seed and unsigned arithmetic, which wraps modulo 2^32, give the same noise on every
    // run. Bits 16 to 23 are taken because the lowest bits of such a generator repeat after very
    // few steps.
    uint32_t x = 12345;
    for (uint8_t& b : noise) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    std::vector<uint8_t> picture;
    jvq::make_test_picture(32, 16, 3, picture);
    // 512 is 32 * 16, one element per pixel of the picture; the loop takes the first of every
    // three bytes. A change to the picture's size has to be made here too.
    Bytes blue(512);
    for (size_t i = 0; i < blue.size(); i++) blue[i] = picture[3 * i];
    return {
        {"empty", {}},
        {"one_zero", {0}},
        {"one_ff", {0xFF}},
        {"pair", {0x41, 0x41}},
        {"three_equal", {7, 7, 7}},
        {"four_equal", {7, 7, 7, 7}},
        {"ramp", ramp},
        {"noise", noise},
        {"picture_plane", blue},
        {"zeros_255", run(255, 0)},
        {"zeros_256", run(256, 0)},
        {"zeros_511", run(511, 0)},
        {"zeros_512", run(512, 0)},
        {"zeros_1285", run(1285, 0)},
        {"zeros_66047", run(66047, 0)},
        {"zeros_66048", run(66048, 0)},
        {"ff_run_with_literals", joined({{5, 0x33}, run(300, 0xFF), {0x33, 0x33, 0x80, 0x80}})},
        {"remembered_value", joined({run(3, 0x80), {5}, run(2, 0xFF), run(40, 0x33), {1}, run(40, 0x33)})},
        {"mixed_runs", joined({run(70000, 0x11), ramp, run(1000, 0), noise, run(9, 0xFF)})},
    };
}

void plane_corpora() {
    // Config byte (stride - 1, offset, sign, scale), guard byte, limit, stream.
    auto input = [](uint8_t config, uint32_t limit, const Bytes& stream) {
        Bytes b = {config, 0xA5};
        append_be16(b, limit);
        append(b, stream);
        return b;
    };
    // The first two entries share one stream and differ only in the limit, 7 against 6, so that
    // the limit alone separates them. The second table does the same with 6 and 5.
    const struct {
        const char* name;
        Bytes stream;
        uint32_t limit;
    } rle_examples[] = {
        {"pair_and_zero_repeat", {0xC6, 0x41, 0x41, 0x03, 0x00}, 7},
        {"pair_and_zero_repeat_over_limit", {0xC6, 0x41, 0x41, 0x03, 0x00}, 6},
        {"long_count", {0x3C, 0xFF, 0x03, 0x05, 0x00}, 1285},
        {"empty", {0x80, 0x00}, 0},
        {"no_end_marker", {0x00, 0x00, 0x00}, 100},
        {"count_254", {0x3E, 0xFE, 0x07, 0x00}, 400},
    };
    const struct {
        const char* name;
        Bytes stream;
        uint32_t limit;
    } bitcoded_examples[] = {
        {"empty", {0x00, 0x00}, 0},
        {"remembered_run_literal_ff_run", {0x26, 0x50, 0x05, 0x00}, 6},
        {"over_limit", {0x26, 0x50, 0x05, 0x00}, 5},
        {"explicit_value_kept", {0x05, 0x33, 0x10, 0x00}, 6},
        {"literals_any_value", {0xA0, 0x00, 0xFF, 0x07, 0x00}, 3},
        {"explicit_ff_fails", {0x00, 0xFF, 0x00}, 10},
        {"long_length_code", {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, 65535},
        {"no_end_marker", {0x26, 0x50}, 100},
    };
    for (const auto& e : rle_examples) put("rle_plane", e.name, input(0, e.limit, e.stream));
    for (const auto& e : bitcoded_examples) put("bitcoded_plane", e.name, input(0, e.limit, e.stream));

    for (const Sequence& s : sequences()) {
        for (int unusual = 0; unusual < 2; unusual++) {
            jvq::EncodeOptions opt;
            opt.unusual = unusual;
            opt.variant = 7;
            const uint32_t n = static_cast<uint32_t>(s.elements.size());
            // The limit field has two bytes, so a longer sequence cannot give its length directly.
            // It gives the length in eighths, rounded up, and sets the top three config bits with
            // it: 66,047 elements give (66047 + 7) / 8 = 8256, which stands for 66,048.
            const bool big = n > 65535;
            const uint32_t limit = big ? (n + 7) / 8 : n;
            const uint8_t config = static_cast<uint8_t>(big ? 0xE0 | (unusual ? 0x0C : 0x04) : (unusual ? 0x0F : 0x04));
            std::string name = std::string(s.name) + (unusual ? "_unusual" : "");
            Bytes rle, bitcoded;
            jvq::encode_rle(s.elements.data(), n, 1, rle, opt);
            jvq::encode_bitcoded(s.elements.data(), n, 1, bitcoded, opt);
            put("rle_plane", name, input(config, limit, rle));
            put("bitcoded_plane", name, input(config, limit, bitcoded));
            // Cut variants come from the plain encoding only: the stream loses its last byte while
            // config and limit stay as they were.
            if (!unusual && rle.size() > 2) {
                put("rle_plane", name + "_cut", input(config, limit, Bytes(rle.begin(), rle.end() - 1)));
                put("bitcoded_plane", name + "_cut",
                    input(config, limit, Bytes(bitcoded.begin(), bitcoded.end() - 1)));
            }

            // Round trips: the elements themselves (small ones) or as runs.
            Bytes trip = {static_cast<uint8_t>(unusual | 0x04), 0, 7};
            // Up to 4,096 elements are stored as they are. Longer sequences are stored as runs,
            // which keeps the 66,048 zeros to a few bytes, and the bits 0x38 in the first byte
            // mark that form.
            if (n <= 4096) {
                append(trip, s.elements);
            } else {
                trip[0] |= 0x38;
                for (size_t i = 0; i < n;) {
                    size_t j = i;
                    while (j < n && s.elements[j] == s.elements[i] && j - i < 65536) j++;
                    // The scan above stops at 65,536 equal elements so that length - 1 fits 16
                    // bits; a longer run continues as another entry with the same value. The
                    // 70,000 bytes of 0x11 become 65,536 (F0 FF FF) and 4,464 (F0 11 6F). The
                    // length is at least 1, so the outer loop always moves on.
                    size_t length = j - i;
                    trip.push_back(s.elements[i]);
                    // A short run takes one byte, length - 1, at most 0xEF. That leaves 0xF0 and
                    // above to announce a two-byte count: length 240 is written EF, length 241 is
                    // written F0 00 F0.
                    if (length <= 0xF0) {
                        trip.push_back(static_cast<uint8_t>(length - 1));
                    } else {
                        trip.push_back(0xF0);
                        append_be16(trip, static_cast<uint32_t>(length - 1));
                    }
                    i = j;
                }
            }
            put("rle_round_trip", name, trip);
            put("bitcoded_round_trip", name, trip);
        }
    }
    // Runs at the borders of the counts' forms.
    for (uint32_t n : {253u, 254u, 255u, 509u, 510u, 511u, 766u, 66045u, 66046u, 66047u, 66048u, 132094u}) {
        // Written in the run form directly: three runs of the same length n, one each of 0x00,
        // 0xFF and 0x42.
        Bytes trip = {0x38, 0, 0};
        for (uint8_t v : {0x00, 0xFF, 0x42}) {
            trip.push_back(v);
            // The low four bits carry bits 16 and up of n - 1, so a single entry can exceed 65,536
            // here, unlike in the loop above. 132,094 gives 132,093 = 0x203FD, written F2 03 FD.
            // Beyond 1,048,576 the count would spill into the marker bits.
            trip.push_back(0xF0 | static_cast<uint8_t>((n - 1) >> 16));
            append_be16(trip, (n - 1) & 0xFFFF);
        }
        put("rle_round_trip", "runs_" + std::to_string(n), trip);
        put("bitcoded_round_trip", "runs_" + std::to_string(n), trip);
    }
}

// Sets these six fields and leaves whatever else RecordingParams holds at its initial value. The
// samples are counted per frame, and 0 makes a recording without sound.
jvq::RecordingParams params(int version, int w, int h, int samples, int format) {
    jvq::RecordingParams p;
    p.version = version;
    p.width = w;
    p.height = h;
    p.frame_rate = 50;
    p.audio_samples = samples;
    p.audio_format = format;
    return p;
}

// A few frames of the moving picture and the tone, every third one empty.
jvq::RecordingWriter* recording(const jvq::RecordingParams& p, int frames, bool unusual, Bytes* frame_input) {
    jvq::EncodeOptions opt;
    opt.unusual = unusual;
    opt.variant = 3;
    // Allocated here and returned, so the caller has to delete it.
    auto* writer = new jvq::RecordingWriter(p, opt);
    std::vector<uint8_t> picture, pcm;
    for (int i = 0; i < frames; i++) {
        jvq::make_test_picture(p.width, p.height, i, picture);
        jvq::make_test_tone(p, i, pcm);
        // A recording without sound passes a null pointer instead of the tone buffer, for drawn
        // and empty frames alike.
        const uint8_t* sound = p.audio_samples ? pcm.data() : nullptr;
        // Frames 2, 5, 8 and so on are empty; of the five frames recording_corpora asks for, that
        // is the third alone.
        if (i % 3 == 2)
            writer->add_empty_frame(sound);
        else
            writer->add_frame(picture.data(), sound);
        // Collects the payloads for the frame target as well, each after its two-byte length. A
        // payload above 0xFFFF is left out of that input because its length would be cut, but it
        // is still in the recording.
        if (frame_input && writer->last_payload().size() <= 0xFFFF) {
            append_be16(*frame_input, static_cast<uint32_t>(writer->last_payload().size()));
            append(*frame_input, writer->last_payload());
        }
    }
    return writer;
}

// Fills the converter directory, and the frame directory from the same recordings. main copies the
// converter directory for the thumbnailer, so what is added here reaches that target too.
void recording_corpora() {
    const struct {
        const char* name;
        jvq::RecordingParams p;
    } kinds[] = {
        {"v1_8x6_silent", params(1, 8, 6, 0, 0)},
        {"v2_8x6_silent", params(2, 8, 6, 0, 0)},
        {"v1_37x21_8bit_stereo", params(1, 37, 21, 441, 2)},
        {"v2_37x21_8bit_stereo", params(2, 37, 21, 441, 2)},
        {"v1_16x9_16bit_stereo", params(1, 16, 9, 32, 3)},
        {"v2_16x9_16bit_mono", params(2, 16, 9, 32, 1)},
        {"v1_8bit_mono", params(1, 12, 4, 7, 0)},
        {"v1_line_mode_1", params(1, 16, 10, 0, 4)},
        {"v2_line_mode_1_odd_height", params(2, 4, 3, 5, 7)},
        {"v1_line_mode_2", params(1, 9, 5, 0, 8)},
        {"v2_line_mode_3", params(2, 9, 5, 3, 0x0F)},
        {"v2_one_pixel", params(2, 1, 1, 1, 0)},
    };
    for (const auto& k : kinds) {
        for (int unusual = 0; unusual < 2; unusual++) {
            std::string name = std::string(k.name) + (unusual ? "_unusual" : "");
            // Nine bytes describe the recording ahead of the payloads, and must be in place before
            // recording() appends to them. The height is stored less one, the width as it is:
            // v1_37x21_8bit_stereo begins 80 00 25 00 14 02 01 B9 00.
            Bytes frame_input = {static_cast<uint8_t>(k.p.version == 2 ? 0x81 : 0x80)};
            append_be16(frame_input, static_cast<uint32_t>(k.p.width));
            append_be16(frame_input, static_cast<uint32_t>(k.p.height - 1));
            frame_input.push_back(static_cast<uint8_t>(k.p.audio_format));
            append_be16(frame_input, static_cast<uint32_t>(k.p.audio_samples));
            frame_input.push_back(0);
            jvq::RecordingWriter* w = recording(k.p, 5, unusual, &frame_input);
            put("frame", name, frame_input);
            Bytes file = w->bytes();
            put("converter", name, file);
            if (!unusual) {
                // The recording has five frames, so 9 and 3 lie on either side of the real number.
                put("converter", name + "_count_above", w->bytes(9));
                put("converter", name + "_count_below", w->bytes(3));
                // A copy, so that file stays intact for the shortened variant below.
                Bytes stray = file;
                stray.push_back(0);
                put("converter", name + "_stray_byte", stray);
                put("converter", name + "_cut_short", Bytes(file.begin(), file.end() - 3));
            }
            delete w;
        }
    }

    // Broken payloads: a blue plane only, at the end and in the middle.
    for (int middle = 0; middle < 2; middle++) {
        // 8 x 6 is 48 pixels, the size of the blue plane built in the loop; the two have to change
        // together.
        jvq::RecordingParams p = params(1, 8, 6, 0, 0);
        jvq::RecordingWriter w(p);
        std::vector<uint8_t> picture;
        for (int i = 0; i < 5; i++) {
            jvq::make_test_picture(p.width, p.height, i, picture);
            if ((middle && i == 2) || (!middle && i == 4)) {
                Bytes payload, blue(48, 1);
                jvq::encode_stream(1, blue.data(), blue.size(), 1, payload);
                // 80 00 is the stream called "empty" in rle_examples; here it stands twice, after
                // the blue plane, where a whole picture has its other planes.
                append(payload, {0x80, 0x00, 0x80, 0x00});
                w.add_raw_record(payload);
            } else {
                w.add_frame(picture.data(), nullptr);
            }
        }
        put("converter", middle ? "broken_middle_payload" : "broken_last_payload", w.bytes());
    }

    // Headers: exact, cut short, at and beyond the limits.
    Bytes header = jvq::encode_header(params(1, 8, 6, 0, 0), 0);
    put("converter", "header_only", header);
    // Each cut must not exceed the header's length, because the iterator range is not checked.
    for (size_t cut : {7u, 8u, 14u, 15u, 16u, 19u}) put("converter", "header_cut_" + std::to_string(cut), Bytes(header.begin(), header.begin() + cut));
    Bytes digit = header;
    digit[3] = '3';
    put("converter", "version_digit_3", digit);
    Bytes lone_lf = header;
    // Removes one byte, so everything behind it moves down by one and the header is one byte
    // shorter. It works on a copy, as the digit variant does.
    lone_lf.erase(lone_lf.begin() + 5);
    put("converter", "magic_lone_line_feed", lone_lf);
    // The picture sizes sit around 1024 * 512 = 524,288 pixels: 1025 * 512 is 524,800, 65535 * 8
    // is 524,280, just below, and 65535 * 9 is 589,815. The two sound limits are one sample apart.
    const struct {
        const char* name;
        jvq::RecordingParams p;
    } limits[] = {
        {"pixels_at_limit", params(1, 1024, 512, 0, 0)},
        {"pixels_over_limit", params(1, 1025, 512, 0, 0)},
        {"width_65535", params(2, 65535, 8, 0, 0)},
        {"width_65535_over", params(2, 65535, 9, 0, 0)},
        {"sound_at_limit", params(1, 4, 4, 16384, 3)},
        {"sound_over_limit", params(1, 4, 4, 16385, 3)},
        {"sound_8bit_mono_max", params(2, 4, 4, 65535, 0)},
    };
    for (const auto& l : limits) {
        // One frame of empty planes and silence: a short record however large
        // the picture.
        jvq::RecordingWriter w(l.p);
        Bytes silence(jvq::audio_bytes_per_frame(l.p), 0);
        w.add_empty_frame(l.p.audio_samples ? silence.data() : nullptr);
        put("converter", l.name, w.bytes());
    }
    // Lengths: zero, negative, and one past the version's largest payload.
    for (const auto& length : {Bytes{0, 0, 0, 0}, Bytes{0xFF, 0xFF, 0xFF, 0xFF}, Bytes{0x00, 0x27, 0x30, 0x21},
                               Bytes{0x00, 0x21, 0x00, 0x41}}) {
        // The header is followed by the four length bytes and nothing else, so no payload backs up
        // the length given.
        Bytes file = jvq::encode_header(params(1, 8, 6, 0, 0), 1);
        append(file, length);
        char name[32];
        // The bytes in hexadecimal keep the names apart, as in length_00273021. The text takes 15
        // characters and the closing zero, well within the 32.
        snprintf(name, sizeof name, "length_%02x%02x%02x%02x", length[0], length[1], length[2], length[3]);
        put("converter", name, file);
    }
}

void launcher_corpora() {
    auto filled = [](size_t n, uint8_t v = 0) { return Bytes(n, v); };
    auto vpl = [](int lines) {
        std::string s;
        for (int i = 0; i < lines; i++) s += "0123456789ABCDEF"[i % 16] + std::string("0 80 FF\r\n");
        return Bytes(s.begin(), s.end());
    };
    Bytes c64 = filled(20480);
    // Two blocks of 208 bytes, each with its complement 1,024 bytes further on: for k = 0 the pair
    // is 11 and 244, for k = 1 it is 48 and 207. The last index written is 18440 + 1024 + 207 =
    // 19,671, inside the 20,480 bytes.
    for (size_t base : {16392u, 18440u})
        for (size_t k = 0; k < 208; k++) {
            c64[base + k] = static_cast<uint8_t>(k * 37 + 11);
            c64[base + 1024 + k] = static_cast<uint8_t>(255 - c64[base + k]);
        }
    const Bytes sixteen = filled(16, 'x');
    const struct {
        // Names the corpus file and must be unique. The name below goes into the input instead, so
        // it may repeat, differ in case or hold control bytes.
        const char* label;
        // The control bytes are ordinary characters without bit 0x20: 0x0E for the full stop
        // (0x2E), 0x18 and 0x10 for the digits 8 and 0. Ignoring case by that bit alone would take
        // them for the real suffixes. The literal with 0x0E is split because the d of dsk would
        // otherwise be read as another hexadecimal digit.
        std::string name;
        Bytes content;
    } files[] = {
        {"cdt", "game.cDT", sixteen},
        {"z80", "game.Z80", sixteen},
        {"d64", "game.d64", sixteen},
        {"mx2", "game.mX2", sixteen},
        {"sp", "demo.sp", sixteen},
        {"control_byte_suffix", "game\x0E" "dsk", sixteen},
        {"digit_control_suffix", "game.z\x18\x10", sixteen},
        {"fifteen_bytes", "game.cdt", filled(15, 'x')},
        {"unknown_suffix", "notes.txt", filled(40, 'n')},
        {"tap_c64", "tape.tap", with(sixteen, 0, text("C64-TAPE-RAW"))},
        {"tap_plain", "tape.TAP", sixteen},
        {"dsk_msx", "disk1.dsk", filled(100, 0xE5)},
        {"dsk_extended", "disk.DSK", with(filled(5000, 0xE5), 0, text("EXTENDED"))},
        {"dsk_plus3_2560", "disk.dsk", with(with(filled(2568), 0, text("EXTENDED")), 2560, text("PLUS3DOS"))},
        {"dsk_plus3_4608", "disk.dsk", with(with(filled(4616), 0, text("MV - CPC")), 4608, text("PLUS3DOS"))},
        {"dsk_plus3_4608_cut", "disk.dsk", with(with(filled(4615), 0, text("MV - CPC")), 4608, text("PLUS3DOS"))},
        {"sna_cpc", "snap.sna", with(sixteen, 0, text("MV - SNA"))},
        {"vpl_15", "colours.vpl", vpl(15)},
        {"vpl_16", "colours.VPL", vpl(16)},
        {"vpl_17", "colours.vpl", vpl(17)},
        {"rom_c64", "kernal.rom", c64},
        {"rom_msx_ab", "game.rom", with(filled(16384), 0, {'A', 'B', 0x10, 0x40})},
        {"rom_msx_ab_second", "game.rom", with(filled(32768), 16384, {'A', 'B', 0x10, 0x40})},
        {"rom_msx_system", "system.rom", with(filled(32768), 0, {0x08, 0x80, 0x69, 0x8D})},
        {"rom_msx_bios", "bios.rom", with(filled(8192), 4, {0xBF, 0x1B, 0x98, 0x98})},
        {"rom_spectrum_fd", "spectrum.rom", with(filled(64), 10, {0xFD, 0xFD, 0xFD, 0x71, 0xFD, 0xFD, 0xFD, 0x77, 0})},
        {"rom_fd_pattern_ends_at_the_last_byte", "edge.rom",
         with(with(with(filled(64), 0, {0x01, 0x89, 0x7F, 0xED}), 10, {0xFD, 0xFD, 0xFD, 0x71}), 60,
              {0xFD, 0xFD, 0xFD, 0x77})},
        {"rom_cpc", "cpc.rom", with(filled(16384), 0, {0x01, 0x89, 0x7F, 0xED})},
    };
    for (const auto& f : files) {
        // One byte of name length, the name, then the content up to the end of the input. A name
        // may have at most 255 bytes.
        Bytes input = {static_cast<uint8_t>(f.name.size())};
        append(input, text(f.name));
        append(input, f.content);
        put("identify", f.label, input);
    }

    // Combinations: (kind, name, content) per argument.
    struct Arg {
        // Bit 1 marks an argument with content, which is why 2 and 6 carry it and 0 and 1 do not.
        uint8_t kind;  // 0 missing, 1 directory, 2 file, 6 file 32,768 bytes longer
        std::string name;
        Bytes content;
    };
    const Bytes cdt = filled(16, 'c');
    // The arguments are written in the order given here, and several entries differ in that order
    // alone.
    const std::vector<std::pair<const char*, std::vector<Arg>>> combinations = {
        {"one_file", {{2, "game.cdt", cdt}}},
        {"option_then_file", {{0, "-x", {}}, {2, "game.cdt", cdt}}},
        {"unknown_first", {{2, "notes.txt", filled(40, 'n')}, {2, "game.cdt", cdt}}},
        {"unknown_after", {{2, "game.cdt", cdt}, {2, "notes.txt", filled(40, 'n')}}},
        {"last_decides", {{2, "game.z80", cdt}, {2, "game.d64", cdt}}},
        {"empty_first", {{2, "empty.cdt", {}}, {2, "game.cdt", cdt}}},
        {"empty_after", {{2, "game.cdt", cdt}, {2, "empty.cdt", {}}}},
        {"directory_first", {{1, "dir.cdt", {}}, {2, "game.cdt", cdt}}},
        {"directory_after", {{2, "game.cdt", cdt}, {1, "dir.dsk", {}}}},
        {"long_rom", {{6, "big.rom", with(filled(64), 0, {'A', 'B', 0, 0x40})}}},
        {"vpl_not_recognised_after", {{2, "disk.dsk", filled(100, 0xE5)}, {2, "colours.vpl", vpl(17)}}},
    };
    for (const auto& c : combinations) {
        // The number of arguments is stored less one, so a combination needs at least one; an
        // empty list would wrap to 255.
        Bytes input = {static_cast<uint8_t>(c.second.size() - 1)};
        for (const Arg& a : c.second) {
            input.push_back(a.kind);
            input.push_back(static_cast<uint8_t>(a.name.size()));
            append(input, text(a.name));
            // Content and its length are written for files only; after a missing name or a
            // directory the next argument follows at once. The length has two bytes, so content
            // must stay below 65,536 bytes, and kind 6 stands for a larger file without storing
            // it.
            if (a.kind & 2) {
                append_be16(input, static_cast<uint32_t>(a.content.size()));
                append(input, a.content);
            }
        }
        put("choose", c.first, input);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_corpus OUTPUT_DIRECTORY\n");
        return 2;
    }
    root = argv[1];
    // Makes only the last level of the path, and an existing directory is fine. If it cannot be
    // made, the first put reports the failure.
    mkdir(root.c_str(), 0755);
    plane_corpora();
    // Has to come before the copy below, which reads the converter directory this call fills.
    // Overwriting is allowed there so that a second run into the same directory does not fail.
    recording_corpora();
    // The thumbnailer reads the same recordings as the converter.
    std::filesystem::copy(root + "/converter", root + "/thumbnail",
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    launcher_corpora();
    printf("%d corpus files in %s\n", written, root.c_str());
    return 0;
}
