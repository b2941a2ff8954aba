// The emulator's executable path and command line, as the launcher builds
// them after identification.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "command_line.h"
#include "executable_path.h"
#include "launcher_state.h"
#include "platform.h"

namespace {

TEST(DirectoryPrefix, EndsAtTheLastSeparator) {
    const struct {
        const char* path;
        char separator;
        size_t expected;
    } cases[] = {
        {"C:\\emu\\gondo.exe", '\\', 7},
        {"C:/emu/gondo.exe", '\\', 0},
        {"C:gondo.exe", '\\', 0},
        {"\\\\server\\share\\gondo.exe", '\\', 15},
        {"gondo", '/', 0},
        {"./gondo", '/', 2},
        {"/usr/local/bin/gondo", '/', 15},
        {"a\\b/c\\gondo", '/', 4},
        {"dir/", '/', 4},
        {"", '/', 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(directory_prefix_length(c.path, c.separator), c.expected) << c.path;
}

struct PathCase {
    const char* program_path;
    EmulatorId chosen;
    const char* expected;
};

TEST(ExecutablePath, LiesBesideTheLauncher) {
#ifdef _WIN32
    const PathCase cases[] = {
        {"C:\\emu\\gondo.exe", EMULATOR_MSX, "C:\\emu\\dorel.exe"},
        {"gondo", EMULATOR_CPC, "kelpa.exe"},
        {"C:/emu/gondo.exe", EMULATOR_SPECTRUM, "tunso.exe"},
        {"..\\gondo", EMULATOR_C64, "..\\fibra.exe"},
    };
#else
    const PathCase cases[] = {
        {"/opt/emu/gondo", EMULATOR_MSX, "/opt/emu/dorel"},
        {"gondo", EMULATOR_CPC, "kelpa"},
        {"./gondo", EMULATOR_SPECTRUM, "./tunso"},
        {"../bin/gondo", EMULATOR_C64, "../bin/fibra"},
        {"C:\\emu\\gondo.exe", EMULATOR_MSX, "dorel"},
    };
#endif
    for (const PathCase& c : cases) {
        char out[64];
        ASSERT_TRUE(build_executable_path(c.program_path, c.chosen, out, sizeof out));
        EXPECT_STREQ(out, c.expected);
    }
}

TEST(ExecutablePath, MustFitWithItsZero) {
    std::string program = std::string(1, 'd') + DIRECTORY_SEPARATOR + "gondo";
    std::string expected = std::string(1, 'd') + DIRECTORY_SEPARATOR + "dorel" + EXECUTABLE_SUFFIX;
    std::vector<char> out(expected.size() + 8, '#');
    ASSERT_TRUE(build_executable_path(program.c_str(), EMULATOR_MSX, out.data(), expected.size() + 1));
    EXPECT_STREQ(out.data(), expected.c_str());

    std::fill(out.begin(), out.end(), '#');
    EXPECT_FALSE(build_executable_path(program.c_str(), EMULATOR_MSX, out.data(), expected.size()));
    for (size_t i = expected.size(); i < out.size(); i++) EXPECT_EQ(out[i], '#') << i;
}

struct LineCase {
    const char* executable;
    std::vector<std::string> arguments;
    std::string expected;
};

TEST(BuildCommandLine, QuotesThePathAndArgumentsWithSpaces) {
    const LineCase cases[] = {
        {"C:\\emu\\dorel.exe", {"disk1.dsk"}, "\"C:\\emu\\dorel.exe\" disk1.dsk"},
        {"dorel.exe", {}, "\"dorel.exe\""},
        {"kelpa.exe", {"-x", "game.cdt"}, "\"kelpa.exe\" -x game.cdt"},
        {"tunso.exe", {"my game.tzx"}, "\"tunso.exe\" \"my game.tzx\""},
        {"C:\\Program Files\\tunso.exe", {"a"}, "\"C:\\Program Files\\tunso.exe\" a"},
        {"e", {"tab\there"}, "\"e\" tab\there"},
        {"e", {"a\"b", "'c'"}, "\"e\" a\"b 'c'"},
        {"e", {"say \"hi\""}, "\"e\" \"say \"hi\"\""},
        {"e", {"&|<>^;$()`%!*"}, "\"e\" &|<>^;$()`%!*"},
        {"e", {" "}, "\"e\" \" \""},
        {"e", {"", "x"}, "\"e\"  x"},
        {"e", {"\xE4\x80\xFF"}, "\"e\" \xE4\x80\xFF"},
    };
    for (const LineCase& c : cases) {
        std::vector<const char*> arguments;
        for (const std::string& a : c.arguments) arguments.push_back(a.c_str());
        char out[256];
        int32_t length = build_command_line(c.executable, static_cast<int>(arguments.size()),
                                            arguments.data(), out, sizeof out);
        EXPECT_EQ(length, static_cast<int32_t>(c.expected.size())) << c.expected;
        EXPECT_EQ(std::string(out), c.expected);
    }
}

struct OverflowCase {
    const char* label;
    std::string executable;
    std::vector<std::string> arguments;
    bool fits;
};

void PrintTo(const OverflowCase& c, std::ostream* os) { *os << c.label; }

// Command lines on either side of the 32768-byte limit, zero included.
std::vector<OverflowCase> overflow_cases() {
    const size_t n = COMMAND_LINE_CAPACITY;
    // "\"e\" " is 4 bytes, so one plain argument may take n - 5.
    return {
        {"plain_argument_fits", "e", {std::string(n - 5, 'x')}, true},
        {"plain_argument_one_over", "e", {std::string(n - 4, 'x')}, false},
        // Its closing quote is the byte that does not fit.
        {"quoted_argument_fits", "e", {" " + std::string(n - 8, 'x')}, true},
        {"quoted_argument_one_over", "e", {" " + std::string(n - 7, 'x')}, false},
        {"path_alone_fits", std::string(n - 3, 'p'), {}, true},
        {"path_alone_one_over", std::string(n - 2, 'p'), {}, false},
        // 10921 arguments of " ab" after "\"e\"" make 32766 bytes.
        {"many_arguments_fit", "e", std::vector<std::string>(10921, "ab"), true},
        {"many_arguments_one_over", "e",
         [] {
             std::vector<std::string> v(10921, "ab");
             v.push_back("");
             v.push_back("");
             return v;
         }(),
         false},
        {"far_over", "e", std::vector<std::string>(20000, "abc"), false},
    };
}

class CommandLineLimit : public ::testing::TestWithParam<OverflowCase> {};

TEST_P(CommandLineLimit, NeverWritesBeyondTheBuffer) {
    const OverflowCase& c = GetParam();
    std::vector<const char*> arguments;
    std::string expected = "\"" + c.executable + "\"";
    for (const std::string& a : c.arguments) {
        arguments.push_back(a.c_str());
        bool quoted = a.find(' ') != std::string::npos;
        expected += " " + std::string(quoted ? "\"" : "") + a + (quoted ? "\"" : "");
    }
    ASSERT_EQ(expected.size() + 1 <= static_cast<size_t>(COMMAND_LINE_CAPACITY), c.fits) << expected.size();

    const size_t guard = 64;
    std::vector<char> out(COMMAND_LINE_CAPACITY + guard, '#');
    int32_t length = build_command_line(c.executable.c_str(), static_cast<int>(arguments.size()),
                                        arguments.data(), out.data(), COMMAND_LINE_CAPACITY);
    if (c.fits) {
        EXPECT_EQ(length, static_cast<int32_t>(expected.size()));
        EXPECT_TRUE(std::string(out.data()) == expected);
    } else {
        EXPECT_EQ(length, -1);
        EXPECT_EQ(out[0], '\0');
    }
    for (size_t i = COMMAND_LINE_CAPACITY; i < out.size(); i++) ASSERT_EQ(out[i], '#') << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandLineLimit, ::testing::ValuesIn(overflow_cases()),
                         [](const ::testing::TestParamInfo<OverflowCase>& param_info) {
                             return std::string(param_info.param.label);
                         });

}  // namespace
