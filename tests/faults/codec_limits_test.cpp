// Codec mode where the system holds back: a limit on the tasks a run may
// have, which refuses the encoders' and the converter's threads, and
// encoders that cannot be set up or fail in the middle of a run, as when
// memory runs out. Every run goes through a guard against a hang.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "converter_runs.h"
#include "jvq_writer.h"
#include "test_recordings.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A cgroup whose processes may have at most `max` tasks, threads included,
// made for the test and removed with it; none where it cannot be made (not
// root, or no pids controller mounted).
class TaskLimit {
public:
    explicit TaskLimit(int max) {
        if (geteuid() != 0) return;
        for (const char* root : {"/sys/fs/cgroup/pids", "/sys/fs/cgroup"}) {
            const std::string dir = std::string(root) + "/movra-test-" + std::to_string(getpid());
            if (mkdir(dir.c_str(), 0755) != 0) continue;
            std::ofstream limit(dir + "/pids.max");
            limit << max << "\n";
            limit.close();
            if (limit) {
                dir_ = dir;
                return;
            }
            rmdir(dir.c_str());
        }
    }
    ~TaskLimit() {
        if (!dir_.empty()) rmdir(dir_.c_str());
    }
    bool made() const { return !dir_.empty(); }
    // A shell command that runs `command` in the cgroup. A sanitized
    // program's leak check needs a thread of its own at the end, which the
    // limit refuses: it is left out there.
    std::string inside(const std::string& command) const {
        return "sh -c " + shell_quote("echo $$ > " + shell_quote(dir_ + "/cgroup.procs") +
                                      " && ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" exec " + command);
    }

private:
    std::string dir_;
};

class CodecLimits : public ConverterRuns {
protected:
    // Decodes the file's video to top-down bgr24 and its sound to 16-bit
    // PCM, in the test's directory.
    bool decode(const std::string& avi) {
        ProcessResult r = run_shell("ffmpeg -nostdin -v error -y -i " + q(avi) + " -map 0:v -f rawvideo -pix_fmt bgr24 " +
                                        q(dir.file("v.bgr")) + " -map 0:a -f s16le -c:a pcm_s16le " + q(dir.file("a.pcm")),
                                    dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        return r.status == 0;
    }
    // The same run with encoders that refuse, through the preloaded library;
    // `settings` are its variables.
    ProcessResult movra_refused(const std::string& settings, const std::string& words) {
        const char* asan = getenv("ASAN_OPTIONS");
        return movra_guarded_with("env LD_PRELOAD=" + q(REFUSE_ENCODER_LIBRARY) + " " + settings +
                                      " ASAN_OPTIONS=" + q(std::string(asan ? asan : "") + ":verify_asan_link_order=0") +
                                      " ",
                                  words);
    }
    ProcessResult movra_guarded_with(const std::string& prefix, const std::string& words) {
        ProcessResult r = run_shell(HANG_GUARD + prefix + q(MOVRA) + " " + words, dir.path());
        EXPECT_NE(r.status, TIMED_OUT) << "the converter did not end: " << words;
        return r;
    }
};

// With as few tasks as the uncompressed conversion needs, down to its one
// thread, every code converts: the encoders, their converters and the
// compressor's workers make do with the threads they get. Nothing of the
// libraries reaches the terminal, and the pictures and sound come back.
TEST_F(CodecLimits, EveryCodeConvertsWithTheThreadsItGets) {
    const jvq::RecordingParams p = params(1, 64, 48, 50, 882, 3);
    Recording rec = make_recording(dir.file("r.jvq"), p, 20);
    for (int max : {1, 2, 4, 40}) {
        TaskLimit limit(max);
        if (!limit.made()) {
            std::cout << "[   SKIP   ] a limit on tasks needs root and a pids cgroup: not tried\n";
            return;
        }
        for (const char* code : {"FFV1", "ZMBV", "MJPG", "HFYU", "MPNG", "ULRG", "DIB ", "H264"}) {
            SCOPED_TRACE(std::to_string(max) + " tasks, " + code);
            ProcessResult r = run_shell(HANG_GUARD + limit.inside(q(MOVRA) + " " + q(dir.file("r.jvq")) + " " +
                                                                  q(dir.file("out.avi")) + " " + q(code)),
                                        dir.path());
            EXPECT_EQ(r.status, 0) << r.err;
            // The description, the progress and the summary, nothing else.
            const std::string head = "VIDEO 64x48px 50Hz - AUDIO 2x16b 44100Hz\n16/20\r20 frames (0 unused), ";
            EXPECT_EQ(r.err.substr(0, head.size()), head) << r.err;
            EXPECT_TRUE(ends_with(r.err, " Mbytes.\n")) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
            if (!decode(dir.file("out.avi"))) continue;
            const Bytes pictures = read_bytes(dir.file("v.bgr"));
            EXPECT_EQ(pictures.size(), rec.pictures.size());
            if (std::string(code) != "MJPG" && std::string(code) != "H264") {
                EXPECT_TRUE(pictures == rec.pictures);
            }
            EXPECT_TRUE(read_bytes(dir.file("a.pcm")) == rec.sound);
        }
    }
}

// A compressor that takes the picture but then cannot be set up ends the
// run before anything is written: an existing target keeps its bytes, a new
// name is not left behind, and one line says what failed.
TEST_F(CodecLimits, ACompressorThatCannotBeSetUpLeavesTheTargetAsItWas) {
    make_recording(dir.file("r.jvq"), params(1, 16, 8, 50, 441, 3), 4);
    const Bytes old_file(5000, 7);
    for (bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "over an old file" : "a new name");
        unlink(dir.file("out.avi").c_str());
        if (existing) {
            ASSERT_TRUE(write_bytes(dir.file("out.avi"), old_file));
        }
        // The first open is the check of the picture, before the target.
        ProcessResult r = movra_refused("REFUSE_OPEN_AFTER=1", q(dir.file("r.jvq")) + " " + q(dir.file("out.avi")) + " FFV1");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "VIDEO 16x8px 50Hz - AUDIO 2x16b 22050Hz\nmovra: the FFV1 compressor could not be set up\n" +
                             WENT_WRONG);
        if (existing) {
            EXPECT_TRUE(read_bytes(dir.file("out.avi")) == old_file);
        } else {
            EXPECT_NE(access(dir.file("out.avi").c_str(), F_OK), 0);
        }
    }
}

