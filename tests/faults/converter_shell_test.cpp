// The built converter in the hands of a shell: SIGINT and SIGTERM in either
// order. Every run that could hang is bounded.
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "converter_runs.h"
#include "test_recordings.h"

namespace {

void pause_a_moment() {
    timespec pause = {0, 300 * 1000 * 1000};
    nanosleep(&pause, nullptr);
}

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
        pause_a_moment();
        kill(run.pid, c.second);
        // A run that the second signal did not end meets a closed pipe here
        // and ends by that, rather than waiting for a reader for ever.
        close(reading_end);
        EXPECT_EQ(wait_for_end(&run), 128 + c.second) << run.err;
        EXPECT_EQ(run.err.find("frames ("), std::string::npos) << "no summary: " << run.err;
    }
}

}  // namespace
