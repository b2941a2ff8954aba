// The built launcher with arguments of any size and content: directories, a
// sparse file of 4 GiB, 10,000 arguments, every byte value. It runs from a
// scratch directory beside stand-in emulators, shell scripts that record
// their argument vector; the test is the reaper of the launcher's orphans, so
// it counts every process that was started. Runs go through `timeout` as a
// guard against a hang.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "process.h"
#include "stand_in_emulators.h"
#include "temp_dir.h"

namespace {

const std::string GONDO = GONDO_PATH;
const std::string USAGE = "usage: gondo file.. [option..]\n";
constexpr int TIMED_OUT = 124;

struct LauncherRun {
    ProcessResult result;
    int started = 0;  // processes the launcher left behind, all ended
};

class LauncherFaults : public ::testing::Test {
protected:
    TempDir dir;
    std::string gondo, record, cdt;

    void SetUp() override {
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        gondo = dir.file("gondo");
        record = dir.file("record");
        std::filesystem::copy_file(GONDO, gondo);
        chmod(gondo.c_str(), 0755);
        for (const char* name : STAND_IN_NAMES) ASSERT_TRUE(write_script_stand_in(dir.file(name), record));
        cdt = dir.file("game.cdt");
        ASSERT_TRUE(write_bytes(cdt, std::vector<uint8_t>(16, 'c')));
        ASSERT_EQ(mkdir(dir.file("folder.dsk").c_str(), 0755), 0);
    }

    LauncherRun gondo_with(const std::vector<std::string>& args) {
        unlink(record.c_str());
        std::vector<std::string> argv = {"/usr/bin/timeout", "-k", "5", "120", gondo};
        argv.insert(argv.end(), args.begin(), args.end());
        LauncherRun r;
        r.result = run_program(argv, dir.path());
        EXPECT_NE(r.result.status, TIMED_OUT) << "the launcher did not end";
        EXPECT_TRUE(reap_all(&r.started)) << "a started process did not end";
        return r;
    }

    void expect_started(const LauncherRun& r, const char* emulator, const std::vector<std::string>& args) {
        EXPECT_EQ(r.result.status, 0);
        EXPECT_EQ(r.result.out, "");
        EXPECT_EQ(r.result.err, "");
        EXPECT_EQ(r.started, 1);
        std::vector<std::string> expected = {dir.file(emulator)};
        expected.insert(expected.end(), args.begin(), args.end());
        std::vector<std::string> received = split_nul(read_text(record));
        EXPECT_EQ(received.size(), expected.size());
        EXPECT_TRUE(received == expected);
    }

    void expect_usage(const LauncherRun& r) {
        EXPECT_EQ(r.result.status, 1);
        EXPECT_EQ(r.result.out, USAGE);
        EXPECT_EQ(r.started, 0);
        EXPECT_NE(access(record.c_str(), F_OK), 0);
    }
};

// Directories, FIFOs, sockets and devices are never read: each is handed on
// like a name that does not open, and nothing waits on one.
TEST_F(LauncherFaults, ArgumentsThatAreNoRegularFile) {
    const std::string folder = dir.file("folder.dsk");
    const std::string fifo = dir.file("pipe.tzx");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string socket_path = dir.file("socket.tzx");
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    for (const std::string& other : {folder, fifo, socket_path, std::string("/dev/zero"), std::string("/dev/null"), std::string("/")}) {
        SCOPED_TRACE(other);
        expect_usage(gondo_with({other}));
        expect_started(gondo_with({other, cdt}), "kelpa", {other, cdt});
        expect_started(gondo_with({cdt, other, "."}), "kelpa", {cdt, other, "."});
    }
    close(sock);
}

// A sparse file of 4 GiB whose first 32,768 bytes decide; bytes after them,
// if they were read, would change the result.
TEST_F(LauncherFaults, FourGibibyteFileIsReadOnlyAtItsStart) {
    const off_t size = off_t{4} << 30;
    std::string palette;
    for (const char* line : {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "A", "B", "C", "D", "E"})
        palette += std::string(line) + " 80 80 80\n";
    palette += " " + std::string(32768 - palette.size() - 1, 'x');  // one line past the read limit
    std::string rom(32768, '\0');
    rom[16384] = 'A';
    rom[16385] = 'B';
    rom[16387] = 0x40;  // an MSX cartridge header in the upper half counts only at 32,768 bytes read
    const struct {
        const char* name;
        std::string head;
        std::string tail;  // at the end of the 4 GiB
    } cases[] = {
        {"big.vpl", palette, "\nF 1 2 3\n0 1 2 3\n"},
        {"big.rom", rom, "AB\x40\x40\xFD\xFD\xFD\x71\xFD\xFD\xFD\x77"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, c.head.data(), c.head.size(), 0), static_cast<ssize_t>(c.head.size()));
        const off_t tail_at = size - static_cast<off_t>(c.tail.size());
        ASSERT_EQ(pwrite(fd, c.tail.data(), c.tail.size(), tail_at), static_cast<ssize_t>(c.tail.size()));
        ASSERT_EQ(ftruncate(fd, size), 0);
        close(fd);
        expect_started(gondo_with({path}), "dorel", {path});
        unlink(path.c_str());
    }
}

TEST_F(LauncherFaults, TenThousandArguments) {
    // 10,000 arguments that fit the command line: all of them arrive.
    std::vector<std::string> fitting = {cdt};
    fitting.insert(fitting.end(), 9999, "-x");
    expect_started(gondo_with(fitting), "kelpa", fitting);

    // 10,000 files, each one opened and recognised: the line does not fit.
    LauncherRun too_long = gondo_with(std::vector<std::string>(10000, cdt));
    EXPECT_NE(too_long.result.status, 0);
    EXPECT_EQ(too_long.result.out, "");
    EXPECT_EQ(too_long.started, 0);
    EXPECT_NE(access(record.c_str(), F_OK), 0);

    // 10,000 names that open nothing.
    expect_usage(gondo_with(std::vector<std::string>(10000, "-x")));
}

TEST_F(LauncherFaults, EveryByteValueArrivesUnchanged) {
    std::string all;
    for (int b = 1; b <= 255; b++) all += static_cast<char>(b);
    std::vector<std::string> args = {cdt, all};
    for (int b = 1; b <= 255; b++) args.push_back(std::string(1, static_cast<char>(b)));
    args.push_back(all + all);
    expect_started(gondo_with(args), "kelpa", args);
    // The same bytes with nothing recognised: nothing starts.
    const std::string notes = dir.file("notes.txt");
    ASSERT_TRUE(write_bytes(notes, std::vector<uint8_t>(40, 'n')));
    expect_usage(gondo_with({all, notes, cdt, all}));
}

}  // namespace
