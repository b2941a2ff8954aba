// The built converter stopped by every signal that ends a program without
// a fault of its own: sent from outside by another process, raised by a
// CPU-time limit, or by the terminal it runs on going away (a closed
// pseudo-terminal, as when a terminal window is closed or an ssh session
// drops). Each run stops at the next frame and leaves a file finished for
// the frames it holds, and ends by that signal; a signal that its starter
// ignored stays ignored. Also standard output opened in place on a file
// longer than the AVI (`1<>old`). Every run that could hang is bounded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "converter_runs.h"
#include "jvq_writer.h"
#include "pipe_drain.h"
#include "test_recordings.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A recording of a million empty records of a tiny picture: a few bytes a
// record, and many seconds to convert in either mode, so that a signal sent
// once the first progress line is out finds the run in its middle.
constexpr int LONG_FRAMES = 1000000;
const std::string LONG_PROGRESS = "/" + std::to_string(LONG_FRAMES) + "\r";

// A recording whose every record after the first turns its picture into
// the negative: a few bytes of runs a record, every pixel of every frame to
// convert, and millions of frames, so that it needs many seconds of
// processor time in either mode on any machine. The picture stays small:
// the output a second of processor time writes is then tens of megabytes,
// not the gigabytes that large frames give.
const jvq::RecordingParams HEAVY = params(1, 16, 16, 50, 0, 0);
constexpr int HEAVY_FRAMES = 3000000;

void make_heavy_recording(const std::string& path, int frames) {
    jvq::RecordingWriter writer(HEAVY);
    std::vector<uint8_t> picture;
    jvq::make_test_picture(HEAVY.width, HEAVY.height, 0, picture);
    writer.add_frame(picture.data(), nullptr);
    for (uint8_t& b : picture) b = static_cast<uint8_t>(~b);
    const Bytes negative = writer.make_payload(picture.data(), nullptr);
    for (int i = 1; i < frames; i++) writer.add_raw_record(negative);
    EXPECT_TRUE(writer.write_file(path)) << path;
}

// The first bytes of a file, enough for its headers.
Bytes read_head(const std::string& path) {
    Bytes head(4096);
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return {};
    head.resize(fread(head.data(), 1, head.size(), f));
    fclose(f);
    return head;
}

uint32_t le32_at(const Bytes& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// The frame count in the main header (dwTotalFrames) of an AVI whose header
// list comes first, as both modes write it; -1 where there is none.
// The end of a run's standard error, enough to see how it ended.
std::string last_of(const std::string& err) { return err.size() > 300 ? "..." + err.substr(err.size() - 300) : err; }

int64_t header_frames(const Bytes& avi) {
    if (avi.size() < 56 || memcmp(avi.data(), "RIFF", 4) != 0 || memcmp(avi.data() + 24, "avih", 4) != 0) return -1;
    return le32_at(avi, 48);
}

// The frames ffprobe reads from `avi` given through a pipe, where it cannot
// go to the index: the chunks themselves.
std::string probe_frames_from_pipe(const std::string& avi, const std::string& scratch_dir) {
    const ProcessResult r = run_shell("cat " + q(avi) +
                                          " | ffprobe -v error -count_frames -select_streams v -show_entries "
                                          "stream=nb_read_frames -of csv=p=0 -i -",
                                      scratch_dir);
    return r.status == 0 ? r.out : "ffprobe failed: " + r.err;
}

std::string name_of(int signal_number) {
    const char* name = sigabbrev_np(signal_number);
    if (signal_number >= SIGRTMIN && signal_number <= SIGRTMAX)
        return "SIGRTMIN+" + std::to_string(signal_number - SIGRTMIN);
    return name ? std::string("SIG") + name : std::to_string(signal_number);
}

// A program running as the session leader of a new pseudo-terminal, which
// is its controlling terminal and its standard input and error: what a
// terminal window gives the program started in it. Closing the terminal's
// other end (`master`) hangs it up.
struct TerminalRun {
    int pid = -1;
    int master = -1;
    std::string seen;  // what the program has written to the terminal so far
};

TerminalRun start_on_terminal(const std::vector<std::string>& argv, int out_fd, const std::string& directory) {
    TerminalRun run;
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        if (master >= 0) close(master);
        return run;
    }
    const std::string terminal = ptsname(master);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Only calls that are safe after fork in a process with threads.
        setsid();
        const int slave = open(terminal.c_str(), O_RDWR);  // becomes the controlling terminal
        if (slave < 0 || chdir(directory.c_str()) != 0) _exit(127);
        dup2(slave, 0);
        dup2(out_fd >= 0 ? out_fd : slave, 1);
        dup2(slave, 2);
        if (slave > 2) close(slave);
        struct sigaction by_default = {};
        by_default.sa_handler = SIG_DFL;
        for (int s = 1; s < NSIG; s++) sigaction(s, &by_default, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    if (pid < 0) {
        close(master);
        return run;
    }
    run.pid = pid;
    run.master = master;
    return run;
}

// Reads the terminal until `text` has appeared; false when the program
// ended, or a minute passed, first.
bool read_terminal_until(TerminalRun* run, const std::string& text) {
    for (int step = 0; step < 6000 && run->seen.find(text) == std::string::npos; step++) {
        pollfd p = {run->master, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0) continue;
        char block[4096];
        const ssize_t got = read(run->master, block, sizeof block);
        if (got <= 0) break;
        run->seen.append(block, static_cast<size_t>(got));
    }
    return run->seen.find(text) != std::string::npos;
}

// The parent of process `pid`, -1 when there is no such process.
int parent_of(int pid) {
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    const size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos || name_end + 4 > stat.size()) return -1;
    return atoi(stat.c_str() + name_end + 4);  // after ") S "
}