// An encoder that fails in the middle of a run fails it with one line of
// the library's word of why, and nothing else of the library's, and the
// file is finished for the frames before the failure, their sound with
// them.
TEST_F(CodecLimits, AnEncoderThatFailsInTheMiddleFinishesTheFile) {
    const jvq::RecordingParams p = params(2, 32, 24, 25, 441, 3);
    Recording rec = make_recording(dir.file("r.jvq"), p, 40);
    for (const char* code : {"FFV1", "HFYU", "DIB ", "MJPG"}) {
        SCOPED_TRACE(code);
        ProcessResult r = movra_refused("REFUSE_FRAME_AFTER=10", q(dir.file("r.jvq")) + " " + q(dir.file("out.avi")) +
                                                                     " " + q(code));
        EXPECT_EQ(r.status, 1);
        const std::string described = "VIDEO 32x24px 25Hz - AUDIO 2x16b 11025Hz\n";
        const std::string why = "] frame 10 could not be compressed: Cannot allocate memory\n";
        EXPECT_EQ(r.err.substr(0, described.size()), described);
        EXPECT_NE(r.err.find(why), std::string::npos) << r.err;
        EXPECT_TRUE(ends_with(r.err, why + WENT_WRONG)) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;
        ASSERT_TRUE(decode(dir.file("out.avi")));
        const size_t picture = 32 * 24 * 3, sound = 441 * 4;
        const Bytes pictures = read_bytes(dir.file("v.bgr"));
        EXPECT_EQ(pictures.size(), 10 * picture);
        if (std::string(code) != "MJPG") {
            EXPECT_TRUE(pictures == Bytes(rec.pictures.begin(), rec.pictures.begin() + 10 * picture));
        }
        EXPECT_TRUE(read_bytes(dir.file("a.pcm")) == Bytes(rec.sound.begin(), rec.sound.begin() + 10 * sound));
    }
}

}  // namespace
