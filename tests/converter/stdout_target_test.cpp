// The target "-" in a process that runs the converter more than once, as
// the fuzz target does: a run ends with standard output still open, so that
// the next run writes its whole AVI there too.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "movra.h"
#include "process.h"
#include "temp_dir.h"
#include "test_recordings.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The converter's run on a source and a target, its messages into `err`.
int convert(const std::string& source, const std::string& target, FILE* err) {
    std::string program = "movra", source_arg = source, target_arg = target;
    char* argv[] = {&program[0], &source_arg[0], &target_arg[0], nullptr};
    CommandLine command_line;
    if (!parse_command_line(3, argv, &command_line)) return -1;
    return run_converter(command_line, RunSettings{RAW_LAYOUT_LIMITS, false}, stdout, err);
}

// Descriptor 1 on another file for the object's life; the test's own
// standard output is put back when it ends.
class StdoutOn {
public:
    explicit StdoutOn(int fd) {
        fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        dup2(fd, STDOUT_FILENO);
    }
    ~StdoutOn() {
        fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }
    StdoutOn(const StdoutOn&) = delete;
    StdoutOn& operator=(const StdoutOn&) = delete;

private:
    int saved_;
};

// Two runs into "-", standard output a file or a pipe that the test holds:
// each writes the whole AVI that a named target gets, one after the other,
// and descriptor 1 is still that file or pipe afterwards.
TEST(StandardOutputTarget, StaysOpenForASecondRun) {
    TempDir dir;
    make_recording(dir.file("r.jvq"), params(2, 37, 21, 25, 441, 3), 9);
    FILE* err = tmpfile();
    ASSERT_NE(err, nullptr);
    ASSERT_EQ(convert(dir.file("r.jvq"), dir.file("named.avi"), err), 0);
    const Bytes named = read_bytes(dir.file("named.avi"));
    ASSERT_EQ(probe_frames(dir.file("named.avi"), dir.path()), "9\n");
    Bytes both = named;
    both.insert(both.end(), named.begin(), named.end());

    for (const bool into_pipe : {false, true}) {
        SCOPED_TRACE(into_pipe ? "a pipe" : "a file");
        int ends[2] = {-1, -1};
        if (into_pipe) {
            ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        } else {
            ends[1] = open(dir.file("out.avi").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            ASSERT_GE(ends[1], 0);
        }
        Bytes piped;
        std::thread reader;
        if (into_pipe) {
            reader = std::thread([&piped, fd = ends[0]] {
                uint8_t block[1 << 16];
                ssize_t n;
                while ((n = read(fd, block, sizeof block)) > 0) piped.insert(piped.end(), block, block + n);
            });
        }
        int first, second;
        bool still_open, same_file;
        {
            StdoutOn redirected(ends[1]);
            first = convert(dir.file("r.jvq"), "-", err);
            second = convert(dir.file("r.jvq"), "-", err);
            struct stat target, out;
            still_open = fcntl(STDOUT_FILENO, F_GETFD) != -1;
            same_file = fstat(ends[1], &target) == 0 && fstat(STDOUT_FILENO, &out) == 0 &&
                        target.st_dev == out.st_dev && target.st_ino == out.st_ino;
        }
        close(ends[1]);
        if (into_pipe) {
            reader.join();
            close(ends[0]);
        }
        EXPECT_EQ(first, 0);
        EXPECT_EQ(second, 0);
        EXPECT_TRUE(still_open) << "descriptor 1 is closed";
        EXPECT_TRUE(same_file) << "descriptor 1 is another file";
        const Bytes out = into_pipe ? piped : read_bytes(dir.file("out.avi"));
        EXPECT_EQ(out.size(), both.size());
        EXPECT_TRUE(out == both);
        // The second AVI as a file of its own.
        if (out.size() > named.size()) {
            ASSERT_TRUE(write_bytes(dir.file("second.avi"), Bytes(out.begin() + named.size(), out.end())));
            EXPECT_EQ(probe_frames(dir.file("second.avi"), dir.path()), "9\n");
        }
    }
    fclose(err);
}

}  // namespace
