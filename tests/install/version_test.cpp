// The version as both programs print it: only for "--version" as the one
// argument; every near miss is what it always was, a path or an option.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "install_helpers.h"
#include "process.h"
#include "temp_dir.h"

namespace {

using Args = std::vector<std::string>;

// Puts the program before `args`, so that the cases list only what a user would type after its
// name.
ProcessResult run_with(const std::string& program, const Args& args, const std::string& dir) {
    Args argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, dir);
}

TEST(Version, EachProgramPrintsItsNameAndTheVersion) {
    TempDir dir;
    for (const std::string& program : {BUILT_MOVRA, BUILT_GONDO}) {
        SCOPED_TRACE(program);
        ProcessResult r = run_with(program, {"--version"}, dir.path());
        // The expected name is whatever follows the last slash of the path.
        const std::string name = program.substr(program.rfind('/') + 1);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, name + " " + VERSION + "\n");
        EXPECT_EQ(r.err, "");
    }
}

TEST(Version, ConverterTakesNearMissesAsPaths) {
    TempDir dir;
    std::string usage;
    listed_codes(BUILT_MOVRA, dir.path(), &usage);
    // "MOVRA " is 6 characters, the version 8 and the line end 1, which makes the 15 compared. The
    // full text then serves as the expected output of the cases that ask for help.
    ASSERT_EQ(usage.substr(0, 15), "MOVRA " + VERSION + "\n");
    const std::string cannot_open = "error: cannot open source!\n";
    struct Case {
        Args args;
        int status;
        std::string out, err;
    };
    // The test creates none of the files named here, so an argument taken as the source path ends
    // in the error for a source that cannot be opened. A help option in either position prints the
    // usage instead, yet still with status 1.
    const std::vector<Case> cases = {
        {{"--version", "out.avi"}, 1, "", cannot_open},
        {{"in.jvq", "--version"}, 1, "", cannot_open},
        {{"-v"}, 1, "", cannot_open},
        {{"-version"}, 1, "", cannot_open},
        {{"--Version"}, 1, "", cannot_open},
        {{"--version="}, 1, "", cannot_open},
        {{"--version "}, 1, "", cannot_open},
        {{"--version", "-h"}, 1, usage, ""},
        {{"--help", "--version"}, 1, usage, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        ProcessResult r = run_with(BUILT_MOVRA, c.args, dir.path());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(Version, LauncherHandsNearMissesOn) {
    TempDir dir;
    const std::string usage_line = "usage: gondo file.. [option..]\n";
    // "--version" given twice, or after a file, is a near miss as well: the launcher prints its
    // version only when that is the sole argument.
    for (const Args& args : {Args{"--version", "--version"}, Args{"-v"}, Args{"--Version"}, Args{"-version"},
                             Args{"--version="}, Args{"x.dsk", "--version"}}) {
        SCOPED_TRACE(args[0]);
        ProcessResult r = run_with(BUILT_GONDO, args, dir.path());
        EXPECT_EQ(r.status, 1);
        // The error stream is not compared here, only the status and the usage line on standard
        // output.
        EXPECT_EQ(r.out, usage_line);
    }
}

// The version that cannot be written is not reported as printed.
TEST(Version, AFailedWriteIsAFailure) {
    TempDir dir;
    for (const std::string& program : {BUILT_MOVRA, BUILT_GONDO}) {
        SCOPED_TRACE(program);
        // Every write to /dev/full fails for want of space. With buffered output that may show
        // only at the flush, so status 1 requires the program to notice a failure that late.
        ProcessResult r = run_shell(shell_quote(program) + " --version > /dev/full", dir.path());
        EXPECT_EQ(r.status, 1);
    }
}

}  // namespace
