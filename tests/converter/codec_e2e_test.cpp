// The built converter in codec mode, for every compressor the layer offers:
// ffprobe reads back the code, size, rate, frame count, key frames and sound
// format, and ffmpeg decodes exactly the pictures that went in (lossless
// codes) or close to them (lossy ones), and exactly the sound. Then the
// outcomes: unknown code, targets that cannot be created, the recording as
// its own target, and the target "-".
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "avi/codec_layer/codec_table.h"
#include "jvq_writer.h"
#include "converter_runs.h"
#include "process.h"
#include "task_limit.h"
#include "temp_dir.h"
#include "test_recordings.h"

using namespace codec_layer;

namespace {

using Bytes = std::vector<uint8_t>;



std::string code_text(uint32_t code) {
    std::string s;
    for (int i = 0; i < 4; i++) s += static_cast<char>((code >> (8 * i)) & 0xFF);
    return s;
}

// The summary's figure for a byte count.
std::string size_figure_text(int64_t bytes) {
    char text[32];
    snprintf(text, sizeof text, "%d.%02d", static_cast<int>(bytes >> 20),
             static_cast<int>(((bytes >> 15) & 31) + 1) * 3);
    return text;
}

int64_t file_size(const std::string& path) { return static_cast<int64_t>(read_bytes(path).size()); }

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// One map of fields per stream, as ffprobe's compact output gives them.
std::vector<std::map<std::string, std::string>> probe_streams(const std::string& avi,
                                                              const std::string& dir) {
    ProcessResult r = run_program(
        {"/usr/bin/ffprobe", "-v", "error", "-count_frames", "-show_entries",
         "stream=codec_type,codec_name,codec_tag_string,width,height,r_frame_rate,nb_read_frames,"
         "sample_rate,channels,bits_per_sample",
         "-of", "compact=p=0", avi},
        dir);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::map<std::string, std::string>> streams;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::map<std::string, std::string> fields;
        std::istringstream items(line);
        std::string item;
        while (std::getline(items, item, '|')) {
            size_t eq = item.find('=');
            if (eq != std::string::npos) fields[item.substr(0, eq)] = item.substr(eq + 1);
        }
        streams.push_back(fields);
    }
    return streams;
}

// Whether each video packet is a key frame, in file order.
std::vector<bool> key_frames(const std::string& avi, const std::string& dir) {
    ProcessResult r = run_program({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0",
                                   "-show_entries", "packet=flags", "-of", "csv=p=0", avi},
                                  dir);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<bool> keys;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty()) keys.push_back(line[0] == 'K');
    return keys;
}

// Decodes the video to top-down bgr24 and the sound to the recording's PCM.
void decode(const std::string& avi, const std::string& video, const std::string& audio,
            int format, const std::string& dir) {
    std::string cmd = "ffmpeg -nostdin -v error -y -i " + shell_quote(avi) +
                      " -map 0:v -f rawvideo -pix_fmt bgr24 " + shell_quote(video);
    if (!audio.empty())
        cmd += std::string(" -map 0:a ") + ((format & 1) ? "-f s16le -c:a pcm_s16le " : "-f u8 -c:a pcm_u8 ") +
               shell_quote(audio);
    ProcessResult r = run_shell(cmd, dir);
    ASSERT_EQ(r.status, 0) << r.err;
}

double psnr(const Bytes& a, const Bytes& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); i++) {
        double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    if (sum == 0) return INFINITY;
    return 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / sum);
}

// What the test picture keeps through the code's pixel format alone: its
// colour bars and sharp edges lose most to chroma subsampling.
double conversion_bound(const CodecEntry& codec) {
    switch (codec.pixel_format) {
    case AV_PIX_FMT_YUV444P: return 45;
    case AV_PIX_FMT_YUV422P: return 27;
    default: return 23;
    }
}

// The code that stores the same subsampled YUV as `codec` without loss,
// so that what the compression itself loses can be told from what the
// pixel format loses.
const char* same_chroma_lossless_code(const CodecEntry& codec) {
    switch (codec.pixel_format) {
    case AV_PIX_FMT_YUV444P: return "ULY4";
    case AV_PIX_FMT_YUV422P: return "ULY2";
    default: return "ULY0";
    }
}

std::string codec_name(const CodecEntry& codec) {
    return avcodec_get_name(avcodec_find_encoder_by_name(codec.encoder)->id);
}

