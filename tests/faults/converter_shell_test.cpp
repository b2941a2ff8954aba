// The built converter in the hands of a shell: SIGINT and SIGTERM in either
// order, SIGINT ignored as `trap '' INT` leaves it to the programs the shell
// starts, and standard output redirected to a file that a command before the
// converter has already written to. Every run that could hang is bounded.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "converter_runs.h"
#include "jvq_writer.h"
#include "pipe_drain.h"
#include "test_recordings.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string signal_name(int signal_number) { return signal_number == SIGINT ? "SIGINT" : "SIGTERM"; }

class ConverterInShell : public ConverterRuns {
protected:
    // A conversion of a long recording of unchanged frames into a pipe that
    // nobody reads yet: it blocks there, past its first progress line, and
    // acts on a first signal only once the pipe is read.
    RunningProgram start_blocked_run(const std::vector<std::string>& argv, int* reading_end) {
        make_empty_recording(dir.file("long.jvq"), params(1, 64, 48, 50, 0, 0), 100000);
        RunningProgram run = start_program_into_pipe(argv, reading_end);
        EXPECT_GT(run.pid, 0);
        EXPECT_TRUE(read_err_until(&run, "/100000\r")) << run.err;
        return run;
    }
    // The shell command that starts the converter with `arguments` and SIGINT
    // ignored, as after `trap '' INT` in a script.
    std::vector<std::string> with_interrupt_ignored(const std::string& arguments) {
        return {"/bin/sh", "-c", "trap '' INT; exec " + q(MOVRA) + " " + arguments};
    }
};

// Ctrl-C and SIGTERM, one after the other in either order: whichever comes
// second ends the converter at once, with no summary, even where the first
// could not be acted on (a pipe that nobody reads).
TEST_F(ConverterInShell, ASecondSignalOfTheOtherKindEndsAtOnce) {
    const struct {
        int first, second;
    } cases[] = {{SIGINT, SIGTERM}, {SIGTERM, SIGINT}};
    for (const auto& c : cases) {
        SCOPED_TRACE(signal_name(c.first) + " then " + signal_name(c.second));
        int reading_end;
        RunningProgram run = start_blocked_run({MOVRA, dir.file("long.jvq"), "-"}, &reading_end);
        ASSERT_GE(reading_end, 0);
        kill(run.pid, c.first);
        ASSERT_TRUE(wait_until_signal_taken(run.pid, c.first));
        kill(run.pid, c.second);
        // A run that the second signal did not end meets a closed pipe here
        // and ends by that, rather than waiting for a reader for ever.
        close(reading_end);
        EXPECT_EQ(wait_for_end(&run), 128 + c.second) << run.err;
        EXPECT_EQ(run.err.find("frames ("), std::string::npos) << "no summary: " << run.err;
    }
}

// Started with SIGINT ignored, the converter keeps it ignored: a Ctrl-C in
// the middle of a run does nothing, and the run finishes as if none had
// come. SIGTERM still stops it at the next frame, and a SIGINT after it is
// ignored still: SIGTERM's status, after its summary.
TEST_F(ConverterInShell, AnIgnoredInterruptStaysIgnored) {
    // More than the pipe and the converter's buffer hold: the run cannot
    // reach its end before the test reads the pipe.
    const int frames = 1000;
    make_recording(dir.file("r.jvq"), params(1, 64, 48, 50, 0, 0), frames);
    const ProcessResult named = movra_guarded(q(dir.file("r.jvq")) + " " + q(dir.file("named.avi")));
    ASSERT_EQ(named.status, 0) << named.err;
    const Bytes whole = read_bytes(dir.file("named.avi"));
    ASSERT_EQ(probe_frames(dir.file("named.avi"), dir.path()), std::to_string(frames) + "\n");
    const std::string progress = "/" + std::to_string(frames) + "\r";
    {
        SCOPED_TRACE("SIGINT in the middle of the run");
        int reading_end;
        RunningProgram run = start_program_into_pipe(with_interrupt_ignored(q(dir.file("r.jvq")) + " -"), &reading_end);
        ASSERT_GT(run.pid, 0);
        ASSERT_GE(reading_end, 0);
        const bool progressed = read_err_until(&run, progress);
        kill(run.pid, SIGINT);
        ASSERT_TRUE(wait_until_signal_taken(run.pid, SIGINT));
        PipeDrain stream(reading_end);
        EXPECT_EQ(wait_for_end(&run), 0) << run.err;
        ASSERT_TRUE(progressed) << run.err;
        EXPECT_EQ(run.err, named.err);
        EXPECT_TRUE(stream.bytes() == whole) << stream.bytes().size() << " bytes of " << whole.size();
    }
    {
        SCOPED_TRACE("SIGTERM, then SIGINT");
        int reading_end;
        RunningProgram run =
            start_blocked_run(with_interrupt_ignored(q(dir.file("long.jvq")) + " -"), &reading_end);
        ASSERT_GE(reading_end, 0);
        kill(run.pid, SIGTERM);
        ASSERT_TRUE(wait_until_signal_taken(run.pid, SIGTERM));
        kill(run.pid, SIGINT);
        ASSERT_TRUE(wait_until_signal_taken(run.pid, SIGINT));
        PipeDrain stream(reading_end);
        EXPECT_EQ(wait_for_end(&run), 128 + SIGTERM) << run.err;
        ASSERT_TRUE(ends_with(run.err, " Mbytes.\n")) << run.err;
        const int done = summary_frame_count(run.err);
        EXPECT_GE(done, 16);
        EXPECT_LT(done, 100000);
        ASSERT_TRUE(write_bytes(dir.file("piped.avi"), stream.bytes()));
        EXPECT_EQ(probe_frames(dir.file("piped.avi"), dir.path()), std::to_string(done) + "\n");
    }
}

