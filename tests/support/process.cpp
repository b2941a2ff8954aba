/*
 * Runs programs for tests in two ways. One waits for the end and takes both outputs from files in
 * a scratch directory; the other returns at once, with standard error on a pipe that the test
 * reads while the program runs. For the second way, start the program, read or signal it as
 * needed, then call wait_for_end, which closes the pipe and collects the process. Children take
 * their environment from this process, so use_quiet_wine has to come before the programs it is
 * meant for.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/personality.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

#include "temp_dir.h"

extern char** environ;

// Output goes to files, so a program that writes a lot never waits for a reader. Two runs at once
// in one scratch directory would overwrite each other's files. `argv` needs at least the program's
// path, which is not searched for in PATH; a failed start leaves the status at -1.
ProcessResult run_program(const std::vector<std::string>& argv, const std::string& scratch_dir) {
    const std::string out_path = scratch_dir + "/.stdout";
    const std::string err_path = scratch_dir + "/.stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    ProcessResult r{-1, "", ""};
    pid_t pid;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0) {
        }
        // A death by signal is reported as a shell does: signal 11 gives 139.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    r.out = read_text(out_path);
    r.err = read_text(err_path);
    unlink(out_path.c_str());
    unlink(err_path.c_str());
    return r;
}

ProcessResult run_shell(const std::string& command, const std::string& scratch_dir) {
    return run_program({"/bin/sh", "-c", command}, scratch_dir);
}

// The result is ffprobe's text, line ending included, not a number; a failure gives a text that no
// count can equal.
std::string probe_frames(const std::string& avi, const std::string& scratch_dir) {
    ProcessResult r = run_program({"/usr/bin/ffprobe", "-v", "error", "-count_frames", "-select_streams", "v",
                                   "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", avi},
                                  scratch_dir);
    return r.status == 0 ? r.out : "ffprobe failed: " + r.err;
}

// Growing lists of the processors this process may use: the first one, two and three, then all.
// With 0 to 5 allowed they are "0", "0,1", "0,1,2" and "0,1,2,3,4,5"; with only 2 and 5, "2" and
// "2,5".
std::vector<std::string> processor_lists() {
    cpu_set_t set;
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int c = 0; c < CPU_SETSIZE; c++)
            if (CPU_ISSET(c, &set)) cpus.push_back(c);
    std::vector<std::string> lists;
    std::string list;
    for (size_t i = 0; i < cpus.size(); i++) {
        list += (i ? "," : "") + std::to_string(cpus[i]);
        if (i < 3 || i + 1 == cpus.size()) lists.push_back(list);
    }
    return lists;
}

// Nothing is special within single quotes but the quote itself, so each one closes the string,
// adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& word) {
    std::string q = "'";
    for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A negative `out_fd` leaves the program on the test's own standard output.
RunningProgram start_program(const std::vector<std::string>& argv, int out_fd) {
    RunningProgram r;
    int err_pipe[2];
    // Close-on-exec keeps the pipe's ends out of other children, which would otherwise hold it
    // open; the copy made as descriptor 2 stays open in the program.
    if (pipe2(err_pipe, O_CLOEXEC) != 0) return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Every signal at its default and none blocked, whatever the test
    // runner was started with.
    sigset_t defaults, none;
    sigfillset(&defaults);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ) == 0) r.pid = pid;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // While this copy stayed open, reading would never reach the end of the stream.
    close(err_pipe[1]);
    r.err_fd = err_pipe[0];
    return r;
}

// The caller owns the reading end, and must keep it read or a full pipe stops the program.
RunningProgram start_program_into_pipe(const std::vector<std::string>& argv, int* reading_end) {
    *reading_end = -1;
    int out_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return RunningProgram{};
    RunningProgram r = start_program(argv, out_pipe[1]);
    close(out_pipe[1]);
    *reading_end = out_pipe[0];
    return r;
}

// Reads what standard error holds within `milliseconds`; false at its end.
static bool read_err_some(RunningProgram* r, int milliseconds) {
    pollfd p = {r->err_fd, POLLIN, 0};
    // A timeout counts as more to come, not as the end.
    if (poll(&p, 1, milliseconds) <= 0) return true;
    char block[4096];
    ssize_t got = read(r->err_fd, block, sizeof block);
    if (got <= 0) return false;
    r->err.append(block, static_cast<size_t>(got));
    return true;
}

// Searches all the text gathered so far, so a match split over two reads is found. Gives up after
// about a minute of silence.
bool read_err_until(RunningProgram* r, const std::string& text) {
    for (int step = 0; step < 6000; step++) {
        if (r->err.find(text) != std::string::npos) return true;
        if (!read_err_some(r, 10)) break;
    }
    return r->err.find(text) != std::string::npos;
}

// Call it after sending the signal: one that was never sent is not pending either, and counts as
// taken.
bool wait_until_signal_taken(int pid, int signal) {
    const std::string status_file = "/proc/" + std::to_string(pid) + "/status";
    // ShdPnd: the signals pending for the whole process, a bit each, in hex.
    const unsigned long long bit = 1ULL << (signal - 1);
    for (int step = 0; step < 6000; step++) {
        const std::string status = read_text(status_file);
        const size_t at = status.find("\nShdPnd:");
        if (at == std::string::npos) return false;
        if ((std::strtoull(status.c_str() + at + 8, nullptr, 16) & bit) == 0) return true;
        timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    return false;
}

// Standard error is read to its end first, so the program cannot block on a full pipe before it
// exits. Each of the two loops lasts up to about two minutes; a program still running then is
// killed, collected, and reported as -1.
int wait_for_end(RunningProgram* r) {
    for (int step = 0; step < 12000 && read_err_some(r, 10); step++) {
    }
    close(r->err_fd);
    r->err_fd = -1;
    int status = 0;
    for (int step = 0; step < 12000; step++) {
        if (waitpid(r->pid, &status, WNOHANG) == r->pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    kill(r->pid, SIGKILL);
    waitpid(r->pid, &status, 0);
    return -1;
}

void use_quiet_wine(const std::string& prefix) {
    setenv("WINEPREFIX", prefix.c_str(), 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    unsetenv("DISPLAY");
    // This argument only asks for the current persona; the next call adds the flag to it, and
    // children inherit the result.
    const int persona = personality(0xffffffff);
    if (persona != -1) personality(static_cast<unsigned long>(persona) | ADDR_NO_RANDOMIZE);
}
