// The built launcher run as a user runs it, copied into a scratch directory
// beside stand-in emulators: shell scripts that write their argument vector,
// NUL-separated, into a record file. The test process is made the reaper of
// orphans, so every process the launcher leaves behind becomes its child: it
// waits for them all and counts them, and so sees that the emulator, and
// nothing else, ran.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "stand_in_emulators.h"
#include "temp_dir.h"

extern char** environ;

namespace {

const std::string GONDO = GONDO_PATH;
const std::string STAND_IN = STAND_IN_PATH;
const std::string USAGE = "usage: gondo file.. [option..]\n";

// Bound on every wait; reached only when something hangs.
constexpr int WAIT_STEPS = 1000;
constexpr long STEP_NANOSECONDS = 10 * 1000 * 1000;

void pause_a_step() {
    timespec step = {0, STEP_NANOSECONDS};
    nanosleep(&step, nullptr);
}

std::string read_available(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string s;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) s.append(buffer, static_cast<size_t>(n));
    return s;
}

struct GondoRun {
    int status = -1;  // exit status, 128 + signal, or -1 when it never ended
    std::string out;
    std::string err;
    int started = 0;  // processes left behind by the launcher, all ended
};

bool some_child_running() { return waitpid(-1, nullptr, WNOHANG) == 0; }

// Runs `program` (searched for on PATH when it holds no '/') with argument
// zero `program`, or `argument_zero` when given, and then `args`, waits for
// it, captures its output, and, unless `leave_running`, waits for everything
// it started.
GondoRun run(const std::string& program, const std::vector<std::string>& args,
        bool leave_running = false, const std::string& argument_zero = "") {
    GondoRun r;
    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    std::vector<char*> argv = {const_cast<char*>(argument_zero.empty() ? program.c_str() : argument_zero.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (spawned == 0) {
        int status = 0;
        for (int step = 0; step < WAIT_STEPS; step++) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            pause_a_step();
        }
        if (r.status < 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    // The launcher has ended, so all it wrote is in the pipes, even while an
    // emulator that inherited them still runs.
    r.out = read_available(out_pipe[0]);
    r.err = read_available(err_pipe[0]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    if (!leave_running) {
        EXPECT_TRUE(reap_all(&r.started)) << "a started process did not end";
    }
    return r;
}

class ScopedPath {
public:
    explicit ScopedPath(const std::string& value) {
        const char* old = getenv("PATH");
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv("PATH", value.c_str(), 1);
    }
    ~ScopedPath() {
        if (had_)
            setenv("PATH", old_.c_str(), 1);
        else
            unsetenv("PATH");
    }

private:
    bool had_;
    std::string old_;
};

class ScopedWorkingDirectory {
public:
    explicit ScopedWorkingDirectory(const std::string& dir) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~ScopedWorkingDirectory() { std::filesystem::current_path(old_); }

private:
    std::filesystem::path old_;
};

class Gondo : public ::testing::Test {
protected:
    TempDir dir;
    std::string gondo;
    std::string record;

    void SetUp() override {
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        gondo = dir.file("gondo");
        record = dir.file("record");
        std::filesystem::copy_file(GONDO, gondo);
        chmod(gondo.c_str(), 0755);
        for (const char* name : STAND_IN_NAMES) write_stand_in(dir.file(name), "");
        put("disk1.dsk", std::vector<uint8_t>(100, 0xE5));
        put("game.cdt", std::vector<uint8_t>(16, 'c'));
        put("game.z80", std::vector<uint8_t>(16, 'z'));
        put("game.d64", std::vector<uint8_t>(16, 'd'));
        put("my game.tzx", std::vector<uint8_t>(16, 't'));
        put("notes.txt", std::vector<uint8_t>(40, 'n'));
    }

    void put(const std::string& name, const std::vector<uint8_t>& bytes) {
        ASSERT_TRUE(write_bytes(dir.file(name), bytes));
    }

    void write_stand_in(const std::string& path, const std::string& then) {
        ASSERT_TRUE(write_script_stand_in(path, record, then)) << path;
    }

    std::vector<std::string> recorded() { return split_nul(read_text(record)); }
    bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

    void expect_started(const GondoRun& r, const std::vector<std::string>& vector) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.started, 1);
        EXPECT_EQ(recorded(), vector);
    }

    // Status 1 and the one line that names the program and the reason.
    void expect_nothing_started(const GondoRun& r, const std::string& program, const std::string& reason) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "gondo: cannot start " + program + ": " + reason + "\n");
        EXPECT_EQ(r.started, 0);
        EXPECT_FALSE(exists(record));
    }
};

