// jvqmake: its options, and the program run as a user runs it, its recording
// read back by the converter's decoders and compared with its dumps.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "decode_recording.h"
#include "jvqmake_options.h"
#include "process.h"
#include "temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The arguments go in without a program name, so argv[0] is already the first option or the
// output.
bool parse(const std::vector<std::string>& args, JvqmakeOptions* o, std::string* error) {
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    return parse_jvqmake_args(static_cast<int>(argv.size()), argv.data(), o, error);
}

// The arguments, then the values that must come out, given or by default. `format` joins the sound
// kind in bits 0-1 with the line mode in bits 2-3: 16m is 1 and line mode 3 adds 12, which makes
// 13.
struct GoodCase {
    std::vector<std::string> args;
    int version, width, height, rate, samples, format, frames, empty_every;
};

TEST(JvqmakeOptions, ValuesAndDefaults) {
    // Unless --samples is given, the samples per frame are 44100 divided by the rate, rounded to
    // nearest: 50 gives 882, 60 gives 735, and 255 gives 173 from 172.94. Without sound they are
    // 0. The cases also mix "--rate 60" with "--rate=30" and put the output name before the
    // options as well as after them.
    const GoodCase cases[] = {
        {{"out.jvq"}, 1, 320, 200, 50, 882, 3, 100, 0},
        {{"--rate", "60", "out.jvq"}, 1, 320, 200, 60, 735, 3, 100, 0},
        {{"--rate=30", "out.jvq"}, 1, 320, 200, 30, 1470, 3, 100, 0},
        {{"--sound", "none", "out.jvq"}, 1, 320, 200, 50, 0, 0, 100, 0},
        {{"--sound", "none", "--samples", "0", "--line-mode", "1", "out.jvq"}, 1, 320, 200, 50, 0, 4, 100, 0},
        {{"out.jvq", "--version", "2", "--size", "768x544", "--sound", "8m"}, 2, 768, 544, 50, 882, 0, 100, 0},
        {{"--sound=16m", "--samples=100", "--line-mode=3", "--frames", "0", "o"}, 1, 320, 200, 50, 100, 13, 0, 0},
        {{"--sound", "8s", "--line-mode", "2", "--empty-every", "4", "o"}, 1, 320, 200, 50, 882, 10, 100, 4},
        {{"--size", "1x1", "--rate", "255", "o"}, 1, 1, 1, 255, 173, 3, 100, 0},
    };
    for (const GoodCase& c : cases) {
        JvqmakeOptions o;
        std::string error;
        ASSERT_TRUE(parse(c.args, &o, &error)) << error;
        EXPECT_EQ(o.params.version, c.version);
        EXPECT_EQ(o.params.width, c.width);
        EXPECT_EQ(o.params.height, c.height);
        EXPECT_EQ(o.params.frame_rate, c.rate);
        EXPECT_EQ(o.params.audio_samples, c.samples);
        EXPECT_EQ(o.params.audio_format, c.format);
        EXPECT_EQ(o.frames, c.frames);
        EXPECT_EQ(o.empty_every, c.empty_every);
        // None of the cases gives these two options, so both flags must keep their defaults.
        EXPECT_FALSE(o.unusual);
        EXPECT_FALSE(o.frame_count_set);
    }

    JvqmakeOptions o;
    std::string error;
    // A negative frame count is a legal value here, so whether the option was given is checked
    // through frame_count_set and not through the number.
    ASSERT_TRUE(parse({"--unusual", "--variant", "9", "--frame-count", "-5", "--dump-video", "v.bgr",
                       "--dump-audio=a.pcm", "x.jvq"},
                      &o, &error));
    EXPECT_TRUE(o.unusual);
    EXPECT_EQ(o.variant, 9u);
    EXPECT_TRUE(o.frame_count_set);
    EXPECT_EQ(o.frame_count, -5);
    EXPECT_EQ(o.dump_video, "v.bgr");
    EXPECT_EQ(o.dump_audio, "a.pcm");
    EXPECT_EQ(o.output, "x.jvq");
    EXPECT_EQ(o.colours, 0);
    // Both ends of the accepted range and a value between them; 0 and 257 are among the refused
    // arguments below. Until the option is given the value is 0, which stands for no limit.
    for (int colours : {1, 16, 256}) {
        ASSERT_TRUE(parse({"--colours", std::to_string(colours), "x.jvq"}, &o, &error)) << error;
        EXPECT_EQ(o.colours, colours);
    }
    // Help is accepted although the arguments name no output file.
    ASSERT_TRUE(parse({"--help"}, &o, &error));
    EXPECT_TRUE(o.help);
}

