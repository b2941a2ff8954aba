// Small OpenDML files over several RIFFs, made by the converter with lowered
// layout limits, read back by ffprobe, ffmpeg and mediainfo from a file and
// from a pipe: every frame, the pictures and sound that went in, seeking to a
// late frame, and the file named OpenDML.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jvq_writer.h"
#include "odml_riff_check.h"
#include "process.h"
#include "temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs a converter that takes its two size limits as arguments, so that recordings of a few dozen
// frames already spread over several RIFFs. For each case the fixture writes a recording and keeps
// its pictures and sound, which later serve as the reference for everything decoded. The AVI is
// made once as a file and once on standard output, its structure is checked directly, and then the
// outside tools read it. make_recording has to come first, because the other helpers depend on the
// recording, pictures and sound it leaves in the fixture.
const std::string ODML_MOVRA = ODML_MOVRA_PATH;

struct Case {
    const char* name;
    int version, width, height, rate, samples, format;
    int records;
    int32_t frame_count;   // the header's count; above the records for an early end
    uint64_t riff_bytes;   // the lowered RIFF limit
    uint32_t riffs;        // RIFFs of the complete file
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The limits decide the number of RIFFs. In the first case a frame takes 8 + 112 x 21 bytes of
// video and 8 + 1764 of sound, 4132 in all; seven fit into 30000 and eight do not, so 40 frames
// need 6 RIFFs. In the second the 441 bytes of sound are odd and take a padding byte, giving 2158
// a frame, three to a RIFF and 10 RIFFs.
const Case CASES[] = {
    {"stereo16_v1", 1, 37, 21, 25, 441, 3, 40, 40, 30000, 6},
    {"mono8_odd_v2", 2, 33, 17, 25, 441, 0, 30, 30, 8000, 10},
    {"silent_lines1", 1, 16, 8, 50, 0, 4, 60, 60, 4096, 7},
    {"stereo8_ends_early", 2, 37, 21, 25, 441, 2, 31, 45, 20000, 0},
};

class OdmlFfmpegTest : public ::testing::TestWithParam<Case> {
protected:
    TempDir dir;
    jvq::RecordingParams params;
    std::vector<Bytes> pictures;  // each frame's picture, top-down bgr24
    Bytes sound;

    // Appends to pictures and sound, so it is meant to be called once per fixture. The header gets
    // frame_count, which may be higher than the records really written.
    void make_recording(const Case& c) {
        params.version = c.version;
        params.width = c.width;
        params.height = c.height;
        params.frame_rate = c.rate;
        params.audio_samples = c.samples;
        params.audio_format = c.format;
        jvq::RecordingWriter writer(params);
        Bytes picture, pcm;
        for (int i = 0; i < c.records; i++) {
            jvq::make_test_picture(c.width, c.height, i, picture);
            jvq::make_test_tone(params, i, pcm);
            writer.add_frame(picture.data(), c.samples ? pcm.data() : nullptr);
            // Must follow add_frame: the reference is the picture the writer expects to be
            // decoded, not the one handed in.
            pictures.push_back(writer.expected_picture());
            if (c.samples) sound.insert(sound.end(), pcm.begin(), pcm.end());
        }
        ASSERT_TRUE(writer.write_file(dir.file("r.jvq"), c.frame_count));
    }

    ProcessResult convert(const Case& c, const std::string& target) {
        // A classic RIFF size limit of 1000 bytes: every one of these files is OpenDML.
        return run_program({ODML_MOVRA, "1000", std::to_string(c.riff_bytes), dir.file("r.jvq"), target},
                           dir.path());
    }

    // The prefix keeps the outputs of the file run and the pipe run apart, so that one cannot pass
    // on files left by the other. The input must already be quoted for the shell.
    std::string decode_command(const Case& c, const std::string& input, const std::string& prefix) {
        std::string cmd = "ffmpeg -nostdin -v error -y -i " + input + " -map 0:v -f rawvideo -pix_fmt bgr24 " +
                          shell_quote(dir.file(prefix + ".bgr"));
        if (c.samples)
            cmd += std::string(" -map 0:a ") + ((c.format & 1) ? "-f s16le -c:a pcm_s16le " : "-f u8 -c:a pcm_u8 ") +
                   shell_quote(dir.file(prefix + ".pcm"));
        return cmd;
    }