// The codes that must give back exactly the pictures that went in, and
// those that need only come close: the test's own word, whatever the
// layer's table says of a code. Every code of the table is one or the
// other.
const char* const EXACT_CODES[] = {"DIB ", "FFV1", "HFYU", "FFVH", "MPNG", "ZMBV", "ULRG", "MAGY"};
const char* const CLOSE_CODES[] = {"MJPG", "ULY0", "ULY2", "ULY4", "FMP4", "XVID", "H264"};

bool must_be_exact(const std::string& code) {
    return std::find(std::begin(EXACT_CODES), std::end(EXACT_CODES), code) != std::end(EXACT_CODES);
}

bool may_be_close(const std::string& code) {
    return std::find(std::begin(CLOSE_CODES), std::end(CLOSE_CODES), code) != std::end(CLOSE_CODES);
}

// The codes of the available table entries.
std::vector<std::string> available_codes() {
    std::vector<std::string> codes;
    for (int i = 0; i < CODEC_TABLE_SIZE; i++)
        if (codec_available(CODEC_TABLE[i])) codes.push_back(code_text(CODEC_TABLE[i].fourcc));
    return codes;
}

uint32_t table_entry_code(const std::string& code) {
    return static_cast<uint32_t>(static_cast<uint8_t>(code[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(code[3])) << 24;
}

const CodecEntry& table_entry(const std::string& code) { return *find_available_codec(table_entry_code(code)); }

class CodecOutputTest : public ::testing::TestWithParam<std::string> {
protected:
    TempDir dir;
};

// Five frames a second for 60 frames: a key frame must come by frame 50.
TEST_P(CodecOutputTest, ConvertsAndReadsBack) {
    const std::string code = GetParam();
    const CodecEntry& codec = table_entry(code);
    const std::string src = dir.file("r.jvq"), avi = dir.file("out.avi");
    const int width = 80, height = 60, rate = 5, samples = 2205, format = 3, frames = 60;
    Recording rec = make_recording(src, params(2, width, height, rate, samples, format), frames);

    ProcessResult conv = run_program({MOVRA, src, avi, code}, dir.path());
    ASSERT_EQ(conv.status, 0) << conv.err;
    EXPECT_EQ(conv.out, "");
    EXPECT_EQ(conv.err, "VIDEO 80x60px 5Hz - AUDIO 2x16b 11025Hz\n16/60\r32/60\r48/60\r60 frames (0 unused), " +
                            size_figure_text(file_size(avi)) + " Mbytes.\n");

    auto streams = probe_streams(avi, dir.path());
    ASSERT_EQ(streams.size(), 2u);
    std::map<std::string, std::string>& v = streams[0];
    EXPECT_EQ(v["codec_type"], "video");
    EXPECT_EQ(v["codec_name"], codec_name(codec));
    EXPECT_EQ(v["codec_tag_string"], codec.file_tag ? code : "[0][0][0][0]");
    EXPECT_EQ(v["width"], std::to_string(width));
    EXPECT_EQ(v["height"], std::to_string(height));
    EXPECT_EQ(v["r_frame_rate"], "5/1");
    EXPECT_EQ(v["nb_read_frames"], std::to_string(frames));
    std::map<std::string, std::string>& a = streams[1];
    EXPECT_EQ(a["codec_type"], "audio");
    EXPECT_EQ(a["codec_name"], "pcm_s16le");
    EXPECT_EQ(a["sample_rate"], "11025");
    EXPECT_EQ(a["channels"], "2");
    EXPECT_EQ(a["bits_per_sample"], "16");

    std::vector<bool> keys = key_frames(avi, dir.path());
    ASSERT_EQ(keys.size(), static_cast<size_t>(frames));
    EXPECT_TRUE(keys[0]);
    int since_key = 0;
    for (bool key : keys) {
        since_key = key ? 0 : since_key + 1;
        EXPECT_LT(since_key, rate * 10);
    }

    decode(avi, dir.file("v.bgr"), dir.file("a.pcm"), format, dir.path());
    Bytes pictures = read_bytes(dir.file("v.bgr"));
    ASSERT_EQ(pictures.size(), rec.pictures.size());
    ASSERT_TRUE(must_be_exact(code) || may_be_close(code)) << code << " is new: say whether it must be exact";
    if (must_be_exact(code)) {
        EXPECT_TRUE(pictures == rec.pictures);
    } else {
        // What the pixel format keeps, or what compression at these codes'
        // qualities keeps of full chroma.
        EXPECT_GE(psnr(pictures, rec.pictures), std::min(conversion_bound(codec), 35.0));
        // Compression itself loses little: 32 dB from the same pictures kept
        // exactly in the code's YUV (MJPG's full range differs slightly).
        const std::string reference = same_chroma_lossless_code(codec);
        if (code != reference) {
            ProcessResult ref = run_program({MOVRA, src, dir.file("ref.avi"), reference}, dir.path());
            ASSERT_EQ(ref.status, 0) << ref.err;
            decode(dir.file("ref.avi"), dir.file("ref.bgr"), "", 0, dir.path());
            EXPECT_GE(psnr(pictures, read_bytes(dir.file("ref.bgr"))), 32);
        }
    }
    EXPECT_TRUE(read_bytes(dir.file("a.pcm")) == rec.sound);

    // The same recording gives the same file each time, however the
    // encoder's threads happen to run.
    for (int run = 0; run < 3; run++) {
        ASSERT_EQ(run_program({MOVRA, src, dir.file("again.avi"), code}, dir.path()).status, 0);
        EXPECT_TRUE(read_bytes(dir.file("again.avi")) == read_bytes(avi)) << "run " << run;
    }

    // Every picture is opaque, for a reader that honours a fourth byte.
    ProcessResult rgba = run_shell("ffmpeg -nostdin -v error -y -i " + shell_quote(avi) +
                                       " -map 0:v -f rawvideo -pix_fmt rgba " + shell_quote(dir.file("v.rgba")),
                                   dir.path());
    ASSERT_EQ(rgba.status, 0) << rgba.err;
    const Bytes with_alpha = read_bytes(dir.file("v.rgba"));
    ASSERT_EQ(with_alpha.size(), rec.pictures.size() / 3 * 4);
    size_t transparent = 0;
    for (size_t i = 3; i < with_alpha.size(); i += 4) transparent += with_alpha[i] != 255;
    EXPECT_EQ(transparent, 0u);
}

INSTANTIATE_TEST_SUITE_P(Codes, CodecOutputTest, ::testing::ValuesIn(available_codes()),
                         [](const ::testing::TestParamInfo<std::string>& param_info) {
                             return param_info.param == "DIB " ? std::string("DIB") : param_info.param;
                         });

// Every lossless code gives back exactly the pictures at the smallest and
// oddest sizes, or, where its codec cannot, refuses the picture before
// anything is written.
TEST(LosslessCodes, ExactAtTinyAndOddSizes) {
    TempDir dir;
    const struct {
        int width, height;
    } sizes[] = {{1, 1}, {2, 2}, {3, 1}, {1, 3}, {2, 1}, {32, 1}, {1, 32}, {7, 5}, {65535, 1}, {1, 8000},
                 // FFV1 in one piece below 16 pixels, in slices from 16 on
                 {3, 3}, {15, 16}, {16, 15}, {16, 16}, {17, 16}, {16, 17}, {640, 15}, {640, 16}, {16, 480}};
    for (const auto& size : sizes) {
        const std::string src = dir.file("r.jvq"), avi = dir.file("out.avi");
        Recording rec = make_recording(src, params(2, size.width, size.height, 25, 0, 0), 3);
        for (const char* exact_code : EXACT_CODES) {
            const std::string code = exact_code;
            if (!find_available_codec(table_entry_code(code))) continue;
            const CodecEntry& codec = table_entry(code);
            SCOPED_TRACE(code + " at " + std::to_string(size.width) + "x" + std::to_string(size.height));
            unlink(avi.c_str());
            ProcessResult conv = run_program({MOVRA, src, avi, code}, dir.path());
            if (int64_t{size.width} * size.height < codec.min_pixels) {
                EXPECT_EQ(conv.status, 1);
                EXPECT_NE(conv.err.find(WENT_WRONG), std::string::npos) << conv.err;
                EXPECT_FALSE(exists(avi));
                continue;
            }
            ASSERT_EQ(conv.status, 0) << conv.err;
            decode(avi, dir.file("v.bgr"), "", 0, dir.path());
            const Bytes pictures = read_bytes(dir.file("v.bgr"));
            EXPECT_EQ(pictures.size(), rec.pictures.size());
            EXPECT_TRUE(pictures == rec.pictures);
        }
    }
}

using CodecRunTest = ConverterRuns;

// Every sound format, and none: the PCM stream as the recording holds it.
TEST_F(CodecRunTest, SoundFormats) {
    struct Case {
        int samples, format;
        const char* codec_name;
        int channels, bits;
    };
    std::vector<Case> cases = {
        {0, 0, nullptr, 0, 0},         {441, 0, "pcm_u8", 1, 8},    {441, 1, "pcm_s16le", 1, 16},
        {441, 2, "pcm_u8", 2, 8},      {882, 3, "pcm_s16le", 2, 16}, {0, 3, nullptr, 0, 0},
        {441, 3 | 4, "pcm_s16le", 2, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.samples) + " samples, format " + std::to_string(c.format));
        const std::string src = dir.file("r.jvq"), avi = dir.file("out.avi");
        Recording rec = make_recording(src, params(1, 32, 24, 50, c.samples, c.format), 20);
        ProcessResult conv = movra({src, avi, "ZMBV"});
        ASSERT_EQ(conv.status, 0) << conv.err;
        auto streams = probe_streams(avi, dir.path());
        ASSERT_EQ(streams.size(), c.codec_name ? 2u : 1u);
        EXPECT_EQ(streams[0]["codec_name"], "zmbv");
        EXPECT_EQ(streams[0]["nb_read_frames"], "20");
        EXPECT_EQ(streams[0]["r_frame_rate"], "50/1");
        if (!c.codec_name) {
            decode(avi, dir.file("v.bgr"), "", c.format, dir.path());
        } else {
            EXPECT_EQ(streams[1]["codec_name"], c.codec_name);
            EXPECT_EQ(streams[1]["sample_rate"], std::to_string(c.samples * 50));
            EXPECT_EQ(streams[1]["channels"], std::to_string(c.channels));
            EXPECT_EQ(streams[1]["bits_per_sample"], std::to_string(c.bits));
            decode(avi, dir.file("v.bgr"), dir.file("a.pcm"), c.format, dir.path());
            EXPECT_TRUE(read_bytes(dir.file("a.pcm")) == rec.sound);
        }
        EXPECT_TRUE(read_bytes(dir.file("v.bgr")) == rec.pictures);
    }
}

// GStreamer shows the MJPG file as ffmpeg does: its AVI demuxer and JPEG
// decoder, in the formats they choose as a player's pipeline lets them,
// give back every frame, as close to the recording's pictures as ffmpeg's
// decoding is. A JPEG of full chroma comes out of that decoder as 4:2:0,
// its colours displaced where the luma is written sampled 2x2.
TEST_F(CodecRunTest, MjpgShowsInGStreamerAsInFfmpeg) {
    const Recording rec = make_recording(dir.file("r.jvq"), params(2, 320, 200, 50, 882, 3), 25);
    ASSERT_EQ(movra({dir.file("r.jvq"), dir.file("out.avi"), "MJPG"}).status, 0);
    ProcessResult played = run_program({"/usr/bin/gst-launch-1.0", "-q", "filesrc", "location=" + dir.file("out.avi"), "!",
                                        "avidemux", "!", "jpegdec", "!", "videoconvert", "!", "video/x-raw,format=BGR",
                                        "!", "filesink", "location=" + dir.file("gst.bgr")},
                                       dir.path());
    ASSERT_EQ(played.status, 0) << played.err;
    decode(dir.file("out.avi"), dir.file("ffmpeg.bgr"), "", 0, dir.path());
    const Bytes gst = read_bytes(dir.file("gst.bgr")), ffmpeg = read_bytes(dir.file("ffmpeg.bgr"));
    ASSERT_EQ(gst.size(), rec.pictures.size());
    ASSERT_EQ(ffmpeg.size(), rec.pictures.size());
    const double by_ffmpeg = psnr(ffmpeg, rec.pictures), by_gstreamer = psnr(gst, rec.pictures);
    EXPECT_GE(by_ffmpeg, 25);
    EXPECT_NEAR(by_gstreamer, by_ffmpeg, 0.5);
}

// The codes whose file changes where the system refuses the encoder's
// threads: x264 then codes on one thread, the same file under every limit
// that refuses its eight.
const char* const CHANGED_BY_A_REFUSED_THREAD[] = {"H264"};

bool changed_by_a_refused_thread(const std::string& code) {
    return std::find(std::begin(CHANGED_BY_A_REFUSED_THREAD), std::end(CHANGED_BY_A_REFUSED_THREAD), code) !=
           std::end(CHANGED_BY_A_REFUSED_THREAD);
}

// One recording gives one file on every machine: on one processor and on
// every processor the test may use, and under limits on the tasks of a run,
// where the encoders open with fewer threads than they ask for.
TEST_F(CodecRunTest, OneFileOnEveryMachine) {
    make_recording(dir.file("r.jvq"), params(2, 320, 200, 50, 882, 3), 20);
    cpu_set_t cpus;
    ASSERT_EQ(sched_getaffinity(0, sizeof cpus, &cpus), 0);
    int first_cpu = 0;
    while (!CPU_ISSET(first_cpu, &cpus)) first_cpu++;
    const bool several_cpus = CPU_COUNT(&cpus) > 1;
    if (!several_cpus) std::cout << "[   SKIP   ] one processor only: the files of one and of several not compared\n";
    bool limits_tried = true;
    for (const std::string& code : available_codes()) {
        SCOPED_TRACE(code);
        const std::string avi = dir.file("all.avi");
        ASSERT_EQ(movra({dir.file("r.jvq"), avi, code}).status, 0);
        const Bytes on_all = read_bytes(avi);
        if (several_cpus) {
            ProcessResult one = run_program({"/usr/bin/taskset", "-c", std::to_string(first_cpu), MOVRA,
                                             dir.file("r.jvq"), dir.file("one.avi"), code},
                                            dir.path());
            ASSERT_EQ(one.status, 0) << one.err;
            EXPECT_TRUE(read_bytes(dir.file("one.avi")) == on_all) << "one processor";
        }
        Bytes refused;  // the file where the encoder's threads were refused
        for (int max : {1, 4}) {
            TaskLimit limit(max);
            if (!limit.made()) {
                limits_tried = false;
                break;
            }
            const std::string limited = dir.file("limited.avi");
            ProcessResult r = run_shell(HANG_GUARD + limit.inside(q(MOVRA) + " " + q(dir.file("r.jvq")) + " " +
                                                                  q(limited) + " " + q(code)),
                                        dir.path());
            ASSERT_EQ(r.status, 0) << max << " tasks: " << r.err;
            if (!changed_by_a_refused_thread(code)) {
                EXPECT_TRUE(read_bytes(limited) == on_all) << max << " tasks";
            } else if (refused.empty()) {
                refused = read_bytes(limited);
            } else {
                EXPECT_TRUE(read_bytes(limited) == refused) << max << " tasks";
            }
        }
    }
    if (!limits_tried) std::cout << "[   SKIP   ] a limit on tasks needs root and a pids cgroup: not tried\n";
}

// A code in any case finds its compressor; the file carries the usual
// spelling.
TEST_F(CodecRunTest, CodeInLowerCase) {
    make_recording(dir.file("r.jvq"), params(1, 32, 24, 25, 0, 0), 3);
    for (const char* code : {"mjpg", "Ffv1", "dib "}) {
        const CodecEntry* codec = &table_entry(code);
        ProcessResult conv = movra({dir.file("r.jvq"), dir.file("out.avi"), code});
        ASSERT_EQ(conv.status, 0) << conv.err;
        auto streams = probe_streams(dir.file("out.avi"), dir.path());
        ASSERT_EQ(streams.size(), 1u);
        EXPECT_EQ(streams[0]["codec_tag_string"],
                  codec->file_tag ? code_text(codec->file_tag) : "[0][0][0][0]")
            << code;
        EXPECT_EQ(streams[0]["nb_read_frames"], "3");
    }
}

// No installed compressor serves the code, or the one that does refuses the
// picture: nothing is created, and a file of the target name stays as it
// was.
TEST_F(CodecRunTest, CodeOrPictureRefusedBeforeTheTargetIsTouched) {
    struct Case {
        const char* code;
        int width, height;
        const char* why;  // what the library says, between the description and the error
    };
    const std::vector<Case> cases = {
        {"ABCD", 32, 24, "movra: no installed codec has the code ABCD (movra -h lists them)\n"},
        // a typing error
        {"MJGP", 32, 24, "movra: no installed codec has the code MJGP (movra -h lists them)\n"},
        {"H264", 33, 24, "width not divisible by 2 (33x24)\n"},  // 4:2:0 needs an even width
        {"XVID", 33, 24, "movra: XVID needs an even width and height: the picture is 33x24\n"},
        {"XVID", 32, 25, "movra: XVID needs an even width and height: the picture is 32x25\n"},
        {"ULRG", 3, 1, "movra: ULRG does not keep pictures of fewer than 4 pixels\n"},
    };
    for (const Case& c : cases) {
        for (int samples : {0, 441}) {
            SCOPED_TRACE(std::string(c.code) + ", " + std::to_string(samples) + " samples");
            // A code of the table that this libavcodec lacks is not tried.
            const bool no_codec = std::string(c.why).rfind("movra: no installed codec", 0) == 0;
            if (!no_codec && !find_available_codec(table_entry_code(c.code))) continue;
            make_recording(dir.file("r.jvq"), params(1, c.width, c.height, 25, samples, 1), 5);
            for (bool existing : {false, true}) {
                unlink(dir.file("out.avi").c_str());
                if (existing) {
                    ASSERT_TRUE(write_bytes(dir.file("out.avi"), Bytes(1000, 0x55)));
                }
                ProcessResult r = movra({dir.file("r.jvq"), dir.file("out.avi"), c.code});
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.out, "");
                const std::string description = "VIDEO " + std::to_string(c.width) + "x" +
                                                std::to_string(c.height) + "px 25Hz - " +
                                                (samples ? "AUDIO 1x16b 11025Hz\n" : "NO AUDIO\n");
                EXPECT_EQ(r.err.substr(0, description.size()), description);
                EXPECT_TRUE(ends_with(r.err, WENT_WRONG)) << r.err;
                // Said once, and nothing else of the library's.
                const std::string said = r.err.substr(description.size(), r.err.size() - description.size() - WENT_WRONG.size());
                EXPECT_EQ(said.substr(said.find(']') == std::string::npos ? 0 : said.find(']') + 2), c.why) << r.err;
                if (existing) {
                    EXPECT_EQ(read_bytes(dir.file("out.avi")), Bytes(1000, 0x55));
                } else {
                    EXPECT_FALSE(exists(dir.file("out.avi")));
                }
            }
        }
    }
}

