// Identification of single files by name and content, through files written
// to a scratch directory and read by choose_emulator as the launcher does.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "choose.h"
#include "launcher_state.h"
#include "file_bytes.h"
#include "identify.h"
#include "temp_dir.h"

namespace {

// Checks how a file is matched to an emulator, mostly with tables of rows run through shared test
// bodies. One table drives name_has_suffix directly. The larger one, built by file_cases, becomes
// one test per row: the bytes are written to a file for choose_emulator and, when there are enough
// of them, handed to identify_file from memory as well, and both must give the row's emulator.
// Small builder functions make the contents, so that neighbouring rows can differ by one byte or
// by one in length. The last tests call count_hex_lines alone, since the .vpl rows see its count
// only through the emulator chosen.
struct SuffixCase {
    const char* name;
    const char* suffix;
    bool expected;
};

// Two bytes match when they are equal apart from bit 5 (0x20). 'D' is 0x44 and 'd' 0x64, so case
// is ignored, but the same rule lets 0x0E stand for '.' (0x2E). '@' is 0x40 and pairs with 0x60,
// which is no letter, so it does not match 'd'; 0xC4 differs from 'D' in bit 7 and fails too.
TEST(NameHasSuffix, ComparesIgnoringBit5Only) {
    // The closing rows fix the length rules: a name shorter than the suffix fails, a name equal to
    // it matches, and an empty suffix matches nothing, not even an empty name. A literal such as
    // "\x0E" "dsk" is split because a hex escape takes in all hex digits after it, and the 'd'
    // would become part of the number.
    const SuffixCase cases[] = {
        SuffixCase{"game.dsk", ".dsk", true}, SuffixCase{"GAME.DSK", ".dsk", true},
        SuffixCase{"Game.Dsk", ".dsk", true}, SuffixCase{"c:\\games\\x.dSK", ".dsk", true},
        SuffixCase{"game.dsk.bak", ".dsk", false}, SuffixCase{"game.dsx", ".dsk", false},
        // 0x0E differs from '.' in bit 5 only; 0x10 to 0x19 likewise from the digits.
        SuffixCase{"game\x0E" "dsk", ".dsk", true}, SuffixCase{"game.z\x18\x10", ".z80", true},
        SuffixCase{"game\x0E\x04\x13\x0B", ".dsk", false},  // letters do not fold to controls
        SuffixCase{"game.\x1D\x16\x14", ".d64", false}, SuffixCase{"game.d\x16\x14", ".d64", true},
        SuffixCase{"game.mx\x11", ".mx1", true}, SuffixCase{"game.mx\x12", ".mx1", false},
        SuffixCase{"game.t\x19\x14", ".t64", false}, SuffixCase{"game.\x1A\x38\x30", ".z80", false},
        // A byte of 0x80 or more never matches a letter.
        SuffixCase{"game.\xC4sk", ".dsk", false}, SuffixCase{"game.\xE4sk", ".dsk", false},
        SuffixCase{"game.ds\xCB", ".dsk", false},
        SuffixCase{"game.@sk", ".dsk", false},
        SuffixCase{".dsk", ".dsk", true}, SuffixCase{"dsk", ".dsk", false},
        SuffixCase{"p", ".sp", false}, SuffixCase{"demo.sp", ".sp", true},
        SuffixCase{"demo.xsp", ".sp", false}, SuffixCase{"", ".dsk", false},
        SuffixCase{"game.dsk", "", false}, SuffixCase{"", "", false},
    };
    // EXPECT_EQ lets the remaining rows run after a mismatch. PrintToString shows control and high
    // bytes as escapes, which would be unreadable if the name were streamed as it is.
    for (const SuffixCase& c : cases)
        EXPECT_EQ(name_has_suffix(c.name, c.suffix), c.expected)
            << "name: " << ::testing::PrintToString(c.name) << " suffix: " << c.suffix;
}

struct FileCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* label;
    // The file is created under this name. Upper and lower case are mixed in many rows, so that
    // they also test that the suffix is matched without regard to case.
    std::string name;
    Bytes content;
    EmulatorId expected;  // EMULATOR_NONE: not recognised, the usage outcome
};

// Test names come from the label; printing it keeps them short and stable.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.label; }