// Whether process `pid` runs under this one: a child, or a grandchild that
// this process (a subreaper) is to take once its parent has gone.
bool under_this_process(int pid) {
    for (int step = 0; step < 64 && pid > 1; step++) {
        pid = parent_of(pid);
        if (pid == getpid()) return true;
    }
    return false;
}

// Waits for the program, a child of this process or one it is to take: its
// exit status, or 128 + the signal that ended it; -1 after two minutes,
// when it is killed. -2 at once when it is no process this one can wait
// for (never one, or gone and reaped): that pid may be another process's by
// then, so it is not killed.
int wait_for(int pid) {
    int status = 0;
    for (int step = 0; step < 12000; step++) {
        const int waited = waitpid(pid, &status, WNOHANG);
        if (waited == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (waited < 0 && errno == ECHILD && !under_this_process(pid)) {
            // Taken as a child between the two looks, it can be waited for.
            if (waitpid(pid, &status, WNOHANG) == pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return -2;
        }
        timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    // Killed only while it is a child that has not ended: only then is the
    // pid surely still its own.
    if (waitpid(pid, &status, WNOHANG) != 0) return -1;
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

// Whether the converter `pid` has taken its first signal, as it shows by
// no longer catching SIGTERM (which a second signal then finds at its
// default), or by having ended; false when a minute passed first.
bool first_signal_taken(int pid) {
    const std::string status = "/proc/" + std::to_string(pid) + "/status";
    const unsigned long long term = 1ull << (SIGTERM - 1);
    for (int step = 0; step < 6000; step++) {
        const std::string text = read_text(status);
        // Ended by it.
        if (text.empty() || text.find("State:\tZ") != std::string::npos) return true;
        const size_t at = text.find("SigCgt:");
        if (at != std::string::npos && (strtoull(text.c_str() + at + 7, nullptr, 16) & term) == 0) return true;
        timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    return false;
}

// The modes a run can write its file in: uncompressed, and through a codec.
const char* const MODES[] = {"", "FFV1"};

class ConverterSignals : public ConverterRuns {
protected:
    const jvq::RecordingParams tiny = params(1, 8, 8, 50, 0, 0);

    std::vector<std::string> conversion(const std::string& recording, const std::string& target,
                                        const std::string& code) {
        std::vector<std::string> argv = {MOVRA, recording, target};
        if (!code.empty()) argv.push_back(code);
        return argv;
    }
    // The same conversion from a shell in the scratch directory that first
    // runs `setting` (a limit), with core files allowed where the machine
    // lets a process raise its limit: a core file would be left here.
    // `redirection` follows the converter's arguments.
    std::vector<std::string> conversion_in_shell(const std::string& setting, const std::string& recording,
                                                 const std::string& target, const std::string& code,
                                                 const std::string& redirection = "") {
        return {"/bin/sh", "-c",
                "cd " + q(dir.path()) + " && { ulimit -c unlimited 2>/dev/null; " + setting + " exec " + q(MOVRA) +
                    " " + q(recording) + " " + q(target) + (code.empty() ? "" : " " + q(code)) + " " + redirection +
                    "; }"};
    }
    void expect_no_core_file() {
        struct stat st;
        EXPECT_NE(stat(dir.file("core").c_str(), &st), 0) << "a core file was left";
        unlink(dir.file("core").c_str());
    }
    // The file that a run which stopped after `frames` frames must be: what
    // a recording of exactly those frames gives, in the uncompressed mode
    // byte for byte. In either mode the main header counts the frames the
    // file holds, and ffprobe reads them all, from the file and from a
    // pipe.
    void expect_finished_file(const std::string& avi, int frames, const std::string& code) {
        const Bytes file = read_bytes(avi);
        EXPECT_EQ(header_frames(file), frames);
        EXPECT_EQ(probe_frames(avi, dir.path()), std::to_string(frames) + "\n");
        EXPECT_EQ(probe_frames_from_pipe(avi, dir.path()), std::to_string(frames) + "\n");
        if (!code.empty()) return;
        make_empty_recording(dir.file("exact.jvq"), tiny, frames);
        ASSERT_EQ(movra_guarded(q(dir.file("exact.jvq")) + " " + q(dir.file("exact.avi"))).status, 0);
        EXPECT_TRUE(file == read_bytes(dir.file("exact.avi"))) << file.size() << " bytes";
    }
    // The run's summary after its signal: the frames it counts, -1 where it
    // has none. Every frame of an empty recording is unused; none of one
    // that changes every frame (`changing`).
    int summary_after_signal(const std::string& err, bool changing = false) {
        if (!ends_with(err, " Mbytes.\n")) return -1;
        const int done = summary_frame_count(err);
        EXPECT_NE(err.find(std::to_string(done) + " frames (" + std::to_string(changing ? 0 : done) + " unused)"),
                  std::string::npos)
            << last_of(err);
        return done;
    }
};

class SignalsInEachMode : public ConverterSignals, public ::testing::WithParamInterface<const char*> {};

// Every signal whose default ends a program and that reports no fault of
// the program itself, sent by another process in the middle of a run: the
// run stops at the next frame, the file is finished for the frames the
// summary counts, and the converter ends by that signal (a shell sees 128
// plus its number), without a core file.
TEST_P(SignalsInEachMode, EverySignalThatEndsAProgramFinishesTheFile) {
    const std::string code = GetParam();
    make_empty_recording(dir.file("long.jvq"), tiny, LONG_FRAMES);
    const int signals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGALRM, SIGVTALRM, SIGPROF,
                           SIGUSR1, SIGUSR2, SIGXCPU,   SIGPIPE, SIGXFSZ, SIGPWR,    SIGSTKFLT,
                           SIGPOLL, SIGRTMIN, SIGRTMIN + 1, SIGRTMAX};
    for (int signal_number : signals) {
        SCOPED_TRACE(name_of(signal_number) + (code.empty() ? "" : " " + code));
        const std::string target = dir.file("out.avi");
        unlink(target.c_str());
        RunningProgram run = start_program(conversion_in_shell("", dir.file("long.jvq"), target, code));
        ASSERT_GT(run.pid, 0);
        const bool progressed = read_err_until(&run, LONG_PROGRESS);
        kill(run.pid, signal_number);
        EXPECT_EQ(wait_for_end(&run), 128 + signal_number) << last_of(run.err);
        ASSERT_TRUE(progressed) << last_of(run.err);
        expect_no_core_file();
        const int done = summary_after_signal(run.err);
        ASSERT_GE(done, 16) << last_of(run.err);
        EXPECT_LT(done, LONG_FRAMES);
        expect_finished_file(target, done, code);
    }
}

// A CPU-time limit, as `ulimit -St 1` sets it: its SIGXCPU ends the run as
// any other signal, and the ones it repeats while the file is finished do
// not cut the finishing short. The recording needs minutes of processor
// time on any machine, so the limit always finds it in its middle.
TEST_P(SignalsInEachMode, ACpuTimeLimitFinishesTheFile) {
    const std::string code = GetParam();
    make_heavy_recording(dir.file("heavy.jvq"), HEAVY_FRAMES);
    const std::string target = dir.file("out.avi");
    RunningProgram run = start_program(
        conversion_in_shell("ulimit -St 1 &&", dir.file("heavy.jvq"), target, code, "2> " + q(dir.file("err"))));
    ASSERT_GT(run.pid, 0);
    EXPECT_EQ(wait_for_end(&run), 128 + SIGXCPU) << run.err;
    const std::string err = read_text(dir.file("err"));
    expect_no_core_file();
    const int done = summary_after_signal(err, true);
    ASSERT_GE(done, 16) << last_of(err);
    EXPECT_LT(done, HEAVY_FRAMES);
    EXPECT_EQ(header_frames(read_head(target)), done);
    EXPECT_EQ(probe_frames(target, dir.path()), std::to_string(done) + "\n");
    EXPECT_EQ(probe_frames_from_pipe(target, dir.path()), std::to_string(done) + "\n");
    if (!code.empty()) return;
    // Byte for byte what the first `done` records give, compared on disk.
    make_heavy_recording(dir.file("exact.jvq"), done);
    ASSERT_EQ(movra_guarded(q(dir.file("exact.jvq")) + " " + q(dir.file("exact.avi"))).status, 0);
    EXPECT_EQ(run_shell("cmp " + q(target) + " " + q(dir.file("exact.avi")), dir.path()).status, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, SignalsInEachMode, ::testing::ValuesIn(MODES),
                         [](const ::testing::TestParamInfo<const char*>& mode) {
                             return mode.param[0] ? std::string(mode.param) : std::string("Uncompressed");
                         });

// The terminal that the converter runs on goes away (its window closed, an
// ssh session dropped): SIGHUP stops the run at the next frame and the file
// is finished for the frames it holds, although neither the progress nor
// the summary can be written any more; the converter ends by SIGHUP.
TEST_F(ConverterSignals, AClosedTerminalFinishesTheFile) {
    make_empty_recording(dir.file("long.jvq"), tiny, LONG_FRAMES);
    for (const std::string code : MODES) {
        SCOPED_TRACE(code);
        const std::string target = dir.file("out.avi");
        unlink(target.c_str());
        TerminalRun run = start_on_terminal(conversion(dir.file("long.jvq"), target, code), -1, dir.path());
        ASSERT_GT(run.pid, 0);
        const bool progressed = read_terminal_until(&run, LONG_PROGRESS);
        close(run.master);
        EXPECT_EQ(wait_for(run.pid), 128 + SIGHUP);
        ASSERT_TRUE(progressed) << run.seen;
        const Bytes file = read_bytes(target);
        const int64_t frames = header_frames(file);
        EXPECT_GE(frames, 16);
        EXPECT_LT(frames, LONG_FRAMES);
        expect_finished_file(target, static_cast<int>(frames), code);
    }
}

// The pids of the processes under `pid`, children first.
std::vector<int> descendants(int pid) {
    std::vector<int> found;
    const std::string children = read_text("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    const char* at = children.c_str();
    char* end;
    for (long child = strtol(at, &end, 10); end != at; child = strtol(at, &end, 10)) {
        at = end;
        found.push_back(static_cast<int>(child));
        for (int further : descendants(static_cast<int>(child))) found.push_back(further);
    }
    return found;
}

// The converter among the processes under `pid`, -1 when none is.
int converter_under(int pid) {
    char target[4096];
    for (int process : descendants(pid)) {
        const std::string exe = "/proc/" + std::to_string(process) + "/exe";
        const ssize_t n = readlink(exe.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == MOVRA) return process;
    }
    return -1;
}

// As a user meets it: a shell on a terminal that `script` provides runs the
// converter, and the terminal goes away with `script` (killed). The shell,
// the terminal's session leader, is hung up and ends, and its foreground
// job, the converter, gets SIGHUP from that: the file is finished and the
// converter ends by SIGHUP. This process takes the converter as its own
// child once its shell has gone, to see how it ended.
TEST_F(ConverterSignals, AClosedTerminalUnderAShellFinishesTheFile) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    make_empty_recording(dir.file("long.jvq"), tiny, LONG_FRAMES);
    for (const std::string code : MODES) {
        SCOPED_TRACE(code);
        const std::string target = dir.file("out.avi");
        unlink(target.c_str());
        // A second command keeps the shell from handing its process over to
        // the converter.
        const std::string command = q(MOVRA) + " " + q(dir.file("long.jvq")) + " " + q(target) +
                                    (code.empty() ? "" : " " + q(code)) + "; echo ended";
        int terminal_output;
        RunningProgram script = start_program_into_pipe(
            {"/usr/bin/env", "SHELL=/bin/sh", "script", "-q", "-c", command, "/dev/null"}, &terminal_output);
        ASSERT_GT(script.pid, 0);
        ASSERT_GE(terminal_output, 0);
        RunningProgram shown{script.pid, terminal_output, ""};
        const bool progressed = read_err_until(&shown, LONG_PROGRESS);
        const int converter = converter_under(script.pid);
        kill(script.pid, SIGKILL);
        EXPECT_EQ(wait_for_end(&script), 128 + SIGKILL);
        close(terminal_output);
        ASSERT_TRUE(progressed) << last_of(shown.err);
        ASSERT_GT(converter, 0);
        EXPECT_EQ(wait_for(converter), 128 + SIGHUP);
        const Bytes file = read_bytes(target);
        const int64_t frames = header_frames(file);
        EXPECT_GE(frames, 16);
        EXPECT_LT(frames, LONG_FRAMES);
        expect_finished_file(target, static_cast<int>(frames), code);
    }
}

// Started with SIGHUP ignored (`nohup`, `trap '' HUP`), the converter keeps
// converting when its terminal goes away, and a run that can no longer
// write its progress ends as if nothing had happened: status 0 and the
// whole file. Into a pipe that the test reads only after closing the
// terminal, the run cannot have ended before.
TEST_F(ConverterSignals, AnIgnoredHangupStaysIgnored) {
    // More than the pipe and the converter's buffer hold.
    const int frames = 20000;
    make_empty_recording(dir.file("r.jvq"), tiny, frames);
    const ProcessResult named = movra_guarded(q(dir.file("r.jvq")) + " " + q(dir.file("named.avi")));
    ASSERT_EQ(named.status, 0) << named.err;
    const Bytes whole = read_bytes(dir.file("named.avi"));
    const std::string progress = "/" + std::to_string(frames) + "\r";
    const auto ignoring_hangup = [&](const std::string& arguments) {
        return std::vector<std::string>{"/bin/sh", "-c", "trap '' HUP; exec " + q(MOVRA) + " " + arguments};
    };
    {
        SCOPED_TRACE("into a pipe");
        int out[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        TerminalRun run = start_on_terminal(ignoring_hangup(q(dir.file("r.jvq")) + " -"), out[1], dir.path());
        close(out[1]);
        ASSERT_GT(run.pid, 0);
        const bool progressed = read_terminal_until(&run, progress);
        close(run.master);
        PipeDrain stream(out[0]);
        EXPECT_EQ(wait_for(run.pid), 0);
        ASSERT_TRUE(progressed) << run.seen;
        EXPECT_TRUE(stream.bytes() == whole) << stream.bytes().size() << " bytes of " << whole.size();
    }
    {
        SCOPED_TRACE("FFV1");
        TerminalRun run =
            start_on_terminal(ignoring_hangup(q(dir.file("r.jvq")) + " " + q(dir.file("c.avi")) + " FFV1"), -1,
                              dir.path());
        ASSERT_GT(run.pid, 0);
        const bool progressed = read_terminal_until(&run, progress);
        close(run.master);
        EXPECT_EQ(wait_for(run.pid), 0);
        ASSERT_TRUE(progressed) << run.seen;
        const Bytes file = read_bytes(dir.file("c.avi"));
        EXPECT_EQ(header_frames(file), frames);
        EXPECT_EQ(probe_frames(dir.file("c.avi"), dir.path()), std::to_string(frames) + "\n");
    }
}

// Two signals, one after the other: the second ends the converter at once,
// with no summary, even where the first could not be acted on (a pipe that
// nobody reads). Repeated SIGXCPU, which a CPU-time limit sends every second
// of processor time, and SIGPIPE, which a write into a pipe that nobody
// reads raises, do not end it.
TEST_F(ConverterSignals, ASecondSignalEndsAtOnce) {
    make_empty_recording(dir.file("long.jvq"), tiny, LONG_FRAMES);
    const struct {
        int first, second;
        bool ends_at_once;
    } cases[] = {
        {SIGHUP, SIGUSR1, true},  {SIGUSR2, SIGUSR2, true}, {SIGXCPU, SIGALRM, true},
        {SIGTERM, SIGXCPU, false}, {SIGXCPU, SIGXCPU, false}, {SIGHUP, SIGPIPE, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(name_of(c.first) + " then " + name_of(c.second));
        int reading_end;
        RunningProgram run = start_program_into_pipe({MOVRA, dir.file("long.jvq"), "-"}, &reading_end);
        ASSERT_GT(run.pid, 0);
        ASSERT_GE(reading_end, 0);
        // Blocked on the pipe, past its first progress lines.
        const bool progressed = read_err_until(&run, LONG_PROGRESS);
        kill(run.pid, c.first);
        ASSERT_TRUE(first_signal_taken(run.pid));
        kill(run.pid, c.second);
        if (c.ends_at_once) {
            // A run that the second signal did not end meets a closed pipe
            // here and ends by that, rather than waiting for a reader.
            close(reading_end);
            EXPECT_EQ(wait_for_end(&run), 128 + c.second) << last_of(run.err);
            EXPECT_EQ(run.err.find("frames ("), std::string::npos) << "no summary: " << last_of(run.err);
        } else {
            PipeDrain stream(reading_end);
            EXPECT_EQ(wait_for_end(&run), 128 + c.first) << last_of(run.err);
            const int done = summary_after_signal(run.err);
            EXPECT_GE(done, 16) << last_of(run.err);
            ASSERT_TRUE(write_bytes(dir.file("piped.avi"), stream.bytes()));
            EXPECT_EQ(probe_frames(dir.file("piped.avi"), dir.path()), std::to_string(done) + "\n");
        }
        ASSERT_TRUE(progressed) << last_of(run.err);
    }
}

// Standard output opened in place on an existing file (`1<>old`), which
// keeps the old bytes past where the AVI is written: every run leaves just
// the file that a named target gets, after what was written before it in
// the same opening, whether it ends with the recording's count or early.
TEST_F(ConverterSignals, StandardOutputInPlaceIsCutBackToTheAvi) {
    const jvq::RecordingParams p = params(1, 37, 21, 25, 441, 3);
    const struct {
        const char* name;
        int records;
        RecordingShape shape;
    } recordings[] = {
        {"every frame the header counts", 7, {}},
        {"count above the records", 7, {0, 20, false, false}},
    };
    const struct {
        const char* name;
        size_t old_size;
        std::string prefix;
    } opened[] = {
        {"onto a longer file", 200000, ""},
        {"onto a shorter file", 3, ""},
        {"after a prefix, onto a longer file", 200000, "x"},
    };
    for (const auto& r : recordings) {
        make_recording(dir.file("r.jvq"), p, r.records, r.shape);
        const ProcessResult named = movra_guarded(q(dir.file("r.jvq")) + " " + q(dir.file("named.avi")));
        ASSERT_EQ(named.status, 0) << r.name << ": " << named.err;
        const Bytes file = read_bytes(dir.file("named.avi"));
        for (const auto& o : opened) {
            SCOPED_TRACE(std::string(r.name) + ", " + o.name);
            ASSERT_TRUE(write_bytes(dir.file("out.avi"), Bytes(o.old_size, 'o')));
            const std::string printing = o.prefix.empty() ? "" : "printf %s " + q(o.prefix) + "; ";
            const ProcessResult run = run_shell(
                "{ " + printing + HANG_GUARD + q(MOVRA) + " " + q(dir.file("r.jvq")) + " -; } 1<> " +
                    q(dir.file("out.avi")),
                dir.path());
            EXPECT_EQ(run.status, 0) << last_of(run.err);
            EXPECT_EQ(run.err, named.err);
            Bytes expected(o.prefix.begin(), o.prefix.end());
            expected.insert(expected.end(), file.begin(), file.end());
            const Bytes out = read_bytes(dir.file("out.avi"));
            EXPECT_EQ(out.size(), expected.size());
            EXPECT_TRUE(out == expected);
        }
    }
}

}  // namespace
