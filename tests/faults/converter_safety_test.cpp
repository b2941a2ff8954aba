// The built converter where a user's mistake or the machine would lose a
// file or report a failure as success: a second recording named as the
// target, a disk that fills or a file-size limit, targets that are no
// regular file, runs that end early or are interrupted, closed standard
// streams and a terminal as standard output. Every run that could hang goes
// through a guard that ends it; a run the guard has to end fails its test.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "converter_runs.h"
#include "jvq_writer.h"
#include "test_recordings.h"

namespace {

using Bytes = std::vector<uint8_t>;

class ConverterSafety : public ConverterRuns {
protected:
    // A conversion of a recording of exactly `frames` frames, for comparing.
    Bytes converted(const jvq::RecordingParams& p, int frames) {
        make_recording(dir.file("exact.jvq"), p, frames);
        EXPECT_EQ(movra_guarded(q(dir.file("exact.jvq")) + " " + q(dir.file("exact.avi"))).status, 0);
        return read_bytes(dir.file("exact.avi"));
    }
    // movra started on a long recording of unchanged frames, writing into a
    // new pipe whose reading end it sets, for the caller to close.
    RunningProgram start_long_run_into_pipe(int* reading_end) {
        make_empty_recording(dir.file("r.jvq"), params(1, 64, 48, 50, 0, 0), 100000);
        return start_program_into_pipe({MOVRA, dir.file("r.jvq"), "-"}, reading_end);
    }
};

// `movra a.jvq b.jvq`, as `movra *.jvq` gives it, never turns b.jvq into an
// AVI, in either mode, under its name or through a link; a file that only
// looks like one is replaced as any other.
TEST_F(ConverterSafety, ARecordingIsNeverOverwritten) {
    make_recording(dir.file("a.jvq"), params(1, 8, 6, 50, 0, 0), 3);
    make_recording(dir.file("b.jvq"), params(2, 8, 6, 50, 0, 0), 3);
    const Bytes b = read_bytes(dir.file("b.jvq"));
    ASSERT_EQ(symlink(dir.file("b.jvq").c_str(), dir.file("link.avi").c_str()), 0);
    const std::string refused = "VIDEO 8x6px 50Hz - NO AUDIO\n" + CANNOT_CREATE;
    for (const std::string& target : {q(dir.file("b.jvq")), q(dir.file("link.avi"))}) {
        for (const std::string& code : {std::string(), std::string(" FFV1"), std::string(" 'DIB '")}) {
            SCOPED_TRACE(target + code);
            ProcessResult r = movra_guarded(q(dir.file("a.jvq")) + " " + target + code);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, refused);
            EXPECT_EQ(read_bytes(dir.file("b.jvq")), b);
        }
    }
    ProcessResult wildcard = run_shell("cd " + q(dir.path()) + " && " + HANG_GUARD + q(MOVRA) + " *.jvq", dir.path());
    EXPECT_EQ(wildcard.status, 1);
    EXPECT_EQ(wildcard.err, refused);
    EXPECT_EQ(read_bytes(dir.file("b.jvq")), b);

    // Another version digit is no recording: the file is replaced.
    Bytes lookalike = b;
    lookalike[3] = '3';
    for (const std::string& code : {std::string(), std::string(" FFV1")}) {
        ASSERT_TRUE(write_bytes(dir.file("c.jvq"), lookalike));
        ProcessResult r = movra_guarded(q(dir.file("a.jvq")) + " " + q(dir.file("c.jvq")) + code);
        EXPECT_EQ(r.status, 0) << code << r.err;
        EXPECT_EQ(probe_frames(dir.file("c.jvq"), dir.path()), "3\n") << code;
    }
}