// A converter without its codec layer, or beside one that cannot be
// loaded, says what codec mode needs, with the loader's reason, in the run
// and in the usage text; nothing is created, and an old target keeps its
// bytes.
TEST_F(CodecRunTest, CodecModeSaysWhatItNeeds) {
    namespace fs = std::filesystem;
    const std::string needed = "codec mode needs the codec layer, from the movra-codecs package";
    const struct {
        const char* layer;  // what lies beside the converter
        std::string said;
    } cases[] = {
        {"nothing", needed},
        {"a file that is not a library",
         needed + ", which cannot be loaded: " + dir.file("not-a-library/libmovra_codecs.so") + ": invalid ELF header"},
    };
    make_recording(dir.file("r.jvq"), params(1, 16, 8, 50, 0, 0), 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layer);
        const std::string alone = dir.file(std::string(c.layer) == "nothing" ? "alone" : "not-a-library");
        fs::create_directories(alone);
        const std::string movra = alone + "/movra";
        fs::copy_file(MOVRA, movra);
        if (std::string(c.layer) != "nothing") {
            ASSERT_TRUE(write_bytes(alone + "/libmovra_codecs.so", Bytes(4096, 0x7F)));
        }
        ProcessResult usage = run_program({movra, "-h"}, dir.path());
        EXPECT_EQ(usage.status, 1);
        EXPECT_TRUE(ends_with(usage.out, "target\n\n\n- " + c.said + "\n")) << usage.out;
        for (const char* code : {"FFV1", "DIB ", "MJPX"}) {
            SCOPED_TRACE(code);
            for (bool existing : {false, true}) {
                unlink(dir.file("out.avi").c_str());
                if (existing) {
                    ASSERT_TRUE(write_bytes(dir.file("out.avi"), Bytes(1000, 0x55)));
                }
                ProcessResult r = run_program({movra, dir.file("r.jvq"), dir.file("out.avi"), code}, dir.path());
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.out, "");
                EXPECT_EQ(r.err, "VIDEO 16x8px 50Hz - NO AUDIO\nmovra: " + c.said + "\n" + WENT_WRONG);
                if (existing) {
                    EXPECT_EQ(read_bytes(dir.file("out.avi")), Bytes(1000, 0x55));
                } else {
                    EXPECT_FALSE(exists(dir.file("out.avi")));
                }
            }
        }
    }
}

