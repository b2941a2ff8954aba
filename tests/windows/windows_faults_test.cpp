// The Windows build under Wine, where a Windows user meets the launcher and
// the package: every argument through the launcher's command line exactly
// as the emulator's runtime splits it again; the registration scripts that
// keep their window open when Explorer opened them; files deeper than
// MAX_PATH; the launcher's messages on a console.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "temp_dir.h"
#include "test_recordings.h"
#include "wine_programs.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

const std::string ECHO = WIN_BUILD + "/tests/windows/win32/argument_echo.exe";
const std::string CONSOLE_TEXT = WIN_BUILD + "/tests/windows/win32/console_text.exe";
const std::string MOVRA_CONSOLE_TEXT = WIN_BUILD + "/tests/windows/win32/movra_console_text.exe";



// A folder under `base` whose Windows path is longer than MAX_PATH (260):
// six folders of 49 characters, then `last`. Created.
std::string deep_folder(const std::string& base, const std::string& last) {
    std::string folder = base;
    for (int level = 1; level <= 6; level++)
        folder += "/level" + std::to_string(level) + "_" + std::string(42, 'd');
    folder += "/" + last;
    fs::create_directories(folder);
    return folder;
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
        fs::copy_file(ECHO, emu_dir + "/fibra.exe");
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

// A file whose path is longer than MAX_PATH, named in Cyrillic, decided by
// its content: gondo reads it and hands the name on whole.
TEST_F(Launcher, AFileDeeperThanMaxPathIsExaminedAndHandedOn) {
    const std::string deep = deep_folder(dir.path(), "ленты");
    const std::string tape = deep + "/лента.tap";
    const std::string head = "C64-TAPE-RAW";
    Bytes bytes(64, 0);
    std::copy(head.begin(), head.end(), bytes.begin());
    write_bytes(tape, bytes);
    const std::string name = windows_path(tape);
    ASSERT_GT(name.size(), 260u);
    ProcessResult r = wine(windows_path(emu_dir + "/gondo.exe"), {name, "-x"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out + r.err, "");
    const Echo echo = echo_of(emu_dir, "fibra");
    ASSERT_TRUE(echo.complete);
    const std::vector<std::string> expected = {windows_path(emu_dir + "/fibra.exe"), name, "-x"};
    EXPECT_EQ(echo.runtime, expected);
}

// A recording and its target in a folder whose path is longer than MAX_PATH,
// named in Cyrillic: the uncompressed AVI is the native build's, and ffprobe
// reads it whole. Codec mode reads such a recording too, into a target of an
// ordinary length: the system's AVI library creates its target by a name
// that Wine's, like the multimedia calls beneath it, keeps short.
TEST(LongPaths, TheConverterReadsAndWritesDeeperThanMaxPath) {
    TempDir dir;
    const std::string deep = deep_folder(dir.path(), "записи");
    make_recording(dir.file("r.jvq"), params(2, 37, 21, 25, 441, 2), 12);
    fs::copy_file(dir.file("r.jvq"), deep + "/запись.jvq");
    ASSERT_EQ(run_program({NATIVE_MOVRA, dir.file("r.jvq"), dir.file("native.avi")}, dir.path()).status, 0);
    const std::string source = windows_path(deep + "/запись.jvq");
    ASSERT_GT(source.size(), 260u);
    ProcessResult r = run_program({WINE, WIN_MOVRA, source, windows_path(deep + "/видео.avi")}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_bytes(deep + "/видео.avi") == read_bytes(dir.file("native.avi")));
    EXPECT_EQ(probe_frames(deep + "/видео.avi", dir.path()), "12\n");
    ProcessResult codec = run_program({WINE, WIN_MOVRA, source, windows_path(dir.file("сжатое.avi")), "mvrt"}, dir.path());
    EXPECT_EQ(codec.status, 0) << codec.err;
    EXPECT_EQ(probe_frames(dir.file("сжатое.avi"), dir.path()), "12\n");
}

// What a terminal shows of Wine's console output: the text between its
// escape sequences, without the blanks that it moves the cursor over
// instead of printing.
std::string shown_on_terminal(const std::string& raw) {
    std::string shown;
    for (size_t i = 0; i < raw.size(); i++) {
        if (raw[i] == '\x1b') {
            while (i < raw.size() && !isalpha(static_cast<unsigned char>(raw[i]))) i++;
            continue;
        }
        if (raw[i] != ' ' && raw[i] != '\r') shown += raw[i];
    }
    return shown;
}

// A command line for /bin/sh that runs `command` on a new pseudo-terminal
// (script), wide enough that Wine's console breaks no line, with a UTF-8
// locale, which Wine's console then writes to the terminal.
std::string on_a_terminal(const std::string& command) {
    return "LC_ALL=C.UTF-8 script -qec " + shell_quote("stty cols 4000 rows 40; " + command) + " /dev/null";
}

std::string without_blanks(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != ' ') out += c;
    return out;
}

// The launcher alone in folders named in Japanese, Cyrillic and Greek, its
// emulator missing: on a console (Wine's, on a pseudo-terminal, whose code
// page is not UTF-8) the message shows the folder's name as it is; into a
// file or a pipe its bytes are the UTF-8 of before, each line ended by
// CR LF, and so are the usage line's.
TEST_F(Launcher, MessagesShowNamesInAnyScriptOnAConsole) {
    write_bytes(dir.file("tape.tzx"), Bytes(64, 0x5A));
    for (const std::string name : {"日本語", "Эмуляторы", "Ελληνικά"}) {
        SCOPED_TRACE(name);
        const std::string lone = dir.file(name);
        fs::create_directories(lone);
        fs::copy_file(WIN_GONDO, lone + "/gondo.exe");
        const std::string gondo = windows_path(lone + "/gondo.exe");
        const std::string said = "gondo: cannot start " + windows_path(lone + "/tunso.exe") + ": ";
        const std::string in_dir = "cd " + shell_quote(dir.path()) + " && ";
        const std::string run = shell_quote(WINE) + " " + shell_quote(gondo) + " tape.tzx";
        ProcessResult terminal = run_shell(in_dir + on_a_terminal(run), dir.path());
        EXPECT_EQ(terminal.status, 1);
        const std::string shown = shown_on_terminal(terminal.out);
        EXPECT_NE(shown.find(without_blanks(said)), std::string::npos) << shown;
        // The console that cmd opens for `2> CON` is write-only.
        const std::string by_cmd =
            shell_quote(WINE) + " cmd /c " + shell_quote(gondo + " tape.tzx 2> CON");
        ProcessResult con = run_shell(in_dir + on_a_terminal(by_cmd), dir.path());
        EXPECT_NE(shown_on_terminal(con.out).find(without_blanks(said)), std::string::npos) << con.out;
        for (const std::string redirect : {" 2> err.txt", " 2>&1 | cat > err.txt"}) {
            SCOPED_TRACE(redirect);
            ProcessResult r = run_shell(in_dir + run + redirect, dir.path());
            const std::string err = read_text(dir.file("err.txt"));
            EXPECT_EQ(err.substr(0, said.size()), said) << err;
            EXPECT_EQ(err.find("\r\n"), err.size() - 2) << err;
        }
    }
    const std::string usage = "usage: gondo file.. [option..]\r\n";
    const std::string run = shell_quote(WINE) + " " + shell_quote(windows_path(emu_dir + "/gondo.exe"));
    ProcessResult terminal = run_shell(on_a_terminal(run), dir.path());
    EXPECT_EQ(terminal.status, 1);
    EXPECT_NE(shown_on_terminal(terminal.out).find("usage:gondofile..[option..]\n"), std::string::npos)
        << terminal.out;
    EXPECT_EQ(run_shell(run, dir.path()).out, usage);
    EXPECT_EQ(run_shell(run + " | cat", dir.path()).out, usage);
}

// Texts longer than the pieces the console takes, of characters of one to
// three bytes, so that pieces end at every place within a character: the
// console shows each whole, and a file gets the bytes. (Wine's console shows
// any character beyond the Basic Multilingual Plane as two replacement
// characters, whatever it is given, so four-byte ones are not tried.)
TEST(ConsoleText, LongTextsShowWholeOnAConsole) {
    TempDir dir;
    const struct {
        std::string part;
        int count;
    } cases[] = {
        {"a", 2000}, {"é", 700}, {"xé", 500}, {"日本", 400}, {"x日", 333}, {"xy日", 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.part);
        std::string text;
        for (int i = 0; i < c.count; i++) text += c.part;
        const std::string run =
            shell_quote(WINE) + " " + shell_quote(CONSOLE_TEXT) + " " + shell_quote(c.part) + " " + std::to_string(c.count);
        ProcessResult terminal = run_shell(on_a_terminal(run), dir.path());
        EXPECT_EQ(terminal.status, 0);
        const std::string shown = shown_on_terminal(terminal.out);
        EXPECT_EQ(shown, text + "\n");
        ProcessResult file = run_shell("cd " + shell_quote(dir.path()) + " && " + run + " 2> text.txt", dir.path());
        EXPECT_EQ(file.status, 0);
        EXPECT_TRUE(read_text(dir.file("text.txt")) == text + "\r\n");
    }
}

// What the stream already holds in its buffer shows before the text that
// goes to the console by the console's own call, on a console and in a
// file: the launcher's messages and the converter's lines.
TEST(ConsoleText, WhatTheStreamHoldsGoesFirst) {
    TempDir dir;
    for (const std::string& program : {CONSOLE_TEXT, MOVRA_CONSOLE_TEXT}) {
        SCOPED_TRACE(program);
        const std::string run = shell_quote(WINE) + " " + shell_quote(program) + " b 3 held:";
        ProcessResult terminal = run_shell(on_a_terminal(run), dir.path());
        EXPECT_EQ(terminal.status, 0);
        EXPECT_EQ(shown_on_terminal(terminal.out), "held:bbb\n");
        ProcessResult file = run_shell("cd " + shell_quote(dir.path()) + " && " + run + " 2> text.txt", dir.path());
        EXPECT_EQ(file.status, 0);
        EXPECT_EQ(read_text(dir.file("text.txt")), "held:bbb\r\n");
    }
}

// How a script run by cmd ended: its status, what it printed, and whether
// it was seen waiting for a key.
struct ScriptRun {
    int status = -1;
    std::string output;
    bool waited = false;
};

// Starts cmd with the command line `line`, as Explorer or a console starts
// it (through start_with_command_line.exe, which hands it on unchanged),
// with CMDCMDLINE set to that line as Windows' cmd sets it (Wine's cmd has
// no such variable). Standard input is a pipe the test holds: a key is
// written only once the pause prompt has shown and the script, a second
// later, still runs. Output and error go into `output_file`.
ScriptRun run_cmd_line(const std::string& line, const std::string& output_file) {
    ScriptRun run;
    int keys[2];
    if (pipe2(keys, O_CLOEXEC) != 0) return run;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(keys[0], 0);
        const int out = open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        setenv("CMDCMDLINE", line.c_str(), 1);
        execl(WINE.c_str(), WINE.c_str(), STARTER.c_str(), "C:\\windows\\system32\\cmd.exe", line.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(keys[0]);
    int status = 0;
    bool ended = false;
    // Five minutes at most: unregistering alone takes half a minute under
    // Wine, and longer on a loaded machine.
    const int steps = 6000;
    for (int step = 0; step < steps && !ended; step++) {
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (ended || run.waited) break;
        if (read_text(output_file).find("Press any key") != std::string::npos) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            ended = waitpid(pid, &status, WNOHANG) == pid;
            if (ended) break;
            run.waited = true;
            // The test itself, not the program, is kept from SIGPIPE here.
            struct sigaction ignore = {}, before = {};
            ignore.sa_handler = SIG_IGN;
            sigaction(SIGPIPE, &ignore, &before);
            const bool written = write(keys[1], "\r\n", 2) == 2;
            sigaction(SIGPIPE, &before, nullptr);
            EXPECT_TRUE(written);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (int step = 0; step < steps && !ended; step++) {
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    close(keys[1]);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return run;
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.output = read_text(output_file);
    return run;
}

// The scripts of the zip beside gondow.exe in a folder named with spaces, &,
// parentheses, ^, ! and Cyrillic, as cmd runs them: opened from Explorer
// they wait for a key before their window closes, on success and failure;
// run from a console or by another script they do not. They register gondo
// in the prefix's user classes, which the tests of the registration share
// under the lock wine_user_classes, and leave nothing there.
TEST(Scripts, WaitForAKeyOnlyWhenOpenedFromExplorer) {
    TempDir dir;
    const std::string folder = dir.file("Пауза & (x86) ^!");
    const std::string lone = dir.file("без gondo");
    fs::create_directories(folder);
    fs::create_directories(lone);
    fs::copy_file(WIN_GONDOW, folder + "/gondow.exe");
    for (const char* script : {"register-gondo.cmd", "unregister-gondo.cmd"})
        fs::copy_file(WIN_BUILD + "/launcher/" + script, folder + "/" + script);
    // The console launcher alone is not what Explorer is given.
    fs::copy_file(WIN_GONDO, lone + "/gondo.exe");
    fs::copy_file(WIN_BUILD + "/launcher/register-gondo.cmd", lone + "/register-gondo.cmd");
    // Another script beside it that runs it, opened from Explorer.
    const std::string outer = "@echo off\r\ncall \"%~dp0register-gondo.cmd\"\r\nexit /b %errorlevel%\r\n";
    write_bytes(lone + "/outer.cmd", Bytes(outer.begin(), outer.end()));
    const std::string reg = windows_path(folder + "/register-gondo.cmd");
    const std::string unreg = windows_path(folder + "/unregister-gondo.cmd");
    const std::string lone_reg = windows_path(lone + "/register-gondo.cmd");
    // cmd /c "PATH" keeps its quotes only for a path without & ( ) ^ and
    // such (else the line falls apart on Windows too).
    const std::string plain = dir.file("Эмуляторы игры");
    fs::create_directories(plain);
    fs::copy_file(WIN_GONDOW, plain + "/gondow.exe");
    fs::copy_file(WIN_BUILD + "/launcher/register-gondo.cmd", plain + "/register-gondo.cmd");
    const std::string plain_reg = windows_path(plain + "/register-gondo.cmd");
    const std::string cmd = "C:\\WINDOWS\\system32\\cmd.exe";
    auto explorer = [&](const std::string& script) { return cmd + " /c \"\"" + script + "\" \""; };
    auto console = [&](const std::string& script) { return cmd + " /c call \"" + script + "\""; };
    auto quoted = [&](const std::string& script) { return cmd + " /c \"" + script + "\""; };
    // cmd echoes the folder in the console's code page, which has no Cyrillic.
    const std::string registered = "gondo is offered in \"Open with\" for its files: \"Z:";
    const std::string unregistered = "gondo is no longer offered in \"Open with\"";
    const std::string no_gondo = "register-gondo: there is no gondow.exe beside this script";
    const struct {
        const char* label;
        std::string line;
        int status;
        bool waits;
        std::string said;
    } cases[] = {
        {"register opened from Explorer", explorer(reg), 0, true, registered},
        // The script's full path in quotes, as a console's user types it:
        // without its quotes the line would read as Explorer's.
        {"register run from a console by its quoted path", quoted(plain_reg), 0, false, registered},
        {"unregister opened from Explorer", explorer(unreg), 0, true, unregistered},
        {"unregister run from a console", console(unreg), 0, false, unregistered},
        {"register without gondow.exe, opened from Explorer", explorer(lone_reg), 1, true, no_gondo},
        {"register without gondow.exe, run from a console", console(lone_reg), 1, false, no_gondo},
        {"register without gondow.exe, run by its quoted path", quoted(lone_reg), 1, false, no_gondo},
        {"register run by another script", explorer(windows_path(lone + "/outer.cmd")), 1, false, no_gondo},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const ScriptRun run = run_cmd_line(c.line, dir.file("output" + std::to_string(++number) + ".txt"));
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_EQ(run.waited, c.waits) << run.output;
        const size_t said = run.output.find(c.said), prompt = run.output.find("Press any key");
        EXPECT_NE(said, std::string::npos) << run.output;
        if (c.waits) {
            // The result, then the prompt under it.
            EXPECT_NE(prompt, std::string::npos) << run.output;
            EXPECT_LT(said, prompt) << run.output;
        } else {
            EXPECT_EQ(prompt, std::string::npos) << run.output;
        }
    }
}

}  // namespace
