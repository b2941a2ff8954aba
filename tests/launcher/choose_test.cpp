// Combining the arguments: files passed over, the usage outcome, the last
// recognised file deciding, and the one file buffer shared by all files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "choose.h"
#include "file_bytes.h"
#include "identify.h"
#include "launcher_state.h"
#include "temp_dir.h"

namespace {

// The launcher's state, zeros at start, as the launcher has it; one for
// every test of this file.
LauncherState* fresh_state() {
    static LauncherState* state = new LauncherState;
    *state = LauncherState{};
    return state;
}

std::string hex_lines(int count) {
    std::string s;
    for (int i = 0; i < count; i++) s += "1\n";
    return s;
}

class ChooseEmulator : public ::testing::Test {
protected:
    TempDir dir;
    LauncherState* state = fresh_state();

    void SetUp() override {
        put("game.cdt", filled(16, 'c'));
        put("game.z80", filled(100, 'z'));
        put("game.d64", filled(100, 'd'));
        put("disk1.dsk", filled(100, 0xE5));
        put("notes.txt", text("these notes are longer than sixteen bytes"));
        put("empty.cdt", Bytes());
        put("short.z80", filled(15, 'z'));
        put("bad.vpl", text(hex_lines(14)));
    }

    void put(const std::string& name, const Bytes& content) {
        ASSERT_TRUE(write_bytes(dir.file(name), content));
    }