// Too little memory to map FFmpeg's libraries, where the converter itself
// still runs: the loader's reason names the library that did not fit. A
// sanitized converter cannot run under a limit on its address space.
TEST_F(CodecRunTest, ALayerThatDoesNotFitInMemorySaysSo) {
    if (getenv("ASAN_OPTIONS")) {
        std::cout << "[   SKIP   ] a sanitized converter under a limit on its memory: not tried\n";
        return;
    }
    make_recording(dir.file("r.jvq"), params(1, 16, 8, 50, 0, 0), 3);
    const std::string limited = "ulimit -v 60000 && exec " + q(MOVRA) + " " + q(dir.file("r.jvq")) + " ";
    ProcessResult raw = run_shell(limited + q(dir.file("raw.avi")), dir.path());
    ASSERT_EQ(raw.status, 0) << raw.err;
    ProcessResult coded = run_shell(limited + q(dir.file("out.avi")) + " FFV1", dir.path());
    EXPECT_EQ(coded.status, 1);
    const std::string head = "VIDEO 16x8px 50Hz - NO AUDIO\nmovra: codec mode needs the codec layer, from the "
                             "movra-codecs package, which cannot be loaded: ";
    // The description, the line with a reason after the head, the error.
    EXPECT_EQ(coded.err.substr(0, head.size()), head);
    EXPECT_TRUE(ends_with(coded.err, WENT_WRONG)) << coded.err;
    EXPECT_GT(coded.err.size(), head.size() + 1 + WENT_WRONG.size()) << coded.err;
    EXPECT_EQ(std::count(coded.err.begin(), coded.err.end(), '\n'), 3) << coded.err;
    EXPECT_FALSE(exists(dir.file("out.avi")));
}