// A target that stops taking bytes (a file-size limit; as root also a full
// file system): the run fails, in every mode, and the file is finished for
// the frames it holds whole.
TEST_F(ConverterSafety, AFullTargetFailsTheRunInEveryMode) {
    const jvq::RecordingParams p = params(2, 64, 48, 50, 882, 3);
    Recording rec = make_recording(dir.file("r.jvq"), p, 200);
    std::vector<std::string> places = {"limit"};
    const std::string small = dir.file("small");
    ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
    struct ScopedMount {
        const std::string& path;
        bool mounted;
        ~ScopedMount() {
            if (mounted) umount(path.c_str());
        }
    } tmpfs{small, geteuid() == 0 && mount("tmpfs", small.c_str(), "tmpfs", 0, "size=128k") == 0};
    if (tmpfs.mounted) {
        places.push_back("tmpfs");
    } else {
        std::cout << "[   SKIP   ] a full file system needs root to mount a small tmpfs: tried the size limit only\n";
    }
    for (const std::string& place : places) {
        for (const std::string& code : {std::string(), std::string("FFV1"), std::string("DIB "), std::string("MJPG")}) {
            SCOPED_TRACE(place + " " + code);
            const std::string target = place == "tmpfs" ? small + "/out.avi" : dir.file("out.avi");
            unlink(target.c_str());
            // A limit of 256 blocks of 512 bytes, as a user's shell sets it.
            const std::string limit = place == "limit" ? "ulimit -f 256; " : "";
            ProcessResult r = run_shell(limit + HANG_GUARD + q(MOVRA) + " " + q(dir.file("r.jvq")) + " " + q(target) +
                                            (code.empty() ? "" : " " + q(code)),
                                        dir.path());
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(ends_with(r.err, WENT_WRONG)) << r.err;
            EXPECT_EQ(r.err.find("frames ("), std::string::npos) << "no summary: " << r.err;
            // The file holds its first frames, finished: the uncompressed one
            // is the file of just those frames, a compressed one gives back
            // their pictures (exactly, where the code keeps them so) and
            // their sound, and nothing beyond them.
            const std::string frames = probe_frames(target, dir.path());
            const int kept = atoi(frames.c_str());
            EXPECT_GT(kept, 0) << frames;
            EXPECT_LT(kept, 200);
            if (code.empty()) {
                EXPECT_TRUE(read_bytes(target) == converted(p, kept));
                continue;
            }
            ProcessResult decoded = run_shell("ffmpeg -nostdin -v error -y -i " + q(target) +
                                                  " -map 0:v -f rawvideo -pix_fmt bgr24 " + q(dir.file("v.bgr")) +
                                                  " -map 0:a -f s16le -c:a pcm_s16le " + q(dir.file("a.pcm")),
                                              dir.path());
            ASSERT_EQ(decoded.status, 0) << decoded.err;
            const size_t picture = 64 * 48 * 3, sound = 882 * 4;
            const Bytes pictures = read_bytes(dir.file("v.bgr"));
            EXPECT_EQ(pictures.size(), kept * picture);
            if (code != "MJPG") {
                EXPECT_TRUE(pictures == Bytes(rec.pictures.begin(), rec.pictures.begin() + kept * picture));
            }
            EXPECT_TRUE(read_bytes(dir.file("a.pcm")) == Bytes(rec.sound.begin(), rec.sound.begin() + kept * sound));
        }
    }

    // Every frame fits but not the index after them: frames are given up
    // from the end until it does.
    const jvq::RecordingParams tiny = params(1, 8, 6, 50, 0, 0);
    make_recording(dir.file("r.jvq"), tiny, 800);
    ProcessResult r = run_shell("ulimit -f 256; " + HANG_GUARD + q(MOVRA) + " " + q(dir.file("r.jvq")) +
                                    " " + q(dir.file("out.avi")),
                                dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(ends_with(r.err, "800/800\r" + WENT_WRONG)) << r.err;
    const int kept = atoi(probe_frames(dir.file("out.avi"), dir.path()).c_str());
    EXPECT_GT(kept, 700);
    EXPECT_LT(kept, 800);
    EXPECT_TRUE(read_bytes(dir.file("out.avi")) == converted(tiny, kept));
}

// Codec mode writes regular files only: anything else is refused before it
// is touched, and nothing waits on a FIFO. A link to a regular file stays a
// link, and the file it names gets the AVI.
TEST_F(ConverterSafety, CodecModeWritesRegularFilesOnly) {
    make_recording(dir.file("r.jvq"), params(1, 16, 8, 50, 0, 0), 4);
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink(dir.file("fifo").c_str(), dir.file("to-fifo.avi").c_str()), 0);
    ASSERT_EQ(symlink("/proc/self/fd/1", dir.file("to-stdout.avi").c_str()), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const std::string socket_path = dir.file("socket");
    memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    for (const std::string& target : {dir.file("folder"), dir.file("fifo"), dir.file("to-fifo.avi"), socket_path,
                                      std::string("/dev/null"), std::string("/proc/self/fd/1"),
                                      dir.file("to-stdout.avi")}) {
        SCOPED_TRACE(target);
        // Standard output is a pipe here.
        ProcessResult r = movra_guarded(q(dir.file("r.jvq")) + " " + q(target) + " FFV1 | cat");
        EXPECT_EQ(r.status, 0);  // cat's
        EXPECT_EQ(r.err, "VIDEO 16x8px 50Hz - NO AUDIO\n" + CANNOT_CREATE);
        EXPECT_EQ(r.out, "");
    }
    struct stat st;
    EXPECT_TRUE(stat(dir.file("folder").c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    EXPECT_TRUE(lstat(dir.file("fifo").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
    EXPECT_TRUE(lstat(dir.file("to-fifo.avi").c_str(), &st) == 0 && S_ISLNK(st.st_mode));
    EXPECT_TRUE(lstat(dir.file("to-stdout.avi").c_str(), &st) == 0 && S_ISLNK(st.st_mode));
    close(sock);

    ASSERT_TRUE(write_bytes(dir.file("old.avi"), Bytes(5000, 1)));
    ASSERT_EQ(symlink(dir.file("old.avi").c_str(), dir.file("link.avi").c_str()), 0);
    ProcessResult r = movra_guarded(q(dir.file("r.jvq")) + " " + q(dir.file("link.avi")) + " FFV1");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(lstat(dir.file("link.avi").c_str(), &st) == 0 && S_ISLNK(st.st_mode));
    EXPECT_EQ(probe_frames(dir.file("old.avi"), dir.path()), "4\n");
}

// A run that ends before the header's frame count leaves a file that says
// exactly what it holds: byte for byte the file of a recording of just the
// frames written. Into a pipe the stream stays as written, its header and
// index laid out for every frame announced.
TEST_F(ConverterSafety, EarlyEndsLeaveAFileThatSaysWhatItHolds) {
    const jvq::RecordingParams p = params(1, 37, 21, 25, 441, 3);
    const struct {
        const char* name;
        int records;
        RecordingShape shape;
        int written;
        int status;
    } cases[] = {
        {"count above the records", 7, {0, 20, false, false}, 7, 0},
        {"last payload broken", 7, {0, -1, true, false}, 6, 0},
        {"stray byte after the last record", 7, {0, -1, false, true}, 7, 1},
        {"counted far above", 3, {0, 100000, false, false}, 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_recording(dir.file("r.jvq"), p, c.records, c.shape);
        ProcessResult r = movra_guarded(q(dir.file("r.jvq")) + " " + q(dir.file("out.avi")));
        EXPECT_EQ(r.status, c.status) << r.err;
        const Bytes file = read_bytes(dir.file("out.avi"));
        EXPECT_TRUE(file == converted(p, c.written));
        EXPECT_EQ(probe_frames(dir.file("out.avi"), dir.path()), std::to_string(c.written) + "\n");
        if (c.status == 0) {
            char size[32];
            snprintf(size, sizeof size, "%d.%02d Mbytes.\n", static_cast<int>(file.size() >> 20),
                     static_cast<int>(((file.size() >> 15) & 31) + 1) * 3);
            EXPECT_TRUE(ends_with(r.err, std::to_string(c.written) + " frames (0 unused), " + size)) << r.err;
        }
        // Standard output redirected to a file is a file.
        ProcessResult redirected = movra_guarded(q(dir.file("r.jvq")) + " - > " + q(dir.file("redirected.avi")));
        EXPECT_EQ(redirected.status, c.status);
        EXPECT_TRUE(read_bytes(dir.file("redirected.avi")) == file);
        // Appended to, the AVI begins where the file ended, and what is
        // appended after the converter follows it.
        ASSERT_TRUE(write_bytes(dir.file("appended.avi"), Bytes{'O', 'L', 'D'}));
        ProcessResult appended = run_shell(
            "{ " + HANG_GUARD + q(MOVRA) + " " + q(dir.file("r.jvq")) + " -; echo $? > " + q(dir.file("status")) +
                "; printf NEXT; } >> " + q(dir.file("appended.avi")),
            dir.path());
        EXPECT_EQ(read_text(dir.file("status")), std::to_string(c.status) + "\n") << appended.err;
        Bytes expected = {'O', 'L', 'D'};
        expected.insert(expected.end(), file.begin(), file.end());
        expected.insert(expected.end(), {'N', 'E', 'X', 'T'});
        EXPECT_TRUE(read_bytes(dir.file("appended.avi")) == expected);
        // A pipe: the announced layout, whose RIFF size is what a complete file
        // would have.
        ProcessResult piped = movra_guarded(q(dir.file("r.jvq")) + " - | cat > " + q(dir.file("piped.avi")));
        EXPECT_EQ(piped.status, 0);
        const Bytes stream = read_bytes(dir.file("piped.avi"));
        ASSERT_GE(stream.size(), 8u);
        const uint32_t riff = stream[4] | stream[5] << 8 | stream[6] << 16 | static_cast<uint32_t>(stream[7]) << 24;
        const int32_t announced = c.shape.frame_count < 0 ? c.records : c.shape.frame_count;
        const uint32_t frame = 8 + 112 * 21 + 8 + 1764, entries = 32;
        EXPECT_EQ(riff, 524 + static_cast<uint32_t>(announced) * (frame + entries));
        EXPECT_TRUE(std::equal(file.begin() + 524, file.begin() + 524 + c.written * frame, stream.begin() + 524));
    }
    // Codec mode: the library finishes the file for the frames written.
    make_recording(dir.file("r.jvq"), p, 7, {0, 20, false, false});
    ProcessResult r = movra_guarded(q(dir.file("r.jvq")) + " " + q(dir.file("c.avi")) + " FFV1");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(probe_frames(dir.file("c.avi"), dir.path()), "7\n");
}

// A count far beyond what was recorded lays the file out as OpenDML; ended
// early, it is a valid OpenDML file of the frames written.
TEST_F(ConverterSafety, HugeCountEndsAsAValidOpenDmlFile) {
    const jvq::RecordingParams p = params(2, 37, 21, 25, 441, 3);
    Recording rec = make_recording(dir.file("r.jvq"), p, 3, {0, 0x7FFFFFFF, false, false});
    ProcessResult r = movra_guarded(q(dir.file("r.jvq")) + " " + q(dir.file("out.avi")));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(probe_frames(dir.file("out.avi"), dir.path()), "3\n");
    ProcessResult decoded = run_shell("ffmpeg -nostdin -v error -y -i " + q(dir.file("out.avi")) +
                                          " -map 0:v -f rawvideo -pix_fmt bgr24 " + q(dir.file("v.bgr")) +
                                          " -map 0:a -f s16le -c:a pcm_s16le " + q(dir.file("a.pcm")),
                                      dir.path());
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_TRUE(read_bytes(dir.file("v.bgr")) == rec.pictures);
    EXPECT_TRUE(read_bytes(dir.file("a.pcm")) == rec.sound);
    ProcessResult info = run_program(
        {"/usr/bin/mediainfo", "--Inform=General;%FrameCount%|%Duration%", dir.file("out.avi")}, dir.path());
    EXPECT_EQ(info.out, "3|120\n");
}

// Ctrl-C (SIGINT) or SIGTERM during a conversion: it stops at the next
// frame, finishes the file, prints the summary of what was written and ends
// by the signal. Recordings of many empty frames run long enough to be
// stopped in the middle.
TEST_F(ConverterSafety, InterruptStopsCleanly) {
    const jvq::RecordingParams p = params(1, 64, 48, 50, 0, 0);
    make_empty_recording(dir.file("r.jvq"), p, 100000);
    const struct {
        int signal_number;
        const char* code;
    } cases[] = {{SIGINT, nullptr}, {SIGTERM, nullptr}, {SIGINT, "FFV1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.signal_number) + (c.code ? c.code : ""));
        std::vector<std::string> args = {dir.file("r.jvq"), dir.file("out.avi")};
        if (c.code) args.push_back(c.code);
        args.insert(args.begin(), MOVRA);
        RunningProgram run = start_program(args);
        ASSERT_GT(run.pid, 0);
        ASSERT_TRUE(read_err_until(&run, "/100000\r")) << run.err;
        kill(run.pid, c.signal_number);
        EXPECT_EQ(wait_for_end(&run), 128 + c.signal_number);
        ASSERT_TRUE(ends_with(run.err, " Mbytes.\n")) << run.err;
        const int done = summary_frame_count(run.err);
        EXPECT_GE(done, 16);
        EXPECT_LT(done, 100000);
        EXPECT_NE(run.err.find(std::to_string(done) + " frames (" + std::to_string(done) + " unused)"),
                  std::string::npos);
        EXPECT_EQ(probe_frames(dir.file("out.avi"), dir.path()), std::to_string(done) + "\n");
        if (c.code) continue;
        // The file of a recording of exactly those frames.
        make_empty_recording(dir.file("exact.jvq"), p, done);
        ASSERT_EQ(movra_guarded(q(dir.file("exact.jvq")) + " " + q(dir.file("exact.avi"))).status, 0);
        EXPECT_TRUE(read_bytes(dir.file("out.avi")) == read_bytes(dir.file("exact.avi")));
    }
}

// Ctrl-C, SIGTERM or another signal that ends a run (a closed terminal's
// SIGHUP, SIGUSR1) that comes right after the target is created, before
// the first frame: the file is finished with no frame, the summary says so,
// and the run ends by the signal. An existing target is replaced by that
// file, never left empty.
TEST_F(ConverterSafety, ASignalBeforeTheFirstFrameLeavesAFinishedFile) {
    const jvq::RecordingParams p = params(1, 16, 8, 50, 441, 3);
    make_recording(dir.file("r.jvq"), p, 40);
    const Bytes empty_file = converted(p, 0);
    const std::string target = dir.file("out.avi");
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) {
        for (const std::string& code : {std::string(), std::string("FFV1")}) {
            for (bool existing : {false, true}) {
                SCOPED_TRACE(std::to_string(signal_number) + " " + code + (existing ? " over an old file" : ""));
                unlink(target.c_str());
                if (existing) {
                    ASSERT_TRUE(write_bytes(target, Bytes(5000, 1)));
                }
                // A sanitized converter takes the preloaded library after
                // its own runtime.
                const char* asan = getenv("ASAN_OPTIONS");
                std::vector<std::string> argv = {
                    "/usr/bin/env", "LD_PRELOAD=" + std::string(RAISE_AT_OPEN_LIBRARY), "RAISE_AT_OPEN=" + target,
                    "RAISE_SIGNAL=" + std::to_string(signal_number),
                    "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":verify_asan_link_order=0",
                    MOVRA, dir.file("r.jvq"), target};
                if (!code.empty()) argv.push_back(code);
                ProcessResult r = run_program(argv, dir.path());
                EXPECT_EQ(r.status, 128 + signal_number) << r.err;
                EXPECT_TRUE(ends_with(r.err, "\n0 frames (0 unused), 0.03 Mbytes.\n")) << r.err;
                // A file of its streams and no frame.
                ProcessResult probe = run_program({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                                                   "stream=codec_type", "-of", "csv=p=0", target},
                                                  dir.path());
                EXPECT_EQ(probe.status, 0);
                EXPECT_EQ(probe.out + probe.err, "video\naudio\n");
                if (code.empty()) {
                    EXPECT_TRUE(read_bytes(target) == empty_file);
                }
            }
        }
    }
}

// Into a pipe, where nothing can be gone back to, an interrupted run ends the
// stream after the last frame its summary counts, and every one of them is
// there whole.
TEST_F(ConverterSafety, InterruptIntoAPipeEndsAfterAWholeFrame) {
    int reading_end;
    RunningProgram run = start_long_run_into_pipe(&reading_end);
    ASSERT_GT(run.pid, 0);
    Bytes stream;
    std::thread reader([&stream, fd = reading_end] {
        uint8_t buffer[1 << 16];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0) stream.insert(stream.end(), buffer, buffer + n);
    });
    const bool progressed = read_err_until(&run, "/100000\r");
    kill(run.pid, SIGINT);
    const int status = wait_for_end(&run);
    reader.join();
    close(reading_end);
    ASSERT_TRUE(progressed) << run.err;
    EXPECT_EQ(status, 128 + SIGINT);
    ASSERT_TRUE(ends_with(run.err, " Mbytes.\n")) << run.err;
    const int done = summary_frame_count(run.err);
    EXPECT_GE(done, 16);
    EXPECT_LT(done, 100000);
    ASSERT_TRUE(write_bytes(dir.file("piped.avi"), stream));
    EXPECT_EQ(probe_frames(dir.file("piped.avi"), dir.path()), std::to_string(done) + "\n");
}

// A second Ctrl-C ends the run at once, even where the first could not be
// acted on: here standard output is a pipe that nobody reads.
TEST_F(ConverterSafety, SecondInterruptEndsAtOnce) {
    int reading_end;
    RunningProgram run = start_long_run_into_pipe(&reading_end);
    ASSERT_GT(run.pid, 0);
    ASSERT_TRUE(read_err_until(&run, "/100000\r")) << run.err;
    kill(run.pid, SIGINT);
    ASSERT_TRUE(wait_until_signal_taken(run.pid, SIGINT));
    kill(run.pid, SIGINT);
    EXPECT_EQ(wait_for_end(&run), 128 + SIGINT);
    EXPECT_EQ(run.err.find("frames ("), std::string::npos) << "no summary: " << run.err;
    close(reading_end);
}

// With its standard streams closed the converter never writes its messages
// into the AVI; output that cannot reach a reader fails the run.
TEST_F(ConverterSafety, ClosedStandardStreams) {
    make_recording(dir.file("r.jvq"), params(2, 37, 21, 25, 441, 2), 40);
    ASSERT_EQ(movra_guarded(q(dir.file("r.jvq")) + " " + q(dir.file("normal.avi"))).status, 0);
    const Bytes normal = read_bytes(dir.file("normal.avi"));
    for (const std::string& closing : {std::string(">&- 2>&-"), std::string("2>&-"), std::string("<&- >&- 2>&-")}) {
        SCOPED_TRACE(closing);
        ProcessResult r = movra_guarded(q(dir.file("r.jvq")) + " " + q(dir.file("out.avi")) + " " + closing);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(read_bytes(dir.file("out.avi")) == normal);
    }
    const std::string described = "VIDEO 37x21px 25Hz - AUDIO 2x08b 11025Hz\n";
    const struct {
        std::string words;
        std::string err;
    } cases[] = {
        {q(dir.file("r.jvq")) + " >&-", described + WENT_WRONG},
        {q(dir.file("r.jvq")) + " > /dev/full", described + WENT_WRONG},
        {q(dir.file("r.jvq")) + " - >&-", described + CANNOT_CREATE},
        {"-h >&-", ""},
        {"-h > /dev/full", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        ProcessResult r = movra_guarded(c.words);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
    }
}

// An AVI is never written onto a terminal: standard output, or one named
// as the target.
TEST_F(ConverterSafety, NoAviOnATerminal) {
    make_recording(dir.file("r.jvq"), params(1, 8, 6, 50, 0, 0), 3);
    for (const char* target : {"-", "/dev/tty"}) {
        SCOPED_TRACE(target);
        ProcessResult r = run_shell(HANG_GUARD + "script -qec " +
                                        q(q(MOVRA) + " " + q(dir.file("r.jvq")) + " " + target) + " /dev/null",
                                    dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("error: cannot create target!"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("RIFF"), std::string::npos) << "an AVI reached the terminal";
    }
}

}  // namespace