    // Names starting with '-' stay as they are: options that name no file.
    EmulatorId choose(const std::vector<std::string>& names) {
        std::vector<std::string> paths;
        for (const std::string& n : names) paths.push_back(n[0] == '-' ? n : dir.file(n));
        std::vector<const char*> arguments;
        for (const std::string& p : paths) arguments.push_back(p.c_str());
        return choose_emulator(state, static_cast<int>(arguments.size()), arguments.data());
    }
};

struct ArgumentsCase {
    std::vector<std::string> names;
    EmulatorId expected;
};

TEST_F(ChooseEmulator, ArgumentCombinations) {
    const ArgumentsCase cases[] = {
        {{}, EMULATOR_NONE},
        {{"-x", "missing.cdt"}, EMULATOR_NONE},
        {{"-x", "game.cdt"}, EMULATOR_CPC},
        {{"game.cdt", "-x", "missing.d64"}, EMULATOR_CPC},
        {{"disk1.dsk"}, EMULATOR_MSX},
        {{"notes.txt", "game.cdt"}, EMULATOR_NONE},
        {{"game.cdt", "notes.txt"}, EMULATOR_CPC},
        {{"-x", "notes.txt", "game.cdt"}, EMULATOR_NONE},
        {{"game.z80", "game.d64"}, EMULATOR_C64},
        {{"game.d64", "game.z80"}, EMULATOR_SPECTRUM},
        {{"empty.cdt", "game.cdt"}, EMULATOR_NONE},
        {{"game.cdt", "empty.cdt"}, EMULATOR_CPC},
        {{"short.z80", "game.d64"}, EMULATOR_NONE},
        {{"game.d64", "short.z80"}, EMULATOR_C64},
        {{"bad.vpl", "game.d64"}, EMULATOR_NONE},
        {{"game.d64", "bad.vpl"}, EMULATOR_C64},
        // Files passed over between two recognised ones leave the last to decide.
        {{"game.cdt", "notes.txt", "-x", "empty.cdt", "bad.vpl", "game.d64", "missing.z80"},
         EMULATOR_C64},
        {{"missing.cdt", "game.z80", "short.z80", "disk1.dsk", "notes.txt"}, EMULATOR_MSX},
    };
    for (const ArgumentsCase& c : cases) {
        std::string shown;
        for (const std::string& n : c.names) shown += n + " ";
        EXPECT_EQ(choose(c.names), c.expected) << "arguments: " << shown;
    }
}

TEST_F(ChooseEmulator, StopsAtTheFirstFileThatDecidesUsage) {
    // Had game.cdt been read, its bytes would be in the buffer.
    ASSERT_EQ(choose({"notes.txt", "game.cdt"}), EMULATOR_NONE);
    EXPECT_EQ(memcmp(state->file_buffer, "these notes", 11), 0);
}

// A shorter file after a longer one: the buffer beyond the shorter file's
// bytes still holds the longer file's, and those must not decide.
struct LeftoverCase {
    const char* label;
    Bytes earlier;  // named earlier.rom, or earlier.vpl when it is text
    bool earlier_is_palette;
    std::string later_name;
    Bytes later;
    EmulatorId expected;
};

// Lines long enough that a shorter palette ends inside the second one.
std::string long_hex_lines(int count) {
    std::string s;
    for (int i = 0; i < count; i++) s += "1 " + std::string(40, 'x') + "\n";
    return s;
}

void PrintTo(const LeftoverCase& c, std::ostream* os) { *os << c.label; }

Bytes plus3_everywhere(size_t size) {
    return with(with(with(filled(size), 0, "EXTENDED"), 2560, "PLUS3DOS"), 4608, "PLUS3DOS");
}

class LeftoverBytes : public ::testing::TestWithParam<LeftoverCase> {
protected:
    TempDir dir;
    LauncherState* state = fresh_state();
};

TEST_P(LeftoverBytes, DoNotDecide) {
    const LeftoverCase& c = GetParam();
    const std::string earlier = dir.file(c.earlier_is_palette ? "earlier.vpl" : "earlier.rom");
    const std::string later = dir.file(c.later_name);
    ASSERT_TRUE(write_bytes(earlier, c.earlier));
    ASSERT_TRUE(write_bytes(later, c.later));
    const char* arguments[] = {earlier.c_str(), later.c_str()};
    EXPECT_EQ(choose_emulator(state, 2, arguments), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LeftoverBytes,
    ::testing::Values(
        LeftoverCase{"extended_disk_ending_before_2560", plus3_everywhere(READ_LIMIT), false,
                     "short.dsk", with(filled(2000), 0, "EXTENDED"), EMULATOR_CPC},
        LeftoverCase{"mv_cpc_disk_ending_before_4608", plus3_everywhere(READ_LIMIT), false,
                     "short.dsk", with(filled(4000), 0, "MV - CPC"), EMULATOR_CPC},
        // The first five bytes of the magic are this file's, the rest are left over.
        LeftoverCase{"disk_ending_inside_the_magic", plus3_everywhere(READ_LIMIT), false,
                     "short.dsk", with(with(filled(2565), 0, "EXTENDED"), 2560, "PLUS3"),
                     EMULATOR_CPC},
        LeftoverCase{"disk_with_its_own_magic", plus3_everywhere(READ_LIMIT), false, "short.dsk",
                     with(with(filled(4616), 0, "MV - CPC"), 4608, "PLUS3DOS"), EMULATOR_SPECTRUM},
        LeftoverCase{"palette_shorter_than_the_last", text(long_hex_lines(16)), true,
                     "short.vpl", text("1\n2\n3\n4\n5\n6\n7\n8\n9\nA\nB\nC\nD\nE\nF"), EMULATOR_MSX},
        LeftoverCase{"rom_with_msx_header_left_at_16384",
                     with(filled(READ_LIMIT), 16384, {'A', 'B', 0, 0x40}), false, "short.rom",
                     with(filled(100), 0, {0x01, 0x89, 0x7F, 0xED}), EMULATOR_CPC},
        LeftoverCase{"rom_with_fd_run_left_over",
                     with(filled(1000), 200, {0xFD, 0xFD, 0xFD, 0x77}), false, "short.rom",
                     with(with(filled(100), 0, {0x01, 0x89, 0x7F, 0xED}), 50,
                          {0xFD, 0xFD, 0xFD, 0x71}),
                     EMULATOR_CPC}),
    [](const ::testing::TestParamInfo<LeftoverCase>& param_info) {
        return std::string(param_info.param.label);
    });

TEST(IdentifyDiskInFileBuffer, MagicCountsOnlyWhenWhollyRead) {
    uint8_t* file_buffer = fresh_state()->file_buffer;
    memcpy(file_buffer, "EXTENDED", 8);
    memcpy(file_buffer + 2560, "PLUS3DOS", 8);
    memcpy(file_buffer + 4608, "PLUS3DOS", 8);
    const struct {
        int32_t length;
        EmulatorId expected;
    } cases[] = {{16, EMULATOR_CPC}, {2567, EMULATOR_CPC}, {2568, EMULATOR_SPECTRUM},
                 {4615, EMULATOR_SPECTRUM}, {READ_LIMIT, EMULATOR_SPECTRUM}};
    for (const auto& c : cases)
        EXPECT_EQ(identify_file("x.dsk", file_buffer, c.length), c.expected) << c.length;

    memset(file_buffer + 2560, 0, 8);
    EXPECT_EQ(identify_file("x.dsk", file_buffer, 4615), EMULATOR_CPC);
    EXPECT_EQ(identify_file("x.dsk", file_buffer, 4616), EMULATOR_SPECTRUM);
}

}  // namespace