TEST_F(Gondo, StartsTheChosenEmulatorBesideItself) {
    const struct {
        std::vector<std::string> args;
        const char* emulator;
    } cases[] = {
        {{dir.file("disk1.dsk")}, "dorel"},
        {{"-x", dir.file("game.cdt")}, "kelpa"},
        {{dir.file("game.z80"), dir.file("game.d64")}, "fibra"},
        {{dir.file("my game.tzx")}, "tunso"},
        {{dir.file("game.cdt"), dir.file("notes.txt"), dir.file("missing.z80"), "-x"}, "kelpa"},
    };
    for (const auto& c : cases) {
        unlink(record.c_str());
        GondoRun r = run(gondo, c.args);
        std::vector<std::string> expected = {dir.file(c.emulator)};
        expected.insert(expected.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.emulator);
        expect_started(r, expected);
    }
}

TEST_F(Gondo, FoundOnTheSearchPathStartsTheEmulatorFromThere) {
    ScopedPath path(dir.path() + ":/usr/bin:/bin");
    GondoRun r = run("gondo", {dir.file("disk1.dsk"), "-x"});
    expect_started(r, {dir.file("dorel"), dir.file("disk1.dsk"), "-x"});
}

TEST_F(Gondo, RelativePathAndNamesReachTheEmulatorAsGiven) {
    ScopedWorkingDirectory cwd(dir.path());
    GondoRun r = run("./gondo", {"game.cdt", "my game.tzx"});
    expect_started(r, {"./tunso", "game.cdt", "my game.tzx"});
}

// The scripts see the file that was run as $0; the compiled stand-in sees
// argument zero itself, which is the executable path as the launcher built it.
TEST_F(Gondo, ArgumentZeroIsTheExecutablePath) {
    for (const char* name : STAND_IN_NAMES) {
        unlink(dir.file(name).c_str());
        std::filesystem::copy_file(STAND_IN, dir.file(name));
        chmod(dir.file(name).c_str(), 0755);
    }
    expect_started(run(gondo, {dir.file("game.d64"), "-x"}),
                   {dir.file("fibra"), dir.file("game.d64"), "-x"});
    unlink(record.c_str());
    {
        ScopedPath path(dir.path());
        expect_started(run("gondo", {dir.file("game.z80")}), {"tunso", dir.file("game.z80")});
    }
    unlink(record.c_str());
    ScopedWorkingDirectory cwd(dir.path());
    expect_started(run("./gondo", {"disk1.dsk"}), {"./dorel", "disk1.dsk"});
}

TEST_F(Gondo, UsageLineAndStatus1) {
    const std::vector<std::string> cases[] = {
        {},
        {dir.file("missing.dsk"), "-x"},
        {dir.file("notes.txt"), dir.file("game.cdt")},
    };
    for (const std::vector<std::string>& args : cases) {
        GondoRun r = run(gondo, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, USAGE);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.started, 0);
        EXPECT_FALSE(exists(record));
    }
}

