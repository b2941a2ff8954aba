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

// The line that the C runtime's rules and CommandLineToArgvW's split back
// into the same arguments: a plain argument as it is, any other in quotes
// with its quotes and the backslashes before them escaped.
TEST(BuildCommandLine, QuotesWhatTheSplitRulesWouldOtherwiseChange) {
    const LineCase cases[] = {
        // Without a space, a tab or a quote, byte for byte as given.
        {"C:\\emu\\dorel.exe", {"disk1.dsk"}, "\"C:\\emu\\dorel.exe\" disk1.dsk"},
        {"dorel.exe", {}, "\"dorel.exe\""},
        {"kelpa.exe", {"-x", "game.cdt"}, "\"kelpa.exe\" -x game.cdt"},
        {"e", {"'c'"}, "\"e\" 'c'"},
        {"e", {"&|<>^;$()`%!*"}, "\"e\" &|<>^;$()`%!*"},
        {"e", {"\xE4\x80\xFF"}, "\"e\" \xE4\x80\xFF"},
        {"e", {"C:\\games\\"}, "\"e\" C:\\games\\"},
        {"e", {"a\\\\b\\\\"}, "\"e\" a\\\\b\\\\"},
        {"e", {"line\nfeed\vtab"}, "\"e\" line\nfeed\vtab"},
        {"C:\\Program Files\\tunso.exe", {"a"}, "\"C:\\Program Files\\tunso.exe\" a"},
        // A space or a tab: in quotes.
        {"tunso.exe", {"my game.tzx"}, "\"tunso.exe\" \"my game.tzx\""},
        {"e", {" "}, "\"e\" \" \""},
        {"e", {"tab\there"}, "\"e\" \"tab\there\""},
        // Empty: a pair of quotes, so that it is still an argument.
        {"e", {""}, "\"e\" \"\""},
        {"e", {"", "x", ""}, "\"e\" \"\" x \"\""},
        // Backslashes before the closing quote are doubled; elsewhere they
        // stay single.
        {"e", {"C:\\my games\\"}, "\"e\" \"C:\\my games\\\\\""},
        {"e", {"C:\\my games\\\\", "next"}, "\"e\" \"C:\\my games\\\\\\\\\" next"},
        {"e", {"a\\b c\\d"}, "\"e\" \"a\\b c\\d\""},
        // A quote inside is \", and the backslashes before it doubled.
        {"e", {"say \"hi\""}, "\"e\" \"say \\\"hi\\\"\""},
        {"e", {"a\"b"}, "\"e\" \"a\\\"b\""},
        {"e", {"\""}, "\"e\" \"\\\"\""},
        {"e", {"\\\""}, "\"e\" \"\\\\\\\"\""},
        {"e", {"a\\\\\"b"}, "\"e\" \"a\\\\\\\\\\\"b\""},
        {"e", {"\"\\"}, "\"e\" \"\\\"\\\\\""},
        {"e", {"\xD0\xB5\xD1\x89\xD1\x91 \"\xE5\xAD\x97\"\\"},
         "\"e\" \"\xD0\xB5\xD1\x89\xD1\x91 \\\"\xE5\xAD\x97\\\"\\\\\""},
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
    std::string expected;  // the line, or empty when it does not fit
};

void PrintTo(const OverflowCase& c, std::ostream* os) { *os << c.label; }

std::string repeated(const std::string& part, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; i++) text += part;
    return text;
}

// Command lines on either side of the 32768-byte limit, zero included, also
// where the quoting makes an argument longer than it is.
std::vector<OverflowCase> overflow_cases() {
    const size_t n = COMMAND_LINE_CAPACITY;
    // "\"e\" " is 4 bytes, so one plain argument may take n - 5.
    const std::string x_fits(n - 5, 'x');
    // A space, then backslashes that the closing quote doubles: 7 bytes
    // around them, so (n - 8) / 2 of them make n - 1 bytes.
    const size_t backslashes = (n - 8) / 2;
    // Quotes, each written \", after an x: 7 bytes around them as well.
    const size_t quotes = (n - 8) / 2;
    return {
        {"plain_argument_fits", "e", {x_fits}, "\"e\" " + x_fits},
        {"plain_argument_one_over", "e", {x_fits + "x"}, ""},
        // Its closing quote is the byte that does not fit.
        {"quoted_argument_fits", "e", {" " + std::string(n - 8, 'x')}, "\"e\" \" " + std::string(n - 8, 'x') + "\""},
        {"quoted_argument_one_over", "e", {" " + std::string(n - 7, 'x')}, ""},
        {"empty_argument_fits", "e", {std::string(n - 8, 'x'), ""}, "\"e\" " + std::string(n - 8, 'x') + " \"\""},
        {"empty_argument_one_over", "e", {std::string(n - 7, 'x'), ""}, ""},
        {"doubled_backslashes_fit", "e", {" " + std::string(backslashes, '\\')},
         "\"e\" \" " + std::string(2 * backslashes, '\\') + "\""},
        // One more backslash is two more bytes.
        {"doubled_backslashes_over", "e", {" " + std::string(backslashes + 1, '\\')}, ""},
        {"escaped_quotes_fit", "e", {"x" + std::string(quotes, '"')}, "\"e\" \"x" + repeated("\\\"", quotes) + "\""},
        {"escaped_quotes_over", "e", {"x" + std::string(quotes + 1, '"')}, ""},
        {"path_alone_fits", std::string(n - 3, 'p'), {}, "\"" + std::string(n - 3, 'p') + "\""},
        {"path_alone_one_over", std::string(n - 2, 'p'), {}, ""},
        // 10921 arguments of " ab" after "\"e\"" make 32766 bytes.
        {"many_arguments_fit", "e", std::vector<std::string>(10921, "ab"), "\"e\"" + repeated(" ab", 10921)},
        {"many_arguments_one_over", "e",
         [] {
             std::vector<std::string> v(10921, "ab");
             v.push_back("a");
             return v;
         }(),
         ""},
        {"far_over", "e", std::vector<std::string>(20000, "abc"), ""},
        {"far_over_in_quotes", "e", std::vector<std::string>(20000, "\\\""), ""},
    };
}

// A buffer of no room or of room for the zero only: nothing but that zero
// is written.
TEST(BuildCommandLine, ABufferWithoutRoomGetsAtMostItsZero) {
    const char* arguments[] = {"a"};
    for (int32_t capacity : {0, 1, 2}) {
        SCOPED_TRACE(capacity);
        char out[4] = {'#', '#', '#', '#'};
        EXPECT_EQ(build_command_line("e", 1, arguments, out, capacity), -1);
        EXPECT_EQ(std::string(out, 4), capacity == 0 ? "####" : std::string("\0###", 4));
    }
}

class CommandLineLimit : public ::testing::TestWithParam<OverflowCase> {};

TEST_P(CommandLineLimit, NeverWritesBeyondTheBuffer) {
    const OverflowCase& c = GetParam();
    std::vector<const char*> arguments;
    for (const std::string& a : c.arguments) arguments.push_back(a.c_str());
    const size_t guard = 64;
    std::vector<char> out(COMMAND_LINE_CAPACITY + guard, '#');
    int32_t length = build_command_line(c.executable.c_str(), static_cast<int>(arguments.size()),
                                        arguments.data(), out.data(), COMMAND_LINE_CAPACITY);
    if (!c.expected.empty()) {
        ASSERT_LE(c.expected.size() + 1, static_cast<size_t>(COMMAND_LINE_CAPACITY));
        EXPECT_EQ(length, static_cast<int32_t>(c.expected.size()));
        EXPECT_TRUE(std::string(out.data()) == c.expected);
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
