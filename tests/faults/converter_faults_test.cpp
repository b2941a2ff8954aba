// The built converter where things go wrong around it: a full device, a pipe
// whose reader leaves, sources that are no recording, and headers and records
// at and past every limit. Every run goes through `timeout`, a guard against a
// hang that no assertion waits on: a run it has to end fails its test.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "converter_runs.h"
#include "jvq_writer.h"
#include "test_recordings.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The moving picture and tone at 25 frames a second.
jvq::RecordingParams at_25(int version, int w, int h, int samples, int format) {
    return params(version, w, h, 25, samples, format);
}

class ConverterFaults : public ConverterRuns {
protected:
    // The converter with standard output into a pipe whose reader takes
    // `bytes` and leaves; gives the converter's own status.
    ProcessResult movra_into_closed_pipe(const std::string& source, size_t bytes, bool ignore_sigpipe) {
        const std::string status_file = dir.file("status");
        std::string command = std::string(ignore_sigpipe ? "trap '' PIPE; " : "") + "{ " + HANG_GUARD + q(MOVRA) +
                              " " + q(source) + " -; echo $? > " + q(status_file) + "; } | head -c " +
                              std::to_string(bytes) + " > /dev/null";
        ProcessResult r = run_shell(command, dir.path());
        r.status = std::stoi(read_text(status_file));
        EXPECT_NE(r.status, TIMED_OUT) << "the converter did not end";
        return r;
    }
};