// An emulator that cannot be started: the launcher says which and why.
TEST_F(Gondo, FailedStartSaysWhy) {
    enum Arrangement { MISSING, NOT_EXECUTABLE, DIRECTORY, NOT_A_PROGRAM, A_FIFO, ONLY_ELSEWHERE_ON_THE_SEARCH_PATH };
    const struct {
        const char* name;
        Arrangement arrangement;
        bool by_search;  // gondo started by a bare name, from the search path
        const char* reason;
    } cases[] = {
        {"missing", MISSING, false, "No such file or directory"},
        {"not executable", NOT_EXECUTABLE, false, "Permission denied"},
        {"a directory", DIRECTORY, false, "Is a directory"},
        // Refused by the system only when it comes to run it.
        {"executable, but not a program", NOT_A_PROGRAM, false, "Exec format error"},
        {"a FIFO", A_FIFO, false, "Permission denied"},
        // With a directory the search path is not used, even when it holds one.
        {"only elsewhere on the search path", ONLY_ELSEWHERE_ON_THE_SEARCH_PATH, false,
         "No such file or directory"},
        {"missing from the search path", MISSING, true, "No such file or directory"},
        {"not executable on the search path", NOT_EXECUTABLE, true, "Permission denied"},
    };
    const std::string dorel = dir.file("dorel");
    TempDir elsewhere;
    write_stand_in(elsewhere.file("dorel"), "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dorel);
        write_stand_in(dorel, "");
        std::string search = dir.path();
        switch (c.arrangement) {
        case MISSING: unlink(dorel.c_str()); break;
        case NOT_EXECUTABLE: chmod(dorel.c_str(), 0644); break;
        case DIRECTORY:
            unlink(dorel.c_str());
            ASSERT_EQ(mkdir(dorel.c_str(), 0755), 0);
            break;
        case NOT_A_PROGRAM:
            ASSERT_TRUE(write_bytes(dorel, std::vector<uint8_t>(64, 0x5A)));
            break;
        case A_FIFO:
            unlink(dorel.c_str());
            ASSERT_EQ(mkfifo(dorel.c_str(), 0755), 0);
            break;
        case ONLY_ELSEWHERE_ON_THE_SEARCH_PATH:
            unlink(dorel.c_str());
            search = elsewhere.path() + ":" + dir.path();
            break;
        }
        ScopedPath path(search);
        GondoRun r = run(c.by_search ? "gondo" : gondo, {dir.file("disk1.dsk")});
        expect_nothing_started(r, c.by_search ? "dorel" : dorel, c.reason);
    }
}

// A launcher reached through a link (~/bin/gondo -> the emulators' folder),
// or started under a name that leads elsewhere, also looks beside its own
// executable as the system resolves it, when the emulator is not where it
// looks first.
TEST_F(Gondo, ThroughALinkStartsTheEmulatorBesideItsRealExecutable) {
    TempDir elsewhere;
    const std::string link = elsewhere.file("gondo");
    ASSERT_EQ(symlink(gondo.c_str(), link.c_str()), 0);
    // A link to the link, relative, from a third directory.
    TempDir third;
    ASSERT_EQ(symlink(("../" + std::filesystem::path(elsewhere.path()).filename().string() + "/gondo").c_str(),
                      third.file("gondo").c_str()),
              0);
    const std::string disk = dir.file("disk1.dsk");
    expect_started(run(link, {disk, "-x"}), {dir.file("dorel"), disk, "-x"});
    unlink(record.c_str());
    expect_started(run(third.file("gondo"), {disk}), {dir.file("dorel"), disk});
    unlink(record.c_str());
    {
        // Found through the search path, where no emulator lies.
        ScopedPath path(elsewhere.path() + ":/usr/bin:/bin");
        expect_started(run("gondo", {disk}), {dir.file("dorel"), disk});
        unlink(record.c_str());
    }
    // An argument zero that names no launcher at all.
    expect_started(run(gondo, {disk}, false, "/nowhere/gondo"), {dir.file("dorel"), disk});
    unlink(record.c_str());
    // Where the link's directory has the emulator, that one starts.
    write_stand_in(elsewhere.file("dorel"), "");
    expect_started(run(link, {disk}), {elsewhere.file("dorel"), disk});
}

