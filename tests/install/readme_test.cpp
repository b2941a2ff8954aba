// The commands of the README's first screen, read out of the README between
// its markers and run by bash as a user types them, in a scratch directory,
// with the built programs first on PATH in place of the installed ones and
// the build's sample in place of the installed sample: each ends with status
// 0 and prints the lines the README shows under it, in that order, and
// nothing else but the converter's progress; what they write is read back
// by ffprobe, and gondo starts the emulator.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "install_helpers.h"
#include "process.h"
#include "temp_dir.h"

namespace {

const std::string README = std::string(SOURCE_DIR) + "/README.md";
const std::string BEGIN_MARK = "<!-- first-screen commands";
const std::string END_MARK = "<!-- end of first-screen commands -->";
const std::string INSTALLED_SAMPLE = "/usr/" + std::string(EXAMPLES_DIR) + "/sample.jvq";

struct ShownCommand {
    std::string command;             // as typed, after "$ "
    std::vector<std::string> lines;  // what the README shows it printing
};

// The indented lines between the markers: "$ command" lines, each followed
// by the lines it prints. Empty when a marker is missing.
std::vector<ShownCommand> first_screen_commands(const std::string& readme) {
    std::vector<ShownCommand> shown;
    const size_t begin = readme.find(BEGIN_MARK);
    const size_t end = readme.find(END_MARK);
    if (begin == std::string::npos || end == std::string::npos || end < begin) return shown;
    for (const std::string& line : lines_of(readme.substr(begin, end - begin))) {
        if (line.rfind("    ", 0) != 0) continue;
        const std::string code = line.substr(4);
        if (code.rfind("$ ", 0) == 0) shown.push_back({code.substr(2), {}});
        else if (!shown.empty()) shown.back().lines.push_back(code);
    }
    return shown;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string directory_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

// The lines of `printed`, the converter's progress ("16/50", each ended
// by a carriage return) apart.
std::vector<std::string> printed_lines(const std::string& printed) {
    std::vector<std::string> lines;
    static const std::regex progress("[0-9]+/[0-9]+");
    for (const std::string& line : lines_of(replaced(printed, "\r", "\n")))
        if (!std::regex_match(line, progress)) lines.push_back(line);
    return lines;
}

// A heading's anchor as Markdown renderers make it: lower case, spaces as
// hyphens, other punctuation dropped.
std::string anchor_of(const std::string& heading) {
    std::string anchor;
    for (char c : heading.substr(heading.find(' ') + 1)) {
        if (c >= 'A' && c <= 'Z') anchor += char(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') anchor += c;
        else if (c == ' ') anchor += '-';
    }
    return anchor;
}

TEST(Readme, EveryLinkWithinTheReadmeLeadsToAHeading) {
    const std::string readme = read_text(README);
    std::set<std::string> anchors;
    for (const std::string& line : lines_of(readme))
        if (line.rfind("#", 0) == 0) anchors.insert(anchor_of(line));
    static const std::regex link("\\]\\(#([^)]+)\\)");
    int links = 0;
    for (std::sregex_iterator i(readme.begin(), readme.end(), link), end; i != end; ++i, ++links)
        EXPECT_EQ(anchors.count((*i)[1]), 1u) << "no heading for #" << (*i)[1];
    EXPECT_GT(links, 0);
}

TEST(Readme, FirstScreenShowsEachThingToTry) {
    const std::vector<ShownCommand> shown = first_screen_commands(read_text(README));
    ASSERT_FALSE(shown.empty()) << "no commands between the README's markers";
    // A description, a conversion, a pipe into ffmpeg, a launch, on the
    // sample that the package installs.
    const std::vector<std::regex> wanted = {std::regex("movra " + INSTALLED_SAMPLE),
                                            std::regex("movra " + INSTALLED_SAMPLE + " [^ -][^ ]*\\.avi"),
                                            std::regex("movra " + INSTALLED_SAMPLE + " - \\| ffmpeg .*"),
                                            std::regex("gondo .*")};
    for (const std::regex& pattern : wanted) {
        bool found = false;
        for (const ShownCommand& c : shown) found = found || std::regex_match(c.command, pattern);
        EXPECT_TRUE(found) << "a command of the first screen is missing";
    }
}

TEST(Readme, FirstScreenCommandsRunAndPrintWhatItShows) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    TempDir dir;
    const std::string bin = dir.file("bin");
    // The emulator that `gondo game.tzx` starts, found on PATH as beside an
    // installed gondo; and a tape for it.
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    ASSERT_TRUE(write_script_stand_in(bin + "/tunso", dir.file("emulator-record")));
    ASSERT_TRUE(write_bytes(dir.file("game.tzx"), std::vector<uint8_t>(64, 'Z')));
    const std::string sample = std::string(SAMPLE_BUILT_DIR) + "/sample.jvq";
    const std::string path = bin + ":" + directory_of(BUILT_MOVRA) + ":" + directory_of(BUILT_GONDO) + ":" +
                             (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");

    const std::vector<ShownCommand> shown = first_screen_commands(read_text(README));
    ASSERT_FALSE(shown.empty());
    for (const ShownCommand& c : shown) {
        SCOPED_TRACE(c.command);
        const std::string typed = replaced(c.command, INSTALLED_SAMPLE, shell_quote(sample));
        // Both streams into one, in the order written, as on a terminal.
        const ProcessResult r = run_program({"/bin/bash", "-c",
                                             "cd " + shell_quote(dir.path()) + " && PATH=" + shell_quote(path) +
                                                 " && { " + typed + "\n} 2>&1"},
                                            dir.path());
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(printed_lines(r.out), c.lines) << r.out;
        EXPECT_EQ(r.err, "");
    }

    // What they wrote: every frame of the sample, in each file.
    for (const char* written : {"sample.avi", "sample.mp4", "small.avi"}) {
        EXPECT_EQ(probe_frames(dir.file(written), dir.path()), "50\n") << written;
    }
    const std::vector<std::string> record = wait_for_record(dir.file("emulator-record"), 2);
    EXPECT_EQ(record, (std::vector<std::string>{bin + "/tunso", "game.tzx"}));
    int started = 0;
    EXPECT_TRUE(reap_all(&started));
}

}  // namespace
