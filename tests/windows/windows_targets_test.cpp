// What the Windows build under Wine leaves of its targets: a run killed onto
// a larger old file, and the null device as its standard output.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "process.h"
#include "temp_dir.h"
#include "test_recordings.h"
#include "wine_programs.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A run killed (SIGKILL to the Wine process: nothing of the program runs
// after it) onto a larger old file leaves no old byte behind what it wrote.
// The old file is sparse, 200 MB long, with a mark at its end and one
// inside the first megabyte; the recording's pictures are so small that the
// whole AVI would take a fraction of that.
TEST(WindowsTargets, AKilledRunLeavesNoOldBytesOfALargerTarget) {
    TempDir dir;
    make_empty_recording(dir.file("r.jvq"), params(1, 8, 6, 50, 0, 0), 200000);
    const std::string target = dir.file("out.avi");
    const std::string mark = "the old file's own bytes";
    ASSERT_TRUE(write_marked_sparse_file(target, 200L << 20, mark, {1L << 20, 200L << 20}));
    RunningProgram run = start_program({WINE, WIN_MOVRA, windows_path(dir.file("r.jvq")), windows_path(target)});
    ASSERT_TRUE(read_err_until(&run, "16/")) << run.err;
    kill(run.pid, SIGKILL);
    EXPECT_EQ(wait_for_end(&run), 128 + SIGKILL) << "the run ended before it was killed: " << run.err;
    const Bytes left = read_bytes(target);
    EXPECT_LT(left.size(), size_t{40} << 20);
    EXPECT_TRUE(std::search(left.begin(), left.end(), mark.begin(), mark.end()) == left.end());
}

// The null device is no console: an AVI goes there as into a file.
TEST(WindowsTargets, TheNullDeviceTakesTheAvi) {
    TempDir dir;
    make_recording(dir.file("r.jvq"), params(1, 8, 6, 50, 0, 0), 3);
    ProcessResult r = run_shell(shell_quote(WINE) + " " + shell_quote(WIN_MOVRA) + " " +
                                    shell_quote(windows_path(dir.file("r.jvq"))) + " - > /dev/null",
                                dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("3 frames (0 unused)"), std::string::npos) << r.err;
}

// Standard output opened in place on a longer file (`1<>old`): Wine refuses
// to cut it, so the AVI is written over the file's start and the old bytes
// stay behind it. The run still succeeds, and the file begins with exactly
// the AVI a named target gets, which ffprobe reads whole from the file and
// from a pipe.
TEST(WindowsTargets, StandardOutputInPlaceOnALongerFileTakesTheAvi) {
    TempDir dir;
    make_recording(dir.file("r.jvq"), params(1, 8, 6, 50, 882, 3), 3);
    const std::string run = shell_quote(WINE) + " " + shell_quote(WIN_MOVRA) + " r.jvq ";
    ProcessResult named = run_shell("cd " + shell_quote(dir.path()) + " && " + run + "named.avi", dir.path());
    ASSERT_EQ(named.status, 0) << named.err;
    const Bytes avi = read_bytes(dir.file("named.avi"));
    const Bytes old(avi.size() + (64 << 10), 'O');
    ASSERT_TRUE(write_bytes(dir.file("old"), old));
    ProcessResult r = run_shell("cd " + shell_quote(dir.path()) + " && " + run + "- 1<> old", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("3 frames (0 unused)"), std::string::npos) << r.err;
    const Bytes left = read_bytes(dir.file("old"));
    ASSERT_EQ(left.size(), old.size());
    EXPECT_TRUE(std::equal(avi.begin(), avi.end(), left.begin())) << "the AVI differs from a named target's";
    EXPECT_EQ(probe_frames(dir.file("old"), dir.path()), "3\n");
    ProcessResult piped = run_shell("cat " + shell_quote(dir.file("old")) + " | /usr/bin/ffprobe -v error -count_frames -select_streams v "
                                    "-show_entries stream=nb_read_frames -of csv=p=0 -",
                                    dir.path());
    EXPECT_EQ(piped.out, "3\n") << piped.err;
}

}  // namespace
