// Codec mode under Wine past the system's AVI library's limit: a file of
// 2 GiB. The recording is of empty records at the largest picture, so that
// it costs a few bytes a frame while each frame of the uncompressed code is
// 2 MiB in the file (1.5 MiB uncompressed). Some seconds, and 2.2 GiB of
// disk for a while.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "process.h"
#include "temp_dir.h"
#include "test_recordings.h"
#include "wine_programs.h"

namespace {

constexpr int WIDTH = 1024, HEIGHT = 512, FRAMES = 1400;
constexpr int64_t LIMIT = int64_t{2} << 30;

int64_t file_size(const std::string& name) {
    struct stat st;
    return stat(name.c_str(), &st) == 0 ? st.st_size : -1;
}

class WineCodecFile : public ::testing::Test {
protected:
    TempDir dir;
    void SetUp() override { ASSERT_TRUE(WINE_ENVIRONMENT); }
    ProcessResult in_dir(const std::string& command) {
        return run_shell("cd " + shell_quote(dir.path()) + " && " + command, dir.path());
    }
    // The frames that ffprobe counts by reading them, from the file and
    // from a pipe, which has no index to go by.
    std::string counted(const std::string& name) {
        const std::string probe = " -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0";
        ProcessResult file = in_dir("ffprobe" + probe + " " + shell_quote(name));
        ProcessResult pipe = in_dir("cat " + shell_quote(name) + " | ffprobe" + probe + " -");
        EXPECT_EQ(file.status, 0) << file.err;
        EXPECT_EQ(pipe.status, 0) << pipe.err;
        EXPECT_EQ(file.out, pipe.out);
        return file.out;
    }
};

// The uncompressed mode writes every frame past 2 GiB. Codec mode stops
// before the file would reach it: the file is finished for the frames that
// fit, each of them whole and black as recorded, and one line names the
// limit and the mode that has none.
TEST_F(WineCodecFile, StopsBeforeTheLibrarysTwoGibibytes) {
    // The largest file here is the uncompressed one, past 2 GiB; the codec
    // file comes after it is gone.
    struct statvfs room;
    ASSERT_EQ(statvfs(dir.path().c_str(), &room), 0) << dir.path();
    const int64_t free_bytes = static_cast<int64_t>(room.f_bavail) * static_cast<int64_t>(room.f_frsize);
    const int64_t needed = LIMIT + LIMIT / 8;
    if (free_bytes < needed)
        GTEST_SKIP() << "needs " << (needed >> 20) << " MiB free in " << dir.path() << ", which has "
                     << (free_bytes >> 20) << " MiB (set TMPDIR to a roomier folder)";
    make_empty_recording(dir.file("r.jvq"), params(1, WIDTH, HEIGHT, 50, 0, 0), FRAMES);
    // Every frame's hash, counted: one line, the black picture's.
    const auto hashes = [&](const std::string& name) {
        ProcessResult r = in_dir("ffmpeg -nostdin -v error -i " + name + " -pix_fmt bgr24 -f framemd5 - | grep -v '^#' | "
                                 "awk -F, '{print $6}' | sort | uniq -c");
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    };
    ProcessResult raw = in_dir(shell_quote(WINE) + " " + shell_quote(WIN_MOVRA) + " r.jvq u.avi");
    EXPECT_EQ(raw.status, 0) << raw.err;
    EXPECT_GT(file_size(dir.file("u.avi")), LIMIT);
    EXPECT_EQ(counted(dir.file("u.avi")), std::to_string(FRAMES) + "\n");
    const std::string every = hashes("u.avi");
    const std::string black = every.substr(every.find(' ', every.find_first_not_of(' ')));
    EXPECT_EQ(every, "   " + std::to_string(FRAMES) + black);
    unlink(dir.file("u.avi").c_str());

    ProcessResult r = in_dir(shell_quote(WINE) + " " + shell_quote(WIN_MOVRA) + " r.jvq w.avi \"DIB \"");
    EXPECT_EQ(r.status, 1) << r.err;
    const int kept = atoi(counted(dir.file("w.avi")).c_str());
    const int64_t frame = int64_t{WIDTH} * HEIGHT * 4;
    EXPECT_LT(file_size(dir.file("w.avi")), LIMIT);
    EXPECT_GT(kept * frame + 2 * frame, LIMIT) << kept << " frames: the file stopped short of the limit";
    const std::string line = "movra: the system's AVI library cannot write a file of 2 GiB: w.avi ends with the " +
                             std::to_string(kept) + " frames that fit (an uncompressed AVI, no code given, has no such limit)\n";
    const std::string end = line + "error: something went wrong!\n";
    std::string err = r.err;
    for (size_t at; (at = err.find("\r\n")) != std::string::npos;) err.erase(at, 1);
    EXPECT_TRUE(err.size() > end.size() && err.compare(err.size() - end.size(), end.size(), end) == 0) << err;
    EXPECT_EQ(err.find("frames ("), std::string::npos) << "no summary: " << err;
    EXPECT_EQ(hashes("w.avi"), "   " + std::to_string(kept) + black);
}

}  // namespace