// Builds lines that each start with a hex digit, then adds `extra` unchanged. As the last built
// line ends in CR LF, `extra` begins a new line: vpl_lines(14, "AA\tBB\r\n") gives 14 lines plus
// two more, since the tab splits the text, and the 16 mean EMULATOR_C64. With 0x7F in place of the
// tab it is one more, 15, which means EMULATOR_MSX.
std::string vpl_lines(int hex_lines, const std::string& extra = "") {
    // The first six are the ends of the three hex digit ranges, where a wrong comparison would
    // show; the other four lie inside them. Ten lines or more use them all, so the counts of 14 to
    // 17 depend on both ends of each range.
    static const char* const starts[] = {"0", "9", "A", "F", "a", "f", "5", "C", "d", "3"};
    std::string s;
    // A line is ten bytes, such as "00 80 FF\r\n" for the first. CR and LF together must end one
    // line, not two, or the counts would be off.
    for (int i = 0; i < hex_lines; i++) s += std::string(starts[i % 10]) + "0 80 FF\r\n";
    return s + extra;
}

// Cuts or extends a copy, as `b` is taken by value. Going from 20480 bytes to 20481 adds one zero
// byte and leaves the rest as it was, so the row tests the length alone.
Bytes resized(Bytes b, size_t size) {
    b.resize(size, 0x00);
    return b;
}

// Filler that starts with the four bytes the CPC rows are recognised by. Sixteen bytes of it are
// enough for EMULATOR_CPC, and 0xEE in place of the 0xED gives EMULATOR_SPECTRUM.
Bytes cpc_firmware(size_t size) { return with(filled(size), 0, {0x01, 0x89, 0x7F, 0xED}); }

// The ROM rows look for three of these followed by 0x71 and three followed by 0x77. Both runs must
// be found for EMULATOR_SPECTRUM to win over the CPC start; with one of them alone the file stays
// EMULATOR_CPC.
const uint8_t FD = 0xFD;

