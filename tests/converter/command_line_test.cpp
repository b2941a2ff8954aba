// The command line's slots and the printed figures.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "command_line.h"

namespace {

// When usage is true the parser must return false, and the three expected slots below are not
// compared. Otherwise a null target means none was given, and an empty fourcc means no code was
// given.
struct ParseCase {
    std::vector<const char*> args;  // after the program name
    bool usage;
    const char* source;
    const char* target;
    const char* fourcc;
};

TEST(CommandLine, Slots) {
    // Help in any slot gives the usage text, but only as exactly -h or --help: -help is taken as a
    // source name. A code must have four characters, so "DIB " passes with its space while MJP and
    // MJPEG are refused, as is a fourth argument.
    std::vector<ParseCase> cases = {
        {{}, true, nullptr, nullptr, ""},
        {{"-h"}, true, nullptr, nullptr, ""},
        {{"--help"}, true, nullptr, nullptr, ""},
        {{"a.jvq", "b.avi", "-h"}, true, nullptr, nullptr, ""},
        {{"a.jvq", "--help", "b.avi"}, true, nullptr, nullptr, ""},
        {{"-help"}, false, "-help", nullptr, ""},
        {{"a.jvq"}, false, "a.jvq", nullptr, ""},
        {{"-"}, false, "-", nullptr, ""},
        {{"a.jvq", "-"}, false, "a.jvq", "-", ""},
        {{"a.jvq", "b.avi", "MJPG"}, false, "a.jvq", "b.avi", "MJPG"},
        {{"a.jvq", "-", "DIB "}, false, "a.jvq", "-", "DIB "},
        {{"a.jvq", "b.avi", "MJP"}, true, nullptr, nullptr, ""},
        {{"a.jvq", "b.avi", "MJPEG"}, true, nullptr, nullptr, ""},
        {{"a.jvq", "b.avi", ""}, true, nullptr, nullptr, ""},
        {{"a.jvq", "b.avi", "MJPG", "x"}, true, nullptr, nullptr, ""},
    };
    for (const ParseCase& c : cases) {
        std::vector<char*> argv = {const_cast<char*>("movra")};
        std::string trace;
        for (const char* a : c.args) {
            argv.push_back(const_cast<char*>(a));
            trace += std::string(a) + " ";
        }
        SCOPED_TRACE(trace);
        CommandLine cl;
        bool ok = parse_command_line(static_cast<int>(argv.size()), argv.data(), &cl);
        ASSERT_EQ(ok, !c.usage);
        // After a refusal the slots have no expected values, so they are not looked at.
        if (!ok) continue;
        EXPECT_STREQ(cl.source, c.source);
        if (c.target) EXPECT_STREQ(cl.target, c.target); else EXPECT_EQ(cl.target, nullptr);
        EXPECT_STREQ(cl.fourcc, c.fourcc);
    }
}

TEST(SizeFigure, Rounding) {
    struct Case {
        int64_t bytes;
        const char* printed;
    };
    // The figure is not plain rounding: 0 bytes print as 0.03, and one byte short of 1048576 as
    // 0.96. The last case exceeds 32 bits, which is why the cast comes before the shift.
    std::vector<Case> cases = {
        {0, "0.03"},          {1048576, "1.03"},      {1572864, "1.51"},
        {1048575, "0.96"},    {19552800, "18.63"},    {192024532, "183.15"},
        {int64_t(5) << 32, "20480.03"},
    };
    for (const Case& c : cases) {
        SizeFigure f = size_figure(c.bytes);
        char text[32];
        snprintf(text, sizeof text, "%d.%02d", f.whole, f.hundredths);
        EXPECT_STREQ(text, c.printed) << c.bytes;
    }
}

// Runs a print function into a memory stream and returns its text.
std::string printed(void (*print)(FILE*, const RecordingHeader&), const RecordingHeader& h) {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    print(out, h);
    // The stream sets text and size on a flush or close, so it must be closed before they are
    // read. The buffer is then the caller's to free.
    fclose(out);
    std::string result(text, size);
    free(text);
    return result;
}

TEST(Description, LinesOfTheWorkedRecording) {
    // At 50 frames a second, 882 samples a frame make 44100Hz. A frame holds 320 x 200 x 3 =
    // 192000 video bytes and 882 x 4 = 3528 audio bytes, so 100 frames make the 19552800 bytes
    // that SizeFigure also expects as 18.63.
    RecordingHeader h = {1, 320, 200, 882, 50, 3, 100};
    EXPECT_EQ(printed(print_description, h), "VIDEO 320x200px 50Hz - AUDIO 2x16b 44100Hz\n");
    EXPECT_EQ(printed(print_estimate, h),
              "100 frames x (192000+3528 video+audio bytes) ~ 18.63 Mbytes.\n");
    h.audio_format = 0;
    EXPECT_EQ(printed(print_description, h), "VIDEO 320x200px 50Hz - AUDIO 1x08b 44100Hz\n");
    // Zero samples mean no audio, whatever the format says.
    h.audio_samples = 0;
    EXPECT_EQ(printed(print_description, h), "VIDEO 320x200px 50Hz - NO AUDIO\n");
    EXPECT_EQ(printed(print_estimate, h), "100 frames x (192000+0 video+audio bytes) ~ 18.30 Mbytes.\n");
}

// The part of the usage text after its fixed lines: the codes.
std::string codec_list(const std::vector<uint32_t>& codes) {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    print_usage(out, codes.data(), static_cast<int32_t>(codes.size()));
    fclose(out);
    std::string result(text, size);
    free(text);
    const std::string fixed = "target\n\n";
    return result.substr(result.find(fixed) + fixed.size());
}

TEST(CodecList, TenCodesALine) {
    auto codes = [](int n) {
        std::vector<uint32_t> c;
        // The low byte comes first in the printed code, so adding i steps the letter and leaves
        // the three spaces.
        for (int i = 0; i < n; i++) c.push_back(0x20202041u + static_cast<uint32_t>(i));  // "A   ", "B   "...
        return c;
    };
    // None listed where the library of codecs is there (the layer lies
    // beside the test program): the text says what codec mode needs.
    EXPECT_EQ(codec_list({}), "\n- codec mode needs an installed video compressor\n");
    EXPECT_EQ(codec_list(codes(1)), "\n- fourcc codes: A   \n");
    EXPECT_EQ(codec_list(codes(10)), "\n- fourcc codes: A    B    C    D    E    F    G    H    I    J   \n");
    EXPECT_EQ(codec_list(codes(11)),
              "\n- fourcc codes: A    B    C    D    E    F    G    H    I    J   \n\t\tK   \n");
    std::string list23 = codec_list(codes(23));
    // 23 codes fill lines of 10, 10 and 3, so the last line starts at the 21st, U.
    EXPECT_EQ(list23.substr(list23.rfind("\n\t\t")), "\n\t\tU    V    W   \n");
    // One newline leads the list and one ends each of its three lines.
    EXPECT_EQ(std::count(list23.begin(), list23.end(), '\n'), 4);
}

}  // namespace
