// Runs programs as a user would: arguments without a shell, or a shell
// pipeline, with standard output and error captured.
#pragma once

#include <string>
#include <vector>

struct ProcessResult {
    int status;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Runs `argv` (argv[0] is the program path) with standard input from
// /dev/null, capturing both output streams through files in `scratch_dir`.
ProcessResult run_program(const std::vector<std::string>& argv, const std::string& scratch_dir);

// Runs a command through /bin/sh -c, for pipelines.
ProcessResult run_shell(const std::string& command, const std::string& scratch_dir);

// Every Wine process started afterwards uses the prefix at `prefix`, prints
// nothing of Wine's own and opens no window. Every process started
// afterwards also gets its memory laid out without randomization: Wine's
// 64-bit loader, loaded at a fixed low address, can have its heap placed
// at random over the page that Wine must map for each Windows process
// (0x7ffe0000), and then that process fails to start: here once in every
// few thousand starts.
void use_quiet_wine(const std::string& prefix);

// The processors this process may run on, as taskset lists them: the first
// one, two and three, and all; fewer where the machine has fewer.
std::vector<std::string> processor_lists();

// The frames ffprobe decodes from the video stream of `avi`, as it prints
// them ("N\n"), or why it failed.
std::string probe_frames(const std::string& avi, const std::string& scratch_dir);

// Quotes a word for /bin/sh.
std::string shell_quote(const std::string& word);

// A program left running, its standard error read by the test as it comes,
// for sending it signals in the middle of its work.
struct RunningProgram {
    int pid = -1;
    int err_fd = -1;
    std::string err;  // what it has written so far
};

// Starts `argv` with standard input from /dev/null, standard output on
// `out_fd` (or the test's own when -1), standard error into a pipe, and
// every signal at its default and unblocked, as an interactive shell starts
// it.
RunningProgram start_program(const std::vector<std::string>& argv, int out_fd = -1);

// start_program with standard output into a new pipe, whose reading end
// (close-on-exec) goes into `*reading_end` for the caller to read, or leave
// unread so that the program blocks, and to close; -1 when there is none.
RunningProgram start_program_into_pipe(const std::vector<std::string>& argv, int* reading_end);

// Reads standard error until `text` has appeared; false when the program
// ended, or a minute passed, first.
bool read_err_until(RunningProgram* program, const std::string& text);

// Waits until `signal`, sent to `pid` by kill, is no longer pending: the
// program has taken it (run its handler, or its default), or ignored it.
// A second signal of the same kind sent before then would merge with the
// first, and one of another kind could overtake it. False when it is still
// pending after a minute, or the program is gone.
bool wait_until_signal_taken(int pid, int signal);

// Reads standard error to its end and waits for the program: its exit
// status, or 128 + the signal that ended it (-1 after two minutes, when it
// is killed).
int wait_for_end(RunningProgram* program);
