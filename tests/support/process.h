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

// Quotes a word for /bin/sh.
std::string shell_quote(const std::string& word);
