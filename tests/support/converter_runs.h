// Runs of the built converter from a test's own scratch directory, and the
// converter's messages that tests compare its standard error with. Each test
// program that includes this defines MOVRA_PATH as the converter it runs.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process.h"
#include "temp_dir.h"

#ifndef MOVRA_PATH
#error "MOVRA_PATH names the converter that the test runs"
#endif

const std::string MOVRA = MOVRA_PATH;

const std::string CANNOT_OPEN = "error: cannot open source!\n";
const std::string CANNOT_CREATE = "error: cannot create target!\n";
const std::string WENT_WRONG = "error: something went wrong!\n";

// A run that `timeout` had to end: the converter hung.
constexpr int TIMED_OUT = 124;

inline bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

inline std::string q(const std::string& word) { return shell_quote(word); }

class ConverterRuns : public ::testing::Test {
protected:
    TempDir dir;

    // The converter with these arguments, without a shell.
    ProcessResult movra(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {MOVRA};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_program(argv, dir.path());
    }

    // The converter through the shell, with `words` quoted as the shell
    // needs, under a guard against a hang: a run the guard has to end fails
    // the test.
    ProcessResult movra_guarded(const std::string& words) {
        ProcessResult r = run_shell(HANG_GUARD + q(MOVRA) + " " + words, dir.path());
        EXPECT_NE(r.status, TIMED_OUT) << "the converter did not end: " << words;
        return r;
    }

    // Ends whatever runs after it, within two minutes.
    static inline const std::string HANG_GUARD = "timeout -k 5 120 ";
};
