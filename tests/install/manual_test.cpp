// The manual pages: groff renders them without a warning, for a terminal and
// as the plain text of the Windows zip; and they agree with the README and
// with the programs on the codes, the messages and the recognised names.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "executable_path.h"
#include "identify.h"
#include "install_helpers.h"
#include "process.h"
#include "temp_dir.h"

namespace {

using Words = std::set<std::string>;

const std::string MANUALS = MANUAL_DIR;
const std::string README = std::string(SOURCE_DIR) + "/README.md";

// The lines of a manual page's section, up to the next section.
std::vector<std::string> section(const std::string& page, const std::string& name) {
    std::vector<std::string> found;
    bool inside = false;
    for (const std::string& line : lines_of(read_text(MANUALS + "/" + page))) {
        if (line.rfind(".SH ", 0) == 0) inside = line == ".SH " + name || line == ".SH \"" + name + "\"";
        else if (inside) found.push_back(line);
    }
    return found;
}

// The words of a macro line such as `.B FFV1 HFYU` or `.B "DIB "`.
std::vector<std::string> macro_words(const std::string& line) {
    std::vector<std::string> words;
    std::string rest = line.substr(line.find(' ') + 1);
    if (rest.size() > 2 && rest.front() == '"' && rest.back() == '"') return {rest.substr(1, rest.size() - 2)};
    std::istringstream in(rest);
    std::string w;
    while (in >> w) words.push_back(w);
    return words;
}

// The backquoted words of `text`.
std::vector<std::string> quoted(const std::string& text) {
    std::vector<std::string> words;
    static const std::regex word("`([^`]+)`");
    for (std::sregex_iterator i(text.begin(), text.end(), word), end; i != end; ++i) words.push_back((*i)[1]);
    return words;
}

// The README's lines under a heading, up to the next heading of any level.
std::vector<std::string> readme_part(const std::string& heading) {
    std::vector<std::string> found;
    bool inside = false;
    for (const std::string& line : lines_of(read_text(README))) {
        if (line.rfind("#", 0) == 0) inside = line == heading;
        else if (inside) found.push_back(line);
    }
    return found;
}

Words messages_in(const std::string& text) {
    Words found;
    static const std::regex message("error: [a-z ]+!");
    for (std::sregex_iterator i(text.begin(), text.end(), message), end; i != end; ++i) found.insert(i->str());
    return found;
}

TEST(ManualPages, RenderWithoutWarnings) {
    TempDir dir;
    for (const std::string page : {"movra.1", "gondo.1"}) {
        for (const std::string device : {"-Tutf8", "-Tascii"}) {
            SCOPED_TRACE(page + " " + device);
            ProcessResult r = run_program({GROFF_PATH, "-man", "-ww", "-z", device, MANUALS + "/" + page}, dir.path());
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
        }
        ProcessResult text = run_program({GROFF_PATH, "-man", "-Tutf8", "-P-cbou", MANUALS + "/" + page}, dir.path());
        EXPECT_NE(text.out.find(VERSION), std::string::npos);
    }
}

// A code shown in double quotes, which the page writes as \(dq, as itself.
std::string unquoted(std::string code) {
    for (const std::string& mark : {std::string("\\(dq"), std::string("\"")}) {
        if (code.size() >= 2 * mark.size() && code.compare(0, mark.size(), mark) == 0 &&
            code.compare(code.size() - mark.size(), mark.size(), mark) == 0)
            return code.substr(mark.size(), code.size() - 2 * mark.size());
    }
    return code;
}

TEST(ManualPages, ConverterPageDescribesEveryCodeOfTheReadmeAndTheBuild) {
    Words in_page;
    std::vector<std::string> codes = section("movra.1", "CODES");
    for (size_t i = 0; i + 1 < codes.size(); i++)
        if (codes[i] == ".TP")
            for (const std::string& w : macro_words(codes[i + 1])) in_page.insert(unquoted(w));
    Words in_readme;
    for (const std::string& line : readme_part("### Compressed output"))
        if (line.rfind("| `", 0) == 0)
            for (const std::string& w : quoted(line.substr(0, line.find('|', 1)))) in_readme.insert(unquoted(w));
    EXPECT_EQ(in_page, in_readme);
    EXPECT_EQ(in_page.count("DIB "), 1u);
    TempDir dir;
    std::vector<std::string> listed = listed_codes(BUILT_MOVRA, dir.path());
    ASSERT_FALSE(listed.empty());
    for (const std::string& code : listed) EXPECT_EQ(in_page.count(code), 1u) << code;
}

TEST(ManualPages, ConverterMessagesAreTheProgramsFixedTexts) {
    const Words fixed = {"error: cannot open source!", "error: cannot setup decoder!", "error: cannot create target!",
                         "error: something went wrong!"};
    std::string diagnostics;
    for (const std::string& line : section("movra.1", "DIAGNOSTICS")) diagnostics += line + "\n";
    EXPECT_EQ(messages_in(diagnostics), fixed);
    EXPECT_EQ(messages_in(read_text(README)), fixed);
}

// The manual page and the README name what the launcher's rule table
// holds: the names each emulator is known by alone, and the names whose
// content decides, the README with every text its cases test for and the
// offsets past the start where they lie.
TEST(ManualPages, LauncherPageAndReadmeNameTheRuleTable) {
    std::map<std::string, Words> table_names, page_names, readme_names;
    Words table_content_tests, page_content_tests, readme_content_tests;
    std::map<std::string, Words> table_clues;  // suffix -> the texts and offsets its cases test
    int32_t count;
    const SuffixRule* rules = suffix_rules(&count);
    for (int32_t i = 0; i < count; i++) {
        const SuffixRule& rule = rules[i];
        if (!rule.cases && !rule.predicate) {
            table_names[EMULATOR_NAMES[rule.result]].insert(rule.suffix);
            continue;
        }
        table_content_tests.insert(rule.suffix);
        for (int32_t c = 0; c < rule.case_count; c++) {
            for (int32_t t = 0; t < rule.cases[c].test_count; t++) {
                const ByteTest& test = rule.cases[c].tests[t];
                table_clues[rule.suffix].insert("`" + std::string(test.text) + "`");
                if (test.offset != 0) table_clues[rule.suffix].insert(std::to_string(test.offset));
            }
        }
    }
    std::vector<std::string> files = section("gondo.1", "RECOGNISED FILES");
    for (size_t i = 0; i + 2 < files.size(); i++) {
        if (files[i] != ".TP") continue;
        std::vector<std::string> head = macro_words(files[i + 1]);
        if (files[i + 1].rfind(".BR ", 0) == 0) {
            std::vector<std::string> names = macro_words(files[i + 2]);
            page_names[head[0]] = Words(names.begin(), names.end());
        } else {
            page_content_tests.insert(head[0]);
        }
    }
    std::map<std::string, std::string> readme_bullets;  // suffix -> its whole bullet
    std::string bullet;
    for (const std::string& line : readme_part("## The launcher, gondo")) {
        std::vector<std::string> words = quoted(line);
        // Rows of the names table: the executable, then names that begin with '.'.
        const bool names_row = line.rfind("| ", 0) == 0 && words.size() > 1 &&
                               std::all_of(words.begin() + 1, words.end(), [](const std::string& w) { return w[0] == '.'; });
        if (names_row) {
            readme_names[words[0]] = Words(words.begin() + 1, words.end());
        } else if (line.rfind("- `.", 0) == 0) {
            bullet = words[0];
            readme_content_tests.insert(bullet);
            readme_bullets[bullet] = line;
        } else if (!bullet.empty() && line.rfind("  ", 0) == 0) {
            readme_bullets[bullet] += " " + line;
        } else {
            bullet.clear();
        }
    }
    EXPECT_EQ(page_names, table_names);
    EXPECT_EQ(readme_names, table_names);
    EXPECT_EQ(page_content_tests, table_content_tests);
    EXPECT_EQ(readme_content_tests, table_content_tests);
    for (const auto& [suffix, clues] : table_clues) {
        for (const std::string& clue : clues) {
            EXPECT_NE(readme_bullets[suffix].find(clue), std::string::npos) << suffix << " in the README lacks " << clue;
        }
    }
}

TEST(ManualPages, LauncherUsageLineIsTheProgramsOwn) {
    TempDir dir;
    ProcessResult r = run_program({BUILT_GONDO}, dir.path());
    ASSERT_EQ(r.status, 1);
    std::vector<std::string> diagnostics = section("gondo.1", "DIAGNOSTICS");
    ASSERT_GE(diagnostics.size(), 2u);
    EXPECT_EQ(diagnostics[1], ".B " + r.out.substr(0, r.out.size() - 1));
}

}  // namespace