// Most suffixes settle the emulator by themselves, while .tap, .dsk, .sna, .vpl and .rom also
// depend on the content. Limits are tested from both sides: an eight-byte mark at 2560 needs 2568
// bytes, so the same disk cut to 2567 falls back to EMULATOR_CPC. For "AB" at the start of a ROM,
// a fourth byte of 0x40 or 0xBF is accepted and 0x3F or 0xC0 is not; 0x00 is accepted there, but
// not for "AB" at 16384.
std::vector<FileCase> file_cases() {
    // Sixteen bytes are just enough for a file to be considered, as the row with fifteen expects
    // EMULATOR_NONE. The filler matches no mark, so a row using it plain shows what the suffix
    // alone decides.
    const Bytes sixteen = filled(16, 'x');
    // The order of the ROM checks shows in rows that satisfy two of them. A whole C64 set with an
    // "AB" header stays EMULATOR_C64, and a set with one broken byte is passed on to the later
    // checks, where the header makes it EMULATOR_MSX.
    std::vector<FileCase> cases = {
        {"cpr", "game.CpR", sixteen, EMULATOR_CPC},
        {"cdt", "game.cDT", sixteen, EMULATOR_CPC},
        {"cdp", "game.Cdp", sixteen, EMULATOR_CPC},
        {"csw", "game.CSw", sixteen, EMULATOR_CPC},
        {"des", "game.dES", sixteen, EMULATOR_CPC},
        {"trd", "game.TrD", sixteen, EMULATOR_SPECTRUM},
        {"scl", "game.sCL", sixteen, EMULATOR_SPECTRUM},
        {"tzx", "game.TZx", sixteen, EMULATOR_SPECTRUM},
        {"pzx", "game.pZX", sixteen, EMULATOR_SPECTRUM},
        {"mld", "game.MlD", sixteen, EMULATOR_SPECTRUM},
        {"z80", "game.Z80", sixteen, EMULATOR_SPECTRUM},
        {"szx", "game.sZx", sixteen, EMULATOR_SPECTRUM},
        {"sp", "demo.sP", sixteen, EMULATOR_SPECTRUM},
        {"sp_without_the_dot", "game.wsp", sixteen, EMULATOR_NONE},
        {"d64", "game.D64", sixteen, EMULATOR_C64},
        {"t64", "game.t64", sixteen, EMULATOR_C64},
        {"prg", "game.PrG", sixteen, EMULATOR_C64},
        {"s64", "game.S64", sixteen, EMULATOR_C64},
        {"crt", "game.cRt", sixteen, EMULATOR_C64},
        {"cas", "game.CAs", sixteen, EMULATOR_MSX},
        {"tsx", "game.TsX", sixteen, EMULATOR_MSX},
        {"stx", "game.sTX", sixteen, EMULATOR_MSX},
        {"mx1", "game.Mx1", sixteen, EMULATOR_MSX},
        {"mx2", "game.mX2", sixteen, EMULATOR_MSX},
        {"fifteen_bytes", "game.cdt", filled(15, 'x'), EMULATOR_NONE},
        {"empty", "game.cdt", Bytes(), EMULATOR_NONE},
        {"unknown_suffix", "notes.txt", sixteen, EMULATOR_NONE},
        {"suffix_not_last", "game.dsk.bak", sixteen, EMULATOR_NONE},

        {"tap_c64_magic", "tape.TaP", with(sixteen, 0, "C64-TAPE-RAW"), EMULATOR_C64},
        {"tap_magic_lower_case", "tape.tap", with(sixteen, 0, "c64-tape-raw"), EMULATOR_SPECTRUM},
        {"tap_magic_last_byte_differs", "tape.tap", with(sixteen, 0, "C64-TAPE-RAX"),
         EMULATOR_SPECTRUM},
        {"tap_plain", "tape.tap", sixteen, EMULATOR_SPECTRUM},

        {"dsk_neither_magic", "disk1.DSK", filled(5000, 0xE5), EMULATOR_MSX},
        {"dsk_magic_lower_case", "disk.dsk", with(filled(5000), 0, "extended"), EMULATOR_MSX},
        {"dsk_extended", "disk.Dsk", with(filled(5000, 0xE5), 0, "EXTENDED"), EMULATOR_CPC},
        {"dsk_mv_cpc", "disk.dsk", with(filled(5000, 0xE5), 0, "MV - CPC"), EMULATOR_CPC},
        {"dsk_plus3_at_2560_ending_there", "disk.dsk",
         with(with(filled(2568), 0, "EXTENDED"), 2560, "PLUS3DOS"), EMULATOR_SPECTRUM},
        {"dsk_plus3_at_4608_ending_there", "disk.dsk",
         with(with(filled(4616), 0, "MV - CPC"), 4608, "PLUS3DOS"), EMULATOR_SPECTRUM},
        // Either layout with the mark at either place.
        {"dsk_mv_cpc_plus3_at_2560", "disk.dsk",
         with(with(filled(5000, 0xE5), 0, "MV - CPC"), 2560, "PLUS3DOS"), EMULATOR_SPECTRUM},
        {"dsk_extended_plus3_at_4608", "disk.dsk",
         with(with(filled(5000, 0xE5), 0, "EXTENDED"), 4608, "PLUS3DOS"), EMULATOR_SPECTRUM},
        {"dsk_plus3_at_2560_cut_short", "disk.dsk",
         with(with(filled(2567), 0, "EXTENDED"), 2560, "PLUS3DOS"), EMULATOR_CPC},
        {"dsk_plus3_at_4608_cut_short", "disk.dsk",
         with(with(filled(4615), 0, "MV - CPC"), 4608, "PLUS3DOS"), EMULATOR_CPC},
        {"dsk_plus3_off_by_one", "disk.dsk",
         with(with(filled(5000), 0, "EXTENDED"), 2561, "PLUS3DOS"), EMULATOR_CPC},
        {"dsk_plus3_lower_case", "disk.dsk",
         with(with(filled(5000), 0, "EXTENDED"), 4608, "plus3dos"), EMULATOR_CPC},
        {"dsk_plus3_without_magic", "disk.dsk", with(filled(5000), 2560, "PLUS3DOS"), EMULATOR_MSX},
        {"dsk_sixteen_bytes", "disk.dsk", with(sixteen, 0, "EXTENDED"), EMULATOR_CPC},

        {"sna_cpc_magic", "snap.SNA", with(sixteen, 0, "MV - SNA"), EMULATOR_CPC},
        {"sna_magic_lower_case", "snap.sna", with(sixteen, 0, "MV - sna"), EMULATOR_SPECTRUM},
        {"sna_plain", "snap.sna", sixteen, EMULATOR_SPECTRUM},

        {"vpl_16", "colours.VPL", text(vpl_lines(16)), EMULATOR_C64},
        {"vpl_15", "colours.vpl", text(vpl_lines(15)), EMULATOR_MSX},
        {"vpl_14", "colours.vpl", text(vpl_lines(14)), EMULATOR_NONE},
        {"vpl_17", "colours.vpl", text(vpl_lines(17)), EMULATOR_NONE},
        {"vpl_40", "colours.vpl", text(vpl_lines(40)), EMULATOR_NONE},
        {"vpl_15_with_comments", "colours.vpl",
         text(vpl_lines(15, " 1 space-led\r\n# 2\r\n; 3\r\n.4\r\n\r\n")), EMULATOR_MSX},
        // Bytes on either side of the hex digit ranges start no counted line.
        {"vpl_15_with_near_digits", "colours.vpl",
         text(vpl_lines(15, "/0\n:0\n@0\nG0\n`0\ng0\n\x7F" "0\n\xC1\n")), EMULATOR_MSX},
        {"vpl_tab_splits_a_line", "colours.vpl", text(vpl_lines(14, "AA\tBB\r\n")),
         EMULATOR_C64},
        {"vpl_control_byte_splits_a_line", "colours.vpl", text(vpl_lines(14, "AA\x01" "BB\n")),
         EMULATOR_C64},
        {"vpl_0x7F_joins_a_line", "colours.vpl", text(vpl_lines(14, "AA\x7F" "BB\n")),
         EMULATOR_MSX},
        {"vpl_space_joins_a_line", "colours.vpl", text(vpl_lines(15, "AA BB CC")), EMULATOR_C64},
        {"vpl_lf_only", "colours.vpl", text("0\n1\n2\n3\n4\n5\n6\n7\n8\n9\nA\nB\nC\nD\nE\nF\n"), EMULATOR_C64},
        // A space-led line runs past the first 32768 bytes; the hex lines after
        // it are never read.
        {"vpl_lines_after_read_limit", "colours.vpl",
         text(vpl_lines(15, " " + std::string(40000, 'x') + "\n" + vpl_lines(5))), EMULATOR_MSX},

        {"rom_c64_set", "kernal.ROM", c64_rom_set(), EMULATOR_C64},
        {"rom_c64_set_with_msx_header", "kernal.rom", with(c64_rom_set(), 0, {'A', 'B', 0, 0x40}),
         EMULATOR_C64},
        {"rom_c64_first_byte_broken", "kernal.rom", with(c64_rom_set(), 16392 + 1024, {0x00}),
         EMULATOR_SPECTRUM},
        {"rom_c64_last_byte_broken", "kernal.rom", with(c64_rom_set(), 19464 + 207, {0x00}),
         EMULATOR_SPECTRUM},
        {"rom_c64_set_one_byte_longer", "kernal.rom", resized(c64_rom_set(), 20481),
         EMULATOR_SPECTRUM},
        {"rom_c64_set_one_byte_shorter", "kernal.rom", resized(c64_rom_set(), 20479),
         EMULATOR_SPECTRUM},
        {"rom_20480_broken_goes_on_to_step_2", "x.rom",
         with(with(c64_rom_set(), 18440, {0x00}), 0, {'A', 'B', 0, 0x80}), EMULATOR_MSX},
        {"rom_20480_broken_goes_on_to_step_5", "x.rom",
         with(with(c64_rom_set(), 18440, {0x00}), 4, {0xBF, 0x1B, 0x98, 0x98}), EMULATOR_MSX},

        {"rom_ab_byte3_00", "game.rom", with(filled(16384), 0, {'A', 'B', 0x10, 0x00}), EMULATOR_MSX},
        {"rom_ab_byte3_3f", "game.rom", with(filled(16384), 0, {'A', 'B', 0x10, 0x3F}),
         EMULATOR_SPECTRUM},
        {"rom_ab_byte3_40", "game.rom", with(filled(16384), 0, {'A', 'B', 0x10, 0x40}), EMULATOR_MSX},
        {"rom_ab_byte3_bf", "game.rom", with(filled(16384), 0, {'A', 'B', 0x10, 0xBF}), EMULATOR_MSX},
        {"rom_ab_byte3_c0", "game.rom", with(filled(16384), 0, {'A', 'B', 0x10, 0xC0}),
         EMULATOR_SPECTRUM},
        {"rom_ab_lower_case", "game.rom", with(filled(16384), 0, {'a', 'b', 0x10, 0x40}),
         EMULATOR_SPECTRUM},
        {"rom_ab_8192_bytes", "game.rom", with(filled(8192), 0, {'A', 'B', 0x10, 0x40}), EMULATOR_MSX},
        {"rom_ab_8191_bytes", "game.rom", with(filled(8191), 0, {'A', 'B', 0x10, 0x40}),
         EMULATOR_SPECTRUM},
        {"rom_ab_4096_bytes", "game.rom", with(filled(4096), 0, {'A', 'B', 0x10, 0x40}),
         EMULATOR_SPECTRUM},

        {"rom_second_ab_40", "game.rom", with(filled(32768), 16384, {'A', 'B', 0, 0x40}), EMULATOR_MSX},
        {"rom_second_ab_bf", "game.rom", with(filled(32768), 16384, {'A', 'B', 0, 0xBF}), EMULATOR_MSX},
        {"rom_second_ab_00", "game.rom", with(filled(32768), 16384, {'A', 'B', 0, 0x00}),
         EMULATOR_SPECTRUM},
        {"rom_second_ab_3f", "game.rom", with(filled(32768), 16384, {'A', 'B', 0, 0x3F}),
         EMULATOR_SPECTRUM},
        {"rom_second_ab_c0", "game.rom", with(filled(32768), 16384, {'A', 'B', 0, 0xC0}),
         EMULATOR_SPECTRUM},
        {"rom_second_ab_32767_bytes", "game.rom", with(filled(32767), 16384, {'A', 'B', 0, 0x40}),
         EMULATOR_SPECTRUM},
        {"rom_second_ab_40000_bytes", "game.rom", with(filled(40000), 16384, {'A', 'B', 0, 0x40}),
         EMULATOR_MSX},

        {"rom_msx_system_32768", "bios.rom", with(filled(32768), 0, {0x08, 0x80, 0x69, 0x8D}),
         EMULATOR_MSX},
        {"rom_msx_system_65536", "bios.rom", with(filled(65536), 0, {0x08, 0x80, 0x69, 0x8D}),
         EMULATOR_MSX},
        {"rom_msx_system_32767", "bios.rom", with(filled(32767), 0, {0x08, 0x80, 0x69, 0x8D}),
         EMULATOR_SPECTRUM},
        {"rom_msx_bios_8192", "bios.rom", with(filled(8192), 4, {0xBF, 0x1B, 0x98, 0x98}),
         EMULATOR_MSX},
        {"rom_msx_bios_8191", "bios.rom", with(filled(8191), 4, {0xBF, 0x1B, 0x98, 0x98}),
         EMULATOR_SPECTRUM},

        {"rom_both_fd_runs_beat_cpc", "os.rom",
         with(with(cpc_firmware(4096), 100, {FD, FD, FD, 0x71}), 2000, {FD, FD, FD, 0x77}),
         EMULATOR_SPECTRUM},
        {"rom_fd_71_only", "os.rom", with(cpc_firmware(4096), 100, {FD, FD, FD, 0x71}), EMULATOR_CPC},
        {"rom_fd_77_only", "os.rom", with(cpc_firmware(4096), 100, {FD, FD, FD, 0x77}), EMULATOR_CPC},
        {"rom_two_fd_prefixes_only", "os.rom",
         with(with(cpc_firmware(4096), 100, {FD, FD, 0x71}), 2000, {FD, FD, FD, 0x77}), EMULATOR_CPC},
        {"rom_fd_runs_overlapping", "os.rom",
         with(cpc_firmware(4096), 100, {FD, FD, FD, FD, 0x71, 0, FD, FD, FD, FD, FD, 0x77}),
         EMULATOR_SPECTRUM},
        // The last run's 0x77 is byte L - 2 (position L - 5) or the last byte (L - 4).
        {"rom_fd_run_at_l_minus_5", "os.rom",
         with(with(cpc_firmware(4096), 100, {FD, FD, FD, 0x71}), 4091, {FD, FD, FD, 0x77, 0}),
         EMULATOR_SPECTRUM},
        {"rom_fd_run_at_l_minus_4", "os.rom",
         with(with(cpc_firmware(4096), 100, {FD, FD, FD, 0x71}), 4092, {FD, FD, FD, 0x77}),
         EMULATOR_CPC},
        {"rom_fd_run_at_read_limit", "os.rom",
         with(with(cpc_firmware(40000), 100, {FD, FD, FD, 0x71}), 32764, {FD, FD, FD, 0x77}),
         EMULATOR_CPC},
        {"rom_fd_runs_after_read_limit", "os.rom",
         with(with(cpc_firmware(40000), 33000, {FD, FD, FD, 0x71}), 34000, {FD, FD, FD, 0x77}),
         EMULATOR_CPC},
        {"rom_cpc_sixteen_bytes", "os.rom", cpc_firmware(16), EMULATOR_CPC},
        {"rom_cpc_last_byte_differs", "os.rom", with(filled(16), 0, {0x01, 0x89, 0x7F, 0xEE}),
         EMULATOR_SPECTRUM},
        {"rom_anything_else", "os.rom", filled(16), EMULATOR_SPECTRUM},
    };
#ifndef _WIN32
    // Windows file names cannot hold control bytes.
    cases.push_back({"z80_in_control_bytes", "game\x0Ez\x18\x10", sixteen, EMULATOR_SPECTRUM});
#endif
    return cases;
}