TEST(JvqmakeOptions, RefusesBadArguments) {
    // Each case breaks one rule. A side of 65536 no longer fits the header's 16 bits; 8192x4096
    // has sides that fit, but its 33,554,432 pixels are too many. 2147483648 is one past the
    // largest int32_t. "--version" followed by "o" takes "o" as its value, while at the end of the
    // line it has no value at all. Numbers with a sign or text around them, such as "+5x5" and
    // "12abc", are refused whole and not read in part.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"a.jvq", "b.jvq"},
        {"--colour", "o"},
        {"-", "o"},
        {"--version", "3", "o"},
        {"--version", "o"},
        {"o", "--version"},
        {"--size", "0x10", "o"},
        {"--size", "10", "o"},
        {"--size", "10x", "o"},
        {"--size", "65536x1", "o"},
        {"--size", "8192x4096", "o"},
        {"--size", "+5x5", "o"},
        {"--rate", "0", "o"},
        {"--rate", "256", "o"},
        {"--sound", "24s", "o"},
        {"--samples", "-1", "o"},
        {"--samples", "65536", "o"},
        {"--sound", "none", "--samples", "5", "o"},
        {"--frames", "-1", "o"},
        {"--frames", "12abc", "o"},
        {"--line-mode", "4", "o"},
        {"--empty-every", "0", "o"},
        {"--frame-count", "2147483648", "o"},
        {"--unusual=1", "o"},
        {"--dump-video=", "o"},
        {"--colours", "0", "o"},
        {"--colours", "257", "o"},
        {"--colours", "-16", "o"},
        {"--colours", "16x", "o"},
        {"--colours=", "o"},
        {"o", "--colours"},
    };
    for (const auto& args : cases) {
        // Names the failing case in the message, as the loop goes on after a failure.
        std::string joined;
        for (const std::string& a : args) joined += a + " ";
        JvqmakeOptions o;
        std::string error;
        EXPECT_FALSE(parse(args, &o, &error)) << joined;
        // A refusal must also say why, since the error text is all that the user gets to see.
        EXPECT_FALSE(error.empty()) << joined;
    }
}