TEST_F(ConverterFaults, FullDeviceStopsAtTheFirstShortWrite) {
    const struct {
        const char* name;
        jvq::RecordingParams p;
        int frames;
        int32_t frame_count;
    } cases[] = {
        // Frames of 768,000 bytes: the writes run short long before frame 32.
        {"many large frames", at_25(2, 640, 400, 882, 3), 40, -1},
        // The short write falls on the last record, or only the index is left
        // for the device: a target that refused bytes is never reported as a
        // finished conversion.
        {"the one frame", at_25(1, 1024, 512, 0, 0), 1, -1},
        {"count far above the records", at_25(1, 8, 6, 0, 0), 2, 0x7FFFFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_recording(dir.file("r.jvq"), c.p, c.frames, {0, c.frame_count});
        ProcessResult r = movra_guarded(q(dir.file("r.jvq")) + " /dev/full");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // Stopped at the first short write, wherever the buffer made it
        // fall: no later progress, and the one error.
        EXPECT_TRUE(ends_with(r.err, WENT_WRONG)) << r.err;
        EXPECT_EQ(r.err.find("32/40"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("error"), r.err.rfind("error")) << r.err;
    }
}

// A reader that leaves the pipe early: the write that finds it gone fails
// and is reported like any other failed write, whether or not the shell
// ignores SIGPIPE.
TEST_F(ConverterFaults, PipeClosedByItsReaderEndsTheRun) {
    const std::string source = dir.file("r.jvq");
    make_recording(source, at_25(1, 320, 200, 882, 3), 100);
    for (bool ignore_sigpipe : {false, true}) {
        for (size_t taken : {size_t{0}, size_t{1000}, size_t{3000000}}) {
            SCOPED_TRACE(std::to_string(taken) + (ignore_sigpipe ? " SIGPIPE ignored" : ""));
            ProcessResult r = movra_into_closed_pipe(source, taken, ignore_sigpipe);
            EXPECT_EQ(r.status, 1);
            const std::string description = "VIDEO 320x200px 25Hz - AUDIO 2x16b 22050Hz\n";
            EXPECT_EQ(r.err.substr(0, description.size()), description);
            EXPECT_TRUE(ends_with(r.err, "\r" + WENT_WRONG) || r.err == description + WENT_WRONG) << r.err;
        }
    }
    // The estimate, into a pipe whose reader has already left.
    int estimate_pipe[2];
    ASSERT_EQ(pipe2(estimate_pipe, O_CLOEXEC), 0);
    close(estimate_pipe[0]);
    RunningProgram estimate = start_program({MOVRA, source}, estimate_pipe[1]);
    close(estimate_pipe[1]);
    EXPECT_EQ(wait_for_end(&estimate), 1);
    EXPECT_EQ(estimate.err, "VIDEO 320x200px 25Hz - AUDIO 2x16b 22050Hz\n" + WENT_WRONG);
}

// Sources that are no recording are refused in every mode, and one that is
// no regular file is never read, so nothing waits on a FIFO without a
// writer; its name is said.
TEST_F(ConverterFaults, SourcesThatAreNoRecording) {
    ASSERT_EQ(mkfifo(dir.file("fifo.jvq").c_str(), 0600), 0);
    std::vector<std::pair<std::string, std::string>> sources;
    for (const std::string& other : {std::string("/dev/zero"), std::string("/dev/null"), dir.path(), dir.file("fifo.jvq")})
        sources.push_back({other, "movra: " + other + " is not a regular file\n" + CANNOT_OPEN});
    const std::string unreadable = dir.file("unreadable.jvq");
    make_recording(unreadable, at_25(1, 8, 6, 0, 0), 2);
    chmod(unreadable.c_str(), 0);
    if (geteuid() == 0) {
        std::cout << "[   SKIP   ] running as root, a file of mode 000 can be read: not tried\n";
    } else {
        sources.push_back({unreadable, CANNOT_OPEN});
    }
    for (const auto& [source, refused] : sources) {
        for (const std::string& rest : {std::string(), " " + q(dir.file("out.avi")), std::string(" -"),
                                        " " + q(dir.file("out.avi")) + " FFV1"}) {
            SCOPED_TRACE(source + rest);
            ProcessResult r = movra_guarded(q(source) + rest);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, refused);
        }
    }
    EXPECT_NE(access(dir.file("out.avi").c_str(), F_OK), 0);
}

TEST_F(ConverterFaults, HeadersAtAndPastEveryLimit) {
    const struct {
        const char* name;
        jvq::RecordingParams p;
        bool accepted;
    } cases[] = {
        {"524,288 pixels", at_25(1, 1024, 512, 0, 0), true},
        {"524,800 pixels", at_25(1, 1025, 512, 0, 0), false},
        {"width 65,535, 524,280 pixels", at_25(2, 65535, 8, 0, 0), true},
        {"width 65,535, 589,815 pixels", at_25(2, 65535, 9, 0, 0), false},
        {"height 65,535, 524,280 pixels", at_25(1, 8, 65535, 0, 0), true},
        {"largest picture in line mode 1", at_25(1, 1024, 512, 0, 4), true},
        {"past the pixels in line mode 1", at_25(1, 1024, 513, 0, 4), false},
        {"65,535 sound bytes, 8-bit mono", at_25(2, 4, 4, 65535, 0), true},
        {"65,536 sound bytes, 16-bit mono", at_25(1, 4, 4, 32768, 1), true},
        {"65,538 sound bytes, 16-bit mono", at_25(1, 4, 4, 32769, 1), false},
        {"65,536 sound bytes, 8-bit stereo", at_25(2, 4, 4, 32768, 2), true},
        {"65,538 sound bytes, 8-bit stereo", at_25(2, 4, 4, 32769, 2), false},
        {"65,536 sound bytes, 16-bit stereo", at_25(1, 4, 4, 16384, 3), true},
        {"65,540 sound bytes, 16-bit stereo", at_25(1, 4, 4, 16385, 3), false},
        {"65,535 sound bytes, 16-bit stereo, line mode 3", at_25(1, 4, 4, 16383, 0x0F), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One record of empty planes and silence: any picture size costs a
        // few bytes of recording.
        const std::string source = dir.file("r.jvq");
        make_empty_recording(source, c.p, 1);
        const std::string target = dir.file("out.avi");
        unlink(target.c_str());
        ProcessResult described = movra_guarded(q(source));
        ProcessResult converted = movra_guarded(q(source) + " " + q(target));
        if (!c.accepted) {
            for (const ProcessResult& r : {described, converted}) {
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.out, "");
                EXPECT_EQ(r.err, CANNOT_OPEN);
            }
            EXPECT_NE(access(target.c_str(), F_OK), 0);
            continue;
        }
        EXPECT_EQ(described.status, 0);
        EXPECT_EQ(converted.status, 0) << converted.err;
        EXPECT_NE(converted.err.find("\n1 frames (1 unused), "), std::string::npos) << converted.err;
        EXPECT_TRUE(ends_with(converted.err, " Mbytes.\n")) << converted.err;
        // One frame: 512 header bytes, the movi head, the chunks, the index.
        const size_t row = (3 * static_cast<size_t>(c.p.width) + 3) & ~size_t{3};
        const size_t sound = jvq::audio_bytes_per_frame(c.p);
        const size_t chunks = 8 + row * c.p.height + (sound ? 8 + sound + (sound & 1) : 0);
        const size_t index = 8 + (sound ? 32 : 16);
        struct stat st;
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(static_cast<size_t>(st.st_size), 524 + chunks + index);
    }
}

// A record of exactly `length` bytes: empty planes, then bytes that follow
// the last stream and change nothing.
Bytes recording_with_record_of(int version, int32_t length) {
    const jvq::RecordingParams p = at_25(version, 8, 6, 0, 0);
    Bytes payload;
    Bytes nothing;
    for (int plane = 0; plane < 3; plane++) jvq::encode_stream(version, nothing.data(), 0, 1, payload);
    payload.resize(static_cast<size_t>(length), 0x5A);
    jvq::RecordingWriter writer(p);
    writer.add_raw_record(payload);
    return writer.bytes();
}

TEST_F(ConverterFaults, RecordsAtAndPastTheLargestPayload) {
    const struct {
        int version;
        int32_t length;
        bool read;
    } cases[] = {
        {1, 2568224, true},
        {1, 2568225, false},
        {2, 2162752, true},
        {2, 2162753, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + ": " + std::to_string(c.length));
        const std::string source = dir.file("r.jvq");
        ASSERT_TRUE(write_bytes(source, recording_with_record_of(c.version, c.length)));
        for (const std::string& target : {q(dir.file("out.avi")), std::string("/dev/null")}) {
            ProcessResult r = movra_guarded(q(source) + " " + target);
            const std::string description = "VIDEO 8x6px 25Hz - NO AUDIO\n";
            if (c.read) {
                EXPECT_EQ(r.status, 0);
                const std::string summary = description + "1 frames (1 unused), ";
                EXPECT_EQ(r.err.substr(0, summary.size()), summary);
                EXPECT_TRUE(ends_with(r.err, " Mbytes.\n")) << r.err;
            } else {
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.err, description + WENT_WRONG);
            }
        }
    }
}

}  // namespace