// `{ printf PREFIX; movra r.jvq -; } > out`: standard output is a file
// whose offset is past what the command before wrote. A run that ends
// before the header's frame count finishes the file after that prefix,
// which stays as it was: the prefix, then exactly the file that a named
// target gets.
TEST_F(ConverterInShell, StandardOutputAfterAPrefixIsFinishedBehindIt) {
    const jvq::RecordingParams p = params(1, 37, 21, 25, 441, 3);
    const struct {
        const char* name;
        int records;
        RecordingShape shape;
    } recordings[] = {
        {"count above the records", 7, {0, 20, false, false}},
        {"last payload broken", 7, {0, -1, true, false}},
        {"counted far above: laid out as OpenDML", 3, {0, 0x7FFFFFFF, false, false}},
    };
    const std::string prefixes[] = {"x", std::string(4099, 'p')};
    for (const auto& c : recordings) {
        make_recording(dir.file("short.jvq"), p, c.records, c.shape);
        const ProcessResult named = movra_guarded(q(dir.file("short.jvq")) + " " + q(dir.file("named.avi")));
        ASSERT_EQ(named.status, 0) << c.name << ": " << named.err;
        const Bytes file = read_bytes(dir.file("named.avi"));
        const int written = c.shape.broken_last ? c.records - 1 : c.records;
        EXPECT_EQ(probe_frames(dir.file("named.avi"), dir.path()), std::to_string(written) + "\n") << c.name;
        for (const std::string& prefix : prefixes) {
            SCOPED_TRACE(std::string(c.name) + ", a prefix of " + std::to_string(prefix.size()) + " bytes");
            const ProcessResult r = run_shell("{ printf %s " + q(prefix) + "; " + HANG_GUARD + q(MOVRA) + " " +
                                                  q(dir.file("short.jvq")) + " -; } > " + q(dir.file("out")),
                                              dir.path());
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, named.err);
            Bytes expected(prefix.begin(), prefix.end());
            expected.insert(expected.end(), file.begin(), file.end());
            const Bytes out = read_bytes(dir.file("out"));
            EXPECT_EQ(out.size(), expected.size());
            EXPECT_TRUE(out == expected);
        }
    }
}


// The ending signals blocked in a thread, from its SigBlk line, or ~0 where
// the thread is gone.
unsigned long long signals_blocked(const std::string& task_dir) {
    const std::string status = read_text(task_dir + "/status");
    const size_t at = status.find("\nSigBlk:");
    return at == std::string::npos ? ~0ULL : std::strtoull(status.c_str() + at + 8, nullptr, 16);
}

// Every thread beside the conversion's, the read-ahead's workers and, in
// codec mode, the compressor's and the encoder's own, blocks the ending
// signals from its start: a second signal taken there while the first one's
// handler runs on the conversion's thread would be lost, and the run would
// go on to its summary instead of ending at once.
TEST_F(ConverterInShell, OnlyTheConversionsThreadTakesTheEndingSignals) {
    const std::vector<std::string> modes[] = {{"-"}, {"-", "FFV1"}, {"-", "H264"}};
    for (const std::vector<std::string>& mode : modes) {
        std::vector<std::string> argv = {MOVRA, dir.file("long.jvq")};
        argv.insert(argv.end(), mode.begin(), mode.end());
        if (mode.size() > 1) argv[2] = dir.file("out-" + mode[1] + ".avi");
        SCOPED_TRACE(argv.size() > 3 ? argv[3] : "raw");
        int reading_end;
        RunningProgram run = start_blocked_run(argv, &reading_end);
        ASSERT_GE(reading_end, 0);
        const std::string tasks = "/proc/" + std::to_string(run.pid) + "/task";
        int others = 0;
        if (DIR* d = opendir(tasks.c_str())) {
            while (dirent* e = readdir(d)) {
                if (e->d_name[0] == '.' || std::to_string(run.pid) == e->d_name) continue;
                others++;
                const unsigned long long blocked = signals_blocked(tasks + "/" + e->d_name);
                for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1})
                    EXPECT_NE(blocked & (1ULL << (signal_number - 1)), 0u)
                        << "thread " << e->d_name << " (" << read_text(tasks + "/" + e->d_name + "/comm")
                        << ") takes signal " << signal_number;
            }
            closedir(d);
        }
        EXPECT_GT(others, 0) << "no thread beside the conversion's to look at";
        kill(run.pid, SIGKILL);
        close(reading_end);
        wait_for_end(&run);
    }
}
}  // namespace