TEST_F(CodecRunTest, TargetsThatCannotBeCreated) {
    make_recording(dir.file("r.jvq"), params(1, 8, 6, 50, 0, 0), 2);
    const Bytes before = read_bytes(dir.file("r.jvq"));
    ASSERT_EQ(symlink(dir.file("r.jvq").c_str(), dir.file("link.avi").c_str()), 0);
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    for (std::string target : {dir.file("no/such/dir/out.avi"), dir.file("sub"), dir.file("r.jvq"),
                               dir.file("link.avi"), dir.path() + "/sub/../r.jvq"}) {
        ProcessResult r = movra({dir.file("r.jvq"), target, "FFV1"});
        EXPECT_EQ(r.status, 1) << target;
        EXPECT_EQ(r.err, "VIDEO 8x6px 50Hz - NO AUDIO\n" + CANNOT_CREATE) << target;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(read_bytes(dir.file("r.jvq")), before);
    EXPECT_TRUE(exists(dir.file("link.avi")));
    // Only files are deleted to make room for the target.
    struct stat status;
    EXPECT_TRUE(stat(dir.file("sub").c_str(), &status) == 0 && S_ISDIR(status.st_mode));
}

// With a code the target "-" is a file of that name in the working
// directory, and standard output stays empty.
TEST_F(CodecRunTest, TargetDashIsAFile) {
    Recording rec = make_recording(dir.file("r.jvq"), params(2, 16, 12, 25, 441, 3), 4);
    ProcessResult r = run_shell("cd " + shell_quote(dir.path()) + " && exec " + shell_quote(MOVRA) +
                                    " r.jvq - FFV1",
                                dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "VIDEO 16x12px 25Hz - AUDIO 2x16b 11025Hz\n4 frames (0 unused), " +
                         size_figure_text(file_size(dir.file("-"))) + " Mbytes.\n");
    auto streams = probe_streams(dir.file("-"), dir.path());
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0]["nb_read_frames"], "4");
    decode(dir.file("-"), dir.file("v.bgr"), dir.file("a.pcm"), 3, dir.path());
    EXPECT_TRUE(read_bytes(dir.file("v.bgr")) == rec.pictures);
    EXPECT_TRUE(read_bytes(dir.file("a.pcm")) == rec.sound);
}

}  // namespace