TEST_F(Gondo, ThroughALinkWhoseRealDirectoryLacksTheEmulatorSaysWhy) {
    TempDir lone, elsewhere;
    const std::string real = lone.file("gondo");
    std::filesystem::copy_file(GONDO, real);
    chmod(real.c_str(), 0755);
    const std::string link = elsewhere.file("gondo");
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    const std::string disk = dir.file("disk1.dsk");
    // Missing in both places: the first place is named.
    expect_nothing_started(run(link, {disk}), elsewhere.file("dorel"), "No such file or directory");
    {
        ScopedPath path(elsewhere.path());
        expect_nothing_started(run("gondo", {disk}), "dorel", "No such file or directory");
    }
    // Present beside the real executable but not executable: that one, and why.
    write_stand_in(lone.file("dorel"), "");
    chmod(lone.file("dorel").c_str(), 0644);
    expect_nothing_started(run(link, {disk}), lone.file("dorel"), "Permission denied");
    // Not executable where gondo looks first: no second place is tried.
    write_stand_in(elsewhere.file("dorel"), "");
    chmod(elsewhere.file("dorel").c_str(), 0644);
    chmod(lone.file("dorel").c_str(), 0755);
    expect_nothing_started(run(link, {disk}), elsewhere.file("dorel"), "Permission denied");
}

TEST_F(Gondo, ShellSyntaxInArgumentsRunsNothing) {
    const std::vector<std::string> args = {
        dir.file("game.cdt"),
        "; touch " + dir.file("semicolon"),
        "$(touch " + dir.file("dollar") + ")",
        "`touch " + dir.file("backtick") + "`",
        "a & touch " + dir.file("ampersand"),
        "| touch " + dir.file("pipe"),
        "> " + dir.file("redirected"),
        "< /dev/null",
        "^x %PATH% !x",
        "\"double\" 'single'",
        "tab\there",
        "new\nline",
        "",
        "*",
        "~",
    };
    GondoRun r = run(gondo, args);
    std::vector<std::string> expected = {dir.file("kelpa")};
    expected.insert(expected.end(), args.begin(), args.end());
    expect_started(r, expected);
    for (const char* made : {"semicolon", "dollar", "backtick", "ampersand", "pipe", "redirected"})
        EXPECT_FALSE(exists(dir.file(made))) << made;
}

TEST_F(Gondo, CommandLineThatDoesNotFitStartsNothing) {
    // "\"<dir>/dorel\" <dir>/disk1.dsk " then a filler argument naming no
    // file: the line fits with its zero in 32768 bytes at exactly 32767.
    const std::string disk = dir.file("disk1.dsk");
    const size_t fixed = 2 + dir.file("dorel").size() + 1 + disk.size() + 1;
    const std::string fits = "-" + std::string(32767 - fixed - 1, 'f');
    expect_started(run(gondo, {disk, fits}), {dir.file("dorel"), disk, fits});

    unlink(record.c_str());
    const std::string too_long = "the command line is longer than 32767 bytes";
    expect_nothing_started(run(gondo, {disk, fits + "f"}), dir.file("dorel"), too_long);
    expect_nothing_started(run(gondo, std::vector<std::string>(3000, disk)), dir.file("dorel"), too_long);
}

TEST_F(Gondo, EndsWithoutWaitingForTheEmulator) {
    // This stand-in holds on until the test writes to its FIFO, which the
    // test does only after the launcher has ended.
    const std::string release = dir.file("release");
    ASSERT_EQ(mkfifo(release.c_str(), 0600), 0);
    write_stand_in(dir.file("dorel"), "read line < '" + release + "'\n");

    GondoRun r = run(gondo, {dir.file("disk1.dsk")}, true);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    bool running = some_child_running();
    EXPECT_TRUE(running) << "the emulator ended before it was released";

    int fd = -1;
    for (int step = 0; step < WAIT_STEPS && fd < 0; step++) {
        fd = open(release.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) pause_a_step();
    }
    ASSERT_GE(fd, 0) << "the emulator never opened its FIFO";
    ASSERT_EQ(write(fd, "\n", 1), 1);
    close(fd);
    int count = 0;
    EXPECT_TRUE(reap_all(&count));
    EXPECT_EQ(count, 1);
    EXPECT_EQ(recorded(), (std::vector<std::string>{dir.file("dorel"), dir.file("disk1.dsk")}));
}

}  // namespace