class IdentifyFile : public ::testing::TestWithParam<FileCase> {
protected:
    TempDir dir;
};

TEST_P(IdentifyFile, ByNameAndContent) {
    const FileCase& c = GetParam();
    const std::string path = dir.file(c.name);
    // ASSERT ends the row here, because the results below mean nothing if the file was not
    // written.
    ASSERT_TRUE(write_bytes(path, c.content));
    // Holds the file alone, with no program name before it, hence the count of 1 below. The
    // pointer belongs to `path`, which must outlive the call.
    const char* arguments[] = {path.c_str()};
    // One object serves all rows run in the same process and is not reset here, so a row's result
    // must not depend on what an earlier row left in it.
    static LauncherState state;
    EXPECT_EQ(choose_emulator(&state, 1, arguments), c.expected);

    // The same bytes in a buffer of exactly L bytes, so that a read beyond
    // them is an error under the address sanitizer.
    int32_t length = static_cast<int32_t>(std::min<size_t>(c.content.size(), READ_LIMIT));
    // Shorter contents are tested through choose_emulator alone, so identify_file is not called
    // here with fewer than MIN_FILE_BYTES. Contents of 40000 bytes come here cut to READ_LIMIT,
    // which is why marks placed after it must have no effect.
    if (length >= MIN_FILE_BYTES) {
        // A copy is needed because c.content may go on past `length`, and a read too far would
        // then land in valid memory and go unnoticed.
        Bytes exact(c.content.begin(), c.content.begin() + length);
        EXPECT_EQ(identify_file(path.c_str(), exact.data(), length), c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, IdentifyFile, ::testing::ValuesIn(file_cases()),
                         [](const ::testing::TestParamInfo<FileCase>& param_info) {
                             // Without this function the rows would be named by their index, and
                             // adding one in the middle would rename those after it.
                             return std::string(param_info.param.label);
                         });

// The count is capped: 17 already tells a file with too many lines from one with 15 or 16, so the
// other 23 of the 40 lines do not change the result.
TEST(CountHexLines, StopsAtSeventeen) {
    std::string s = vpl_lines(40);
    EXPECT_EQ(count_hex_lines(reinterpret_cast<const uint8_t*>(s.data()),
                              static_cast<int32_t>(s.size())),
              17);
}

// A line counts by its first byte, so it needs no line end to be counted.
TEST(CountHexLines, CountsOnlyTheGivenBytes) {
    // "1\n2\n3" cut after the second line's digit: the third line is not seen.
    const uint8_t data[] = {'1', '\n', '2', '\n', '3'};
    // Four bytes end with the second LF. The '3' lies just past them in the array, so reading one
    // byte too many would give 3.
    EXPECT_EQ(count_hex_lines(data, 4), 2);
    // The last line has no LF after it and still counts.
    EXPECT_EQ(count_hex_lines(data, 5), 3);
    // A length of zero gives 0, although the array does start with a hex digit.
    EXPECT_EQ(count_hex_lines(data, 0), 0);
}

}  // namespace
