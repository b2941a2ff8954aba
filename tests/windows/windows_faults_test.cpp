// The Windows build under Wine, where a Windows user meets the launcher and
// the package: every argument through the launcher's command line exactly
// as the emulator's runtime splits it again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

const std::string WINE = WINE_PATH;
const std::string WIN_BUILD = WINDOWS_BUILD;
const std::string WIN_GONDO = WIN_BUILD + "/launcher/gondo.exe";
const std::string ECHO = WIN_BUILD + "/tests/windows/win32/argument_echo.exe";

// Every Wine process of these tests shares the prefix that the fixture
// booted, prints nothing of its own, and opens no window.
const bool WINE_ENVIRONMENT = (use_quiet_wine(WINDOWS_TEST_PREFIX), true);

std::string windows_path(const std::string& unix_path) {
    std::string w = "Z:" + unix_path;
    for (char& c : w)
        if (c == '/') c = '\\';
    return w;
}

std::string words(const std::vector<std::string>& args) {
    std::string s;
    for (const std::string& a : args) s += " " + shell_quote(a);
    return s;
}

// What argument_echo.exe wrote back: its command line, and the arguments
// its C runtime and CommandLineToArgvW split from it.
struct Echo {
    bool complete = false;
    std::string command_line;
    std::vector<std::string> runtime, system;
};

Echo parse_echo(const std::vector<std::string>& fields) {
    Echo echo;
    size_t at = 0;
    auto take_list = [&](std::vector<std::string>* list) {
        if (at >= fields.size()) return false;
        const size_t count = std::stoul(fields[at++]);
        if (fields.size() - at < count) return false;
        list->assign(fields.begin() + at, fields.begin() + at + count);
        at += count;
        return true;
    };
    if (fields.empty()) return echo;
    echo.command_line = fields[at++];
    echo.complete = take_list(&echo.runtime) && take_list(&echo.system) && at == fields.size();
    return echo;
}

// The launcher copied into a folder of its own beside argument_echo.exe in
// the place of each emulator, with an MSX disk image to choose it by.
class Launcher : public ::testing::Test {
protected:
    TempDir dir;
    std::string emu_dir;
    void SetUp() override {
        emu_dir = dir.file("emu");
        fs::create_directories(emu_dir);
        fs::copy_file(WIN_GONDO, emu_dir + "/gondo.exe");
        fs::copy_file(ECHO, emu_dir + "/dorel.exe");
        fs::copy_file(ECHO, emu_dir + "/tunso.exe");
        write_bytes(dir.file("disk1.dsk"), Bytes(64, 0xE5));
    }
    ProcessResult wine(const std::string& exe, const std::vector<std::string>& args,
                       const std::string& redirect = "") {
        return run_shell("cd " + shell_quote(dir.path()) + " && " + shell_quote(WINE) + " " + shell_quote(exe) +
                             words(args) + redirect,
                         dir.path());
    }
    // The emulator's record in `where`, waited for since the launcher does
    // not wait, up to a minute: Wine can be that slow to start a program on
    // a loaded machine. The record is taken away once read.
    Echo echo_of(const std::string& where, const std::string& name) {
        const std::string path = where + "/" + name + ".exe.txt";
        for (int i = 0; i < 1200 && access(path.c_str(), F_OK) != 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Echo echo = parse_echo(split_nul(read_text(path)));
        fs::remove(path);
        return echo;
    }
};

// Each argument as the launcher hands it on, after the quoted path of the
// emulator and the disk that chose it, and the arguments that both rules of
// splitting give back from that line: exactly the launcher's own.
TEST_F(Launcher, EveryArgumentComesBackExactlyFromTheCommandLine) {
    const struct {
        const char* label;
        std::string argument;
        std::string written;  // on the command line
    } cases[] = {
        {"plain", "-x", "-x"},
        {"shell characters", "a&b|c<d>e^f%PATH%!", "a&b|c<d>e^f%PATH%!"},
        {"a space", "my game.tzx", "\"my game.tzx\""},
        {"empty", "", "\"\""},
        {"trailing backslash after a space", "C:\\my games\\", "\"C:\\my games\\\\\""},
        {"trailing backslash alone", "C:\\games\\", "C:\\games\\"},
        {"backslashes inside and at the end", "two\\\\ ends\\\\", "\"two\\\\ ends\\\\\\\\\""},
        {"a tab", "tab\there", "\"tab\there\""},
        // Neither rule ends an argument at a line feed.
        {"a line feed", "line\nfeed", "line\nfeed"},
        {"quotes with a space", "say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a quote", "a\"b", "\"a\\\"b\""},
        {"only a quote", "\"", "\"\\\"\""},
        {"a backslash before a quote", "\\\"", "\"\\\\\\\"\""},
        {"two backslashes before a quote", "a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
        {"Japanese with a space", "日本語 テープ.tzx", "\"日本語 テープ.tzx\""},
        {"Cyrillic, quotes, a trailing backslash", "ещё \"цитата\"\\", "\"ещё \\\"цитата\\\"\\\\\""},
        {"Greek, a trailing backslash alone", "Ελληνικά\\", "Ελληνικά\\"},
    };
    const std::string gondo = windows_path(emu_dir + "/gondo.exe");
    const std::string exe = windows_path(emu_dir + "/dorel.exe");
    // Each argument alone after the disk, then all of them on one line, so
    // that none merges with its neighbour.
    std::vector<std::string> all = {"disk1.dsk"};
    std::string all_written = "\"" + exe + "\" disk1.dsk";
    for (const auto& c : cases) {
        all.push_back(c.argument);
        all_written += " " + c.written;
    }
    struct Run {
        std::string label;
        std::vector<std::string> args;
        std::string line;
    };
    std::vector<Run> runs;
    for (const auto& c : cases)
        runs.push_back({c.label, {"disk1.dsk", c.argument}, "\"" + exe + "\" disk1.dsk " + c.written});
    runs.push_back({"all together", all, all_written});
    for (const Run& run : runs) {
        SCOPED_TRACE(run.label);
        ProcessResult r = wine(gondo, run.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out + r.err, "");
        const Echo echo = echo_of(emu_dir, "dorel");
        ASSERT_TRUE(echo.complete);
        EXPECT_EQ(echo.command_line, run.line);
        std::vector<std::string> expected = {exe};
        expected.insert(expected.end(), run.args.begin(), run.args.end());
        EXPECT_EQ(echo.runtime, expected) << "as the C runtime splits it";
        EXPECT_EQ(echo.system, expected) << "as CommandLineToArgvW splits it";
    }
}

}  // namespace