    // Sizes are compared separately because they tell a lost frame from a wrong pixel, which the
    // plain true or false of the second check does not.
    void expect_decoded(const Case& c, const std::string& prefix) {
        Bytes all;
        for (const Bytes& p : pictures) all.insert(all.end(), p.begin(), p.end());
        Bytes video = read_bytes(dir.file(prefix + ".bgr"));
        EXPECT_EQ(video.size(), all.size()) << prefix;
        EXPECT_TRUE(video == all) << prefix;
        if (!c.samples) return;
        Bytes audio = read_bytes(dir.file(prefix + ".pcm"));
        EXPECT_EQ(audio.size(), sound.size()) << prefix;
        EXPECT_TRUE(audio == sound) << prefix;
    }
};

TEST_P(OdmlFfmpegTest, ReadBackFromFileAndPipe) {
    const Case& c = GetParam();
    make_recording(c);
    // A fatal assertion inside a helper returns only from that helper, so the test has to stop
    // here itself.
    if (HasFatalFailure()) return;
    const std::string avi = dir.file("out.avi");
    ProcessResult to_file = convert(c, avi);
    ASSERT_EQ(to_file.status, 0) << to_file.err;
    // Uses the records written, not the header's count: the case that ends early declares 45
    // frames and must report 31. The text stops after "0." and so asks only for a size below one
    // Mbyte.
    const std::string summary = std::to_string(c.records) + " frames (0 unused), 0.";
    EXPECT_NE(to_file.err.find(summary), std::string::npos) << to_file.err;
    const Bytes file = read_bytes(avi);

    ProcessResult to_stdout = convert(c, "-");
    ASSERT_EQ(to_stdout.status, 0);
    EXPECT_TRUE(to_stdout.out == std::string(file.begin(), file.end())) << "standard output differs from the file";

    // A file that ended early is finished for the frames it holds.
    check_odml_file(read_from_bytes(file), file.size(),
                    {static_cast<uint32_t>(c.records), static_cast<uint32_t>(c.samples),
                     static_cast<uint32_t>(((3 * c.width + 3) & ~3) * c.height),
                     static_cast<uint32_t>(jvq::audio_bytes_per_frame(params)), c.riff_bytes, c.riffs});

    ProcessResult probe = run_program({"/usr/bin/ffprobe", "-v", "error", "-count_frames", "-select_streams", "v",
                                       "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", avi},
                                      dir.path());
    ASSERT_EQ(probe.status, 0) << probe.err;
    EXPECT_EQ(probe.out, std::to_string(c.records) + "\n");

    ProcessResult from_file = run_shell(decode_command(c, shell_quote(avi), "file"), dir.path());
    ASSERT_EQ(from_file.status, 0) << from_file.err;
    expect_decoded(c, "file");
    // The converter's messages are dropped so that the error text below holds ffmpeg's alone.
    ProcessResult from_pipe = run_shell(shell_quote(ODML_MOVRA) + " 1000 " + std::to_string(c.riff_bytes) + " " +
                                            shell_quote(dir.file("r.jvq")) + " - 2>/dev/null | " +
                                            decode_command(c, "-", "pipe"),
                                        dir.path());
    ASSERT_EQ(from_pipe.status, 0) << from_pipe.err;
    expect_decoded(c, "pipe");

    // A late frame, in the last RIFF, found through the indexes.
    const int late = c.records - 3;
    // With -ss ahead of -i ffmpeg seeks in the input instead of decoding up to the time, so a
    // wrong index would give another picture or none.
    ProcessResult seek = run_program({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-ss",
                                      std::to_string(static_cast<double>(late) / c.rate), "-i", avi, "-frames:v",
                                      "1", "-f", "rawvideo", "-pix_fmt", "bgr24", dir.file("seek.bgr")},
                                     dir.path());
    ASSERT_EQ(seek.status, 0) << seek.err;
    EXPECT_TRUE(read_bytes(dir.file("seek.bgr")) == pictures[late]);

    ProcessResult info = run_program(
        {"/usr/bin/mediainfo", "--Inform=General;%Format_Profile%|%FrameCount%|%Duration%", avi}, dir.path());
    ASSERT_EQ(info.status, 0) << info.err;
    // The duration is in milliseconds and comes out whole in each case, such as 31 x 1000 / 25 =
    // 1240 for the recording that ends early.
    EXPECT_EQ(info.out, "OpenDML|" + std::to_string(c.records) + "|" +
                            std::to_string(c.records * 1000 / c.rate) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Recordings, OdmlFfmpegTest, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& param_info) { return std::string(param_info.param.name); });

}  // namespace