// The recording decodes to the dumped pictures and sound, record by record,
// here with every less common choice at once.
TEST(Jvqmake, RecordingMatchesItsDumps) {
    // header_frames is the count that the header states, which --frame-count can set apart from
    // the records written. bytes_per_sample covers all channels: 2 for 8s and 4 for 16s.
    struct Case {
        std::vector<std::string> args;
        int width, height, frames, samples, bytes_per_sample, header_frames;
    };
    // The second case states 9 frames but writes 7, so the reader has to stop at the end of the
    // file. Its rate of 25 gives 44100 / 25 = 1764 samples a frame. The third has no sound, so its
    // audio dump must be empty.
    const Case cases[] = {
        {{"--version", "2", "--size", "21x9", "--frames", "12", "--empty-every", "4", "--line-mode",
          "1", "--sound", "8s", "--samples", "30", "--unusual", "--variant", "4"},
         21, 9, 12, 30, 2, 12},
        {{"--size", "40x30", "--frames", "7", "--sound", "16s", "--rate", "25", "--frame-count", "9"},
         40, 30, 7, 1764, 4, 9},
        {{"--size", "17x5", "--frames", "5", "--sound", "none"}, 17, 5, 5, 0, 0, 5},
        {{"--size", "33x20", "--frames", "6", "--colours", "16", "--empty-every", "3", "--version", "2"},
         33, 20, 6, 882, 4, 6},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::vector<std::string> argv = {JVQMAKE_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // The dump options and the output name come last and are the same for each case, so the
        // table holds only what varies.
        argv.insert(argv.end(), {"--dump-video", dir.file("v.bgr"), "--dump-audio", dir.file("a.pcm"),
                                 dir.file("r.jvq")});
        ProcessResult run = run_program(argv, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "");

        const Bytes video = read_bytes(dir.file("v.bgr")), audio = read_bytes(dir.file("a.pcm"));
        const size_t picture = static_cast<size_t>(c.width) * c.height * 3;
        const size_t sound = static_cast<size_t>(c.samples) * c.bytes_per_sample;
        // The dumps have no header or separators. In the first case a picture takes 21 * 9 * 3 =
        // 567 bytes and 12 of them 6804, empty records included. These sizes must hold before the
        // loop below cuts the dumps into slices, or its iterators would run past the end.
        ASSERT_EQ(video.size(), picture * c.frames);
        ASSERT_EQ(audio.size(), sound * c.frames);

        DecodedRecording d;
        ASSERT_TRUE(decode_recording(dir.file("r.jvq"), &d));
        EXPECT_EQ(d.header.frame_count, c.header_frames);
        // Counts the records really read, which is 7 in the case whose header states 9.
        ASSERT_EQ(d.pictures.size(), static_cast<size_t>(c.frames));
        EXPECT_TRUE(d.all_consumed);
        // Slice i of each dump belongs to record i. Without sound the slices are empty, and so is
        // the decoded sound they are compared with.
        for (int i = 0; i < c.frames; i++) {
            EXPECT_EQ(d.pictures[i], Bytes(video.begin() + i * picture, video.begin() + (i + 1) * picture))
                << "frame " << i;
            EXPECT_EQ(d.sounds[i], Bytes(audio.begin() + i * sound, audio.begin() + (i + 1) * sound))
                << "frame " << i;
        }
    }
}

TEST(Jvqmake, EveryNthRecordIsEmpty) {
    TempDir dir;
    ProcessResult run = run_program(
        {JVQMAKE_PATH, "--size", "8x8", "--frames", "9", "--empty-every", "3", dir.file("r.jvq")}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    DecodedRecording d;
    ASSERT_TRUE(decode_recording(dir.file("r.jvq"), &d));
    ASSERT_EQ(d.outcomes.size(), 9u);
    // Counting from 0, records 2, 5 and 8 are empty. The others must be coded as changed pictures.
    for (size_t i = 0; i < 9; i++)
        EXPECT_EQ(d.outcomes[i], i % 3 == 2 ? PICTURE_EMPTY : PICTURE_CHANGED) << i;
}

// The distinct colours of top-down BGR pictures.
std::set<uint32_t> colours_of(const Bytes& bgr) {
    // Each pixel is packed with blue lowest and red highest, so the bytes 10 20 30 in hexadecimal
    // become 0x302010. The set drops the repeats.
    std::set<uint32_t> colours;
    for (size_t i = 0; i + 2 < bgr.size(); i += 3)
        colours.insert(bgr[i] | bgr[i + 1] << 8 | static_cast<uint32_t>(bgr[i + 2]) << 16);
    return colours;
}

// With --colours N every picture of every scene holds at most N colours, and
// all of them together too: one palette serves the recording. Noise, which
// reaches every corner of the colour cube, shows all N of the palette, black
// and (from two on) white among them. Without the option the scenes hold
// many more.
TEST(Jvqmake, ColoursBoundEveryPictureAndTheRecording) {
    const struct {
        const char* scene;
        int colours;  // 0: the option not given
    } cases[] = {
        {"moving", 16}, {"still", 16}, {"scroll", 16}, {"noise", 16},
        {"moving", 1},  {"noise", 2},  {"noise", 256}, {"moving", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.scene) + " " + std::to_string(c.colours));
        TempDir dir;
        std::vector<std::string> argv = {JVQMAKE_PATH, "--size", "160x120", "--frames", "8", "--sound", "none",
                                         "--scene", c.scene, "--version", "2"};
        if (c.colours) argv.insert(argv.end(), {"--colours", std::to_string(c.colours)});
        argv.push_back(dir.file("r.jvq"));
        ProcessResult run = run_program(argv, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        DecodedRecording d;
        ASSERT_TRUE(decode_recording(dir.file("r.jvq"), &d));
        ASSERT_EQ(d.pictures.size(), 8u);
        // Gathered over the whole recording, because pictures that each keep to 16 colours could
        // still hold 32 together if each had a palette of its own.
        std::set<uint32_t> all;
        for (const Bytes& picture : d.pictures) {
            const std::set<uint32_t> in_picture = colours_of(picture);
            if (c.colours) {
                EXPECT_LE(in_picture.size(), static_cast<size_t>(c.colours));
            }
            all.insert(in_picture.begin(), in_picture.end());
        }
        if (!c.colours) {
            // 256 is the highest limit that the option takes, so a scene left alone must go beyond
            // it; otherwise the bound in the other cases would prove little.
            EXPECT_GT(all.size(), 256u);
            continue;
        }
        EXPECT_LE(all.size(), static_cast<size_t>(c.colours));
        // Only noise is sure to use the full palette; the other scenes may hold fewer colours than
        // the limit, so for them the upper bound is the whole test.
        if (std::string(c.scene) != "noise") continue;
        EXPECT_EQ(all.size(), static_cast<size_t>(c.colours));
        EXPECT_EQ(all.count(0x000000), 1u);
        EXPECT_EQ(all.count(0xFFFFFF), c.colours >= 2 ? 1u : 0u);
    }
}

TEST(Jvqmake, HelpAndErrors) {
    TempDir dir;
    ProcessResult help = run_program({JVQMAKE_PATH, "--help"}, dir.path());
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: jvqmake"), std::string::npos);
    EXPECT_NE(help.out.find("\n  --colours N "), std::string::npos) << help.out;

    // No output name, two bad values, and last a command line in good order whose output directory
    // does not exist, which fails only when the file is to be made.
    const std::vector<std::vector<std::string>> bad = {
        {JVQMAKE_PATH},
        {JVQMAKE_PATH, "--sound", "loud", dir.file("r.jvq")},
        {JVQMAKE_PATH, "--colours", "300", dir.file("r.jvq")},
        {JVQMAKE_PATH, dir.file("missing-dir/r.jvq")},
    };
    for (const auto& argv : bad) {
        ProcessResult r = run_program(argv, dir.path());
        EXPECT_EQ(r.status, 1) << argv.back();
        EXPECT_EQ(r.out, "");
        // rfind with position 0 can match only at the very start, so the message has to begin with
        // the program's name.
        EXPECT_EQ(r.err.rfind("jvqmake: ", 0), 0u) << r.err;
    }
    // read_bytes gives an empty result for a file that does not exist, so this holds when none was
    // made.
    EXPECT_TRUE(read_bytes(dir.file("r.jvq")).empty()) << "nothing written after a bad option";
}

}  // namespace
