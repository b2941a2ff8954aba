// The Windows build under Wine: the converter against the native build on
// the same recordings, wildcard expansion, the launcher's command line as
// the emulator receives it, and the launcher's icon.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "identify.h"
#include "jvq_writer.h"
#include "process.h"
#include "stand_in_emulators.h"
#include "temp_dir.h"
#include "test_recordings.h"
#include "wine_programs.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// gondow.exe with a message box that records its title and text.
const std::string RECORDING_GONDOW = WIN_BUILD + "/tests/windows/win32/gondow_recording_box.exe";
const std::string STAND_IN = WIN_BUILD + "/tests/windows/win32/stand_in_emulator.exe";
const std::string SENDER = WIN_BUILD + "/tests/windows/win32/send_console_event.exe";
const std::string FAILING_REG = WIN_BUILD + "/tests/windows/win32/failing_reg.exe";


// The usage text as it reads with no compressor installed: the list is the
// platform's own.
std::string without_codec_list(const std::string& s) {
    size_t list = s.find("\n- fourcc codes: ");
    return list == std::string::npos ? s : s.substr(0, list) + "\n";
}

// A text-mode stream on Windows writes every line feed as CR LF.
std::string text_mode(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}


// UTF-16 code units of a UTF-8 text: one a character, two for a character
// beyond the Basic Multilingual Plane.
size_t utf16_units(const std::string& s) {
    size_t units = 0;
    for (unsigned char c : s) {
        if ((c & 0xC0) != 0x80) units++;
        if (c >= 0xF0) units++;
    }
    return units;
}

// A UTF-16LE text, such as reg export writes, as UTF-8.
std::string utf8_of_utf16le(const std::string& bytes) {
    std::string out;
    size_t i = bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE' ? 2 : 0;
    for (; i + 1 < bytes.size(); i += 2) {
        uint32_t c = static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8;
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size()) {
            uint32_t low = static_cast<uint8_t>(bytes[i + 2]) | static_cast<uint8_t>(bytes[i + 3]) << 8;
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// What a program printed on Wine's console, as `script` records it: Wine
// moves the cursor over blanks, so the text between its escape sequences,
// without blanks.
std::string console_text(const std::string& recorded) {
    std::string shown;
    for (size_t i = 0; i < recorded.size(); i++) {
        if (recorded[i] == '\x1b') {
            while (i < recorded.size() && !isalpha(static_cast<unsigned char>(recorded[i]))) i++;
            continue;
        }
        if (recorded[i] != ' ') shown += recorded[i];
    }
    return shown;
}


class WindowsTest : public ::testing::Test {
protected:
    TempDir dir;
    // Runs a command line in the test's directory, so that relative names
    // mean the same files to both builds.
    ProcessResult in_dir(const std::string& command) {
        return run_shell("cd " + shell_quote(dir.path()) + " && " + command, dir.path());
    }
    ProcessResult wine(const std::string& exe, const std::vector<std::string>& args,
                       const std::string& redirect = "") {
        return in_dir(shell_quote(WINE) + " " + shell_quote(exe) + words(args) + redirect);
    }
};

TEST_F(WindowsTest, ConverterMatchesTheNativeBuild) {
    make_recording(dir.file("r.jvq"), params(2, 37, 21, 25, 441, 2), 40);
    make_recording(dir.file("stray.jvq"), params(1, 16, 9, 50, 882, 3), 5, {0, -1, false, true});
    make_recording(dir.file("last.jvq"), params(1, 16, 9, 50, 0, 4), 5, {0, -1, true, false});
    make_recording(dir.file("count.jvq"), params(2, 16, 9, 50, 441, 1), 7, {0, 20, false, false});
    const Bytes stray = read_bytes(dir.file("stray.jvq"));
    // Ends within its last record's payload, which the sound alone makes
    // longer than 100 bytes.
    const Bytes whole = read_bytes(dir.file("r.jvq"));
    ASSERT_TRUE(write_bytes(dir.file("cut.jvq"), Bytes(whole.begin(), whole.end() - 100)));
    std::vector<std::vector<std::string>> cases = {
        {},
        {"-h"},
        {"r.jvq", "out.avi", "ABC"},
        {"missing.jvq"},
        {"missing.jvq", "out.avi"},
        {"r.jvq"},
        {"r.jvq", "out.avi"},
        {"r.jvq", "r.jvq"},
        {"r.jvq", "no/such/dir/out.avi"},
        {"stray.jvq", "out.avi"},
        {"last.jvq", "out.avi"},
        // Finished for the frames written.
        {"count.jvq", "out.avi"},
        {"cut.jvq", "out.avi"},
        // Another recording is never a target.
        {"r.jvq", "stray.jvq"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(words(args));
        fs::remove(dir.file("out.avi"));
        ProcessResult native = in_dir(shell_quote(NATIVE_MOVRA) + words(args));
        Bytes native_avi = read_bytes(dir.file("out.avi"));
        fs::remove(dir.file("out.avi"));
        ProcessResult win = wine(WIN_MOVRA, args);
        EXPECT_EQ(win.status, native.status);
        EXPECT_EQ(without_codec_list(win.out), text_mode(without_codec_list(native.out)));
        EXPECT_EQ(win.err, text_mode(native.err));
        EXPECT_TRUE(read_bytes(dir.file("out.avi")) == native_avi);
    }
    EXPECT_EQ(read_bytes(dir.file("stray.jvq")), stray);
}

TEST_F(WindowsTest, StandardOutputCarriesTheSameAvi) {
    struct Case {
        jvq::RecordingParams p;
        int frames;
    };
    for (Case c : std::vector<Case>{{params(1, 33, 17, 50, 882, 3 | 4), 20}, {params(2, 10, 10, 10, 441, 0), 18}}) {
        make_recording(dir.file("r.jvq"), c.p, c.frames);
        ASSERT_EQ(in_dir(shell_quote(NATIVE_MOVRA) + " r.jvq native.avi").status, 0);
        ProcessResult win = wine(WIN_MOVRA, {"r.jvq", "-"}, " > redirected.avi");
        ASSERT_EQ(win.status, 0) << win.err;
        Bytes native = read_bytes(dir.file("native.avi"));
        ASSERT_FALSE(native.empty());
        EXPECT_TRUE(read_bytes(dir.file("redirected.avi")) == native);
        // Into a pipe.
        ProcessResult piped = wine(WIN_MOVRA, {"r.jvq", "-"}, " | cat > piped.avi");
        ASSERT_EQ(piped.status, 0) << piped.err;
        EXPECT_TRUE(read_bytes(dir.file("piped.avi")) == native);
    }
}

// Standard output redirected to a file is finished like a named target when
// the conversion ends early, and is never the recording itself, appended to
// or opened in place (Wine cannot tell such a file's identity).
TEST_F(WindowsTest, StandardOutputToAFileEndsEarlyLikeANamedTargetAndIsNeverTheRecording) {
    make_recording(dir.file("short.jvq"), params(1, 16, 8, 50, 441, 1), 4, {0, 6, false, false});
    ASSERT_EQ(in_dir(shell_quote(NATIVE_MOVRA) + " short.jvq - > native.avi").status, 0);
    ProcessResult win = wine(WIN_MOVRA, {"short.jvq", "-"}, " > redirected.avi");
    EXPECT_EQ(win.status, 0) << win.err;
    EXPECT_EQ(summary_frame_count(win.err), 4) << win.err;
    EXPECT_TRUE(read_bytes(dir.file("redirected.avi")) == read_bytes(dir.file("native.avi")));
    // A Unix shell's `>>` hands Wine a descriptor that appends wherever it
    // is told to write: the first bytes show it, and the file is left as a
    // pipe gets it, after what it held. Where nothing showed it before the
    // file was gone back in (an empty file), the run fails.
    ASSERT_EQ(in_dir(shell_quote(NATIVE_MOVRA) + " short.jvq - | cat > piped.avi").status, 0);
    write_bytes(dir.file("appended.avi"), Bytes{'O', 'L', 'D'});
    ProcessResult appended = wine(WIN_MOVRA, {"short.jvq", "-"}, " >> appended.avi");
    EXPECT_EQ(appended.status, 0) << appended.err;
    Bytes expected = {'O', 'L', 'D'};
    const Bytes piped = read_bytes(dir.file("piped.avi"));
    expected.insert(expected.end(), piped.begin(), piped.end());
    EXPECT_TRUE(read_bytes(dir.file("appended.avi")) == expected);
    write_bytes(dir.file("appended.avi"), Bytes{});
    ProcessResult empty = wine(WIN_MOVRA, {"short.jvq", "-"}, " >> appended.avi");
    EXPECT_EQ(empty.status, 1);
    const std::string went_wrong = "error: something went wrong!\r\n";
    EXPECT_EQ(empty.err.substr(empty.err.size() - std::min(empty.err.size(), went_wrong.size())), went_wrong);

    make_recording(dir.file("r.jvq"), params(2, 16, 8, 50, 0, 0), 3);
    const Bytes recording = read_bytes(dir.file("r.jvq"));
    for (const char* redirect : {" >> r.jvq", " 1<> r.jvq"}) {
        SCOPED_TRACE(redirect);
        ProcessResult r = wine(WIN_MOVRA, {"r.jvq", "-"}, redirect);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "VIDEO 16x8px 50Hz - NO AUDIO\r\nerror: cannot create target!\r\n");
        EXPECT_EQ(read_bytes(dir.file("r.jvq")), recording);
    }
}

TEST_F(WindowsTest, WildcardPatternsAreExpanded) {
    make_recording(dir.file("only.jvq"), params(1, 8, 8, 50, 0, 0), 2);
    ProcessResult r = wine(WIN_MOVRA, {"o*.jvq"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "VIDEO 8x8px 50Hz - NO AUDIO\r\n");
    EXPECT_EQ(r.out, "2 frames x (192+0 video+audio bytes) ~ 0.03 Mbytes.\r\n");
}

// Recordings and targets named in Japanese, Cyrillic, Greek and with
// accented Latin letters: the converter opens and creates exactly those
// names, in every mode, and gives the same AVI as the native build.
TEST_F(WindowsTest, NamesInAnyScriptConvert) {
    make_recording(dir.file("plain.jvq"), params(2, 37, 21, 25, 441, 2), 12);
    ASSERT_EQ(in_dir(shell_quote(NATIVE_MOVRA) + " plain.jvq native.avi").status, 0);
    const Bytes native = read_bytes(dir.file("native.avi"));
    ASSERT_FALSE(native.empty());
    const std::string described = "VIDEO 37x21px 25Hz - AUDIO 2x08b 11025Hz\r\n";
    const struct {
        std::string source, target;
    } cases[] = {
        {"日本語.jvq", "ещё.avi"},
        {"Ελληνικά.jvq", "日本語 映像.avi"},
        {"ещё запись.jvq", "Ελληνικά Ärger.avi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source + " " + c.target);
        fs::copy_file(dir.file("plain.jvq"), dir.file(c.source), fs::copy_options::overwrite_existing);
        ProcessResult estimate = wine(WIN_MOVRA, {c.source});
        EXPECT_EQ(estimate.status, 0);
        EXPECT_EQ(estimate.err, described);
        ProcessResult r = wine(WIN_MOVRA, {c.source, c.target});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(read_bytes(dir.file(c.target)) == native);
        // Through the platform's AVI file library too.
        const std::string coded = "коди " + c.target;
        ProcessResult codec = wine(WIN_MOVRA, {c.source, coded, "mvrt"});
        EXPECT_EQ(codec.status, 0) << codec.err;
        ProcessResult probe = in_dir("ffprobe -v error -count_frames -select_streams v -show_entries "
                                     "stream=nb_read_frames -of csv=p=0 " + shell_quote(coded));
        EXPECT_EQ(probe.out, "12\n");
        // The recording, under its own name or another recording's, is
        // never a target.
        const Bytes before = read_bytes(dir.file(c.source));
        for (const std::string& target : {c.source, std::string("plain.jvq")}) {
            ProcessResult self = wine(WIN_MOVRA, {c.source, target});
            EXPECT_EQ(self.status, 1);
            EXPECT_EQ(self.err, described + "error: cannot create target!\r\n");
        }
        EXPECT_EQ(read_bytes(dir.file(c.source)), before);
    }
    // The runtime expands patterns of any script.
    ProcessResult r = wine(WIN_MOVRA, {"日*.jvq"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, described);
    // Nothing was created under a name other than those given.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = {"native.avi", "plain.jvq"};
    for (const auto& c : cases) {
        expected.push_back(c.source);
        expected.push_back(c.target);
        expected.push_back("коди " + c.target);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}

// Codec mode through Wine's AVI file library, with the test compressor that
// stores 32-bit frames unchanged.
struct CodecCase {
    jvq::RecordingParams p;
    int frames;
};

TEST_F(WindowsTest, CodecModeKeepsEveryFrameAndTheSound) {
    for (CodecCase c : std::vector<CodecCase>{{params(1, 37, 21, 25, 441, 3), 30},
                                              {params(2, 20, 11, 10, 441, 0 | 4), 25},
                                              {params(1, 16, 8, 50, 0, 0), 12}}) {
        SCOPED_TRACE(c.p.version * 100 + c.p.audio_format);
        Recording rec = make_recording(dir.file("r.jvq"), c.p, c.frames);
        const Bytes& pictures = rec.pictures;
        const Bytes& sound = rec.sound;
        // The test compressor, and the library's own uncompressed frames.
        for (const char* code : {"mvrt", "DIB "}) {
            SCOPED_TRACE(code);
            fs::remove(dir.file("c.avi"));
            ProcessResult r = wine(WIN_MOVRA, {"r.jvq", "c.avi", code});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.err.find(std::to_string(c.frames) + " frames (0 unused), "), std::string::npos) << r.err;

            ProcessResult probe = in_dir("ffprobe -v error -count_frames -select_streams v -show_entries "
                                         "stream=width,height,r_frame_rate,nb_read_frames -of csv=p=0 c.avi");
            EXPECT_EQ(probe.out, std::to_string(c.p.width) + "," + std::to_string(c.p.height) + "," +
                                     std::to_string(c.p.frame_rate) + "/1," + std::to_string(c.frames) + "\n");
            std::string decode = "ffmpeg -nostdin -v error -y -i c.avi -map 0:v -f rawvideo -pix_fmt bgr24 v.bgr";
            if (c.p.audio_samples)
                decode += (c.p.audio_format & 1) ? " -map 0:a -f s16le -c:a pcm_s16le a.pcm" : " -map 0:a -f u8 -c:a pcm_u8 a.pcm";
            ASSERT_EQ(in_dir(decode).status, 0);
            EXPECT_TRUE(read_bytes(dir.file("v.bgr")) == pictures);
            ASSERT_EQ(in_dir("cat c.avi | ffmpeg -nostdin -v error -y -f avi -i - -map 0:v -f rawvideo "
                             "-pix_fmt bgr24 piped.bgr")
                          .status,
                      0);
            EXPECT_TRUE(read_bytes(dir.file("piped.bgr")) == pictures);
            // Opaque, for a reader that honours the fourth byte of 32-bit frames.
            ASSERT_EQ(in_dir("ffmpeg -nostdin -v error -y -i c.avi -map 0:v -f rawvideo -pix_fmt rgba v.rgba").status, 0);
            const Bytes with_alpha = read_bytes(dir.file("v.rgba"));
            ASSERT_EQ(with_alpha.size(), pictures.size() / 3 * 4);
            size_t transparent = 0;
            for (size_t i = 3; i < with_alpha.size(); i += 4) transparent += with_alpha[i] != 255;
            EXPECT_EQ(transparent, 0u);
            if (c.p.audio_samples) {
                EXPECT_EQ(read_bytes(dir.file("a.pcm")).size(), sound.size());
                EXPECT_TRUE(read_bytes(dir.file("a.pcm")) == sound);
            } else {
                EXPECT_EQ(in_dir("ffprobe -v error -select_streams a -show_entries stream=index -of csv=p=0 c.avi").out, "");
            }
        }
    }
    // The usage text lists the uncompressed frames' code first.
    ProcessResult usage = wine(WIN_MOVRA, {"-h"});
    EXPECT_NE(usage.out.find("\n- fourcc codes: DIB  "), std::string::npos) << usage.out;
}

TEST_F(WindowsTest, CodecModeOutcomes) {
    make_recording(dir.file("r.jvq"), params(1, 16, 8, 50, 0, 0), 4);
    // A code no installed compressor has: nothing is created, and a file of
    // the target name stays as it was. A name in a folder that is not there
    // is a new name too (the system says the path, not the file, is not
    // found): the code is what is said, as the native build says it.
    for (const std::string target : {"c.avi", "missing\\c.avi", "missing\\deeper\\c.avi"}) {
        SCOPED_TRACE(target);
        ProcessResult unknown = wine(WIN_MOVRA, {"r.jvq", target, "ZZZZ"});
        EXPECT_EQ(unknown.status, 1);
        EXPECT_EQ(unknown.err, "VIDEO 16x8px 50Hz - NO AUDIO\r\nmovra: no installed codec has the code ZZZZ (movra -h "
                               "lists them)\r\nerror: something went wrong!\r\n");
    }
    EXPECT_NE(access(dir.file("c.avi").c_str(), F_OK), 0);
    EXPECT_FALSE(fs::exists(dir.file("missing")));
    write_bytes(dir.file("keep.avi"), Bytes(1000, 0x55));
    EXPECT_EQ(wine(WIN_MOVRA, {"r.jvq", "keep.avi", "ZZZZ"}).status, 1);
    EXPECT_EQ(read_bytes(dir.file("keep.avi")), Bytes(1000, 0x55));
    // "-" is a file name here, and the recording itself is never a target.
    ProcessResult dash = wine(WIN_MOVRA, {"r.jvq", "-", "mvrt"});
    EXPECT_EQ(dash.status, 0) << dash.err;
    EXPECT_EQ(dash.out, "");
    EXPECT_GT(fs::file_size(dir.file("-")), 512u);
    Bytes before = read_bytes(dir.file("r.jvq"));
    ProcessResult self = wine(WIN_MOVRA, {"r.jvq", "r.jvq", "mvrt"});
    EXPECT_EQ(self.status, 1);
    EXPECT_EQ(self.err, "VIDEO 16x8px 50Hz - NO AUDIO\r\nerror: cannot create target!\r\n");
    EXPECT_EQ(read_bytes(dir.file("r.jvq")), before);
    // The usage text lists the installed test compressor.
    ProcessResult usage = wine(WIN_MOVRA, {"-h"});
    EXPECT_NE(usage.out.find("\r\n\r\n\r\n- fourcc codes: "), std::string::npos) << usage.out;
    EXPECT_NE(usage.out.find("mvrt"), std::string::npos) << usage.out;
}

// Everything that can be known before the first frame is checked before the
// target is touched: another recording, anything but a regular file (and
// a picture no form of which the compressor takes, below).
TEST_F(WindowsTest, CodecModeChecksBeforeTouchingTheTarget) {
    make_recording(dir.file("r.jvq"), params(1, 16, 8, 50, 0, 0), 4);
    make_recording(dir.file("other.jvq"), params(2, 16, 8, 50, 0, 0), 2);
    fs::create_directories(dir.file("folder"));
    const Bytes other = read_bytes(dir.file("other.jvq"));
    write_bytes(dir.file("keep.avi"), Bytes(1000, 0x55));
    const std::string cannot_create = "error: cannot create target!\r\n";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"r.jvq", "other.jvq", "mvrt"}, "VIDEO 16x8px 50Hz - NO AUDIO\r\n" + cannot_create},
        {{"r.jvq", "folder", "mvrt"}, "VIDEO 16x8px 50Hz - NO AUDIO\r\n" + cannot_create},
        {{"r.jvq", "NUL", "mvrt"}, "VIDEO 16x8px 50Hz - NO AUDIO\r\n" + cannot_create},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(words(c.args));
        ProcessResult r = wine(WIN_MOVRA, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(read_bytes(dir.file("other.jvq")), other);
    EXPECT_EQ(read_bytes(dir.file("keep.avi")), Bytes(1000, 0x55));
    EXPECT_TRUE(fs::is_directory(dir.file("folder")));
}

// A recording of the given top-down BGR pictures, one record each, with the
// writer's tone; with `begin_empty` a record of empty planes first, which
// shows the black picture a recording starts from.
Recording write_pictures(const std::string& path, const jvq::RecordingParams& p, const std::vector<Bytes>& pictures,
                         bool begin_empty) {
    Recording r;
    jvq::RecordingWriter writer(p);
    Bytes pcm;
    for (size_t i = 0; i < pictures.size() + begin_empty; i++) {
        jvq::make_test_tone(p, static_cast<int>(i), pcm);
        const uint8_t* sound = p.audio_samples ? pcm.data() : nullptr;
        if (begin_empty && i == 0)
            writer.add_empty_frame(sound);
        else
            writer.add_frame(pictures[i - begin_empty].data(), sound);
        r.pictures.insert(r.pictures.end(), writer.expected_picture().begin(), writer.expected_picture().end());
        if (sound) r.sound.insert(r.sound.end(), pcm.begin(), pcm.end());
    }
    EXPECT_TRUE(writer.write_file(path)) << path;
    return r;
}

Bytes bgr_of(uint32_t colour) {
    return {static_cast<uint8_t>(colour), static_cast<uint8_t>(colour >> 8), static_cast<uint8_t>(colour >> 16)};
}

// Pictures of `colours` distinct colours each, 16 x 16 pixels, every one a
// different arrangement of the same colours (blue k, green 255 - k, red 7k
// for k below `colours`); with `one_more`, the last picture has one pixel
// of a colour none of the others has, (1, 1, 1).
std::vector<Bytes> pictures_of_colours(int colours, int frames, bool one_more) {
    std::vector<Bytes> pictures;
    for (int f = 0; f < frames; f++) {
        Bytes picture;
        for (int i = 0; i < 256; i++) {
            const uint32_t k = static_cast<uint32_t>((i * 7 + f * 37) % colours);
            const bool other = one_more && f == frames - 1 && i == 100;
            const Bytes pixel = bgr_of(other ? 0x010101u : (k | (255 - k) << 8 | ((7 * k) & 255) << 16));
            picture.insert(picture.end(), pixel.begin(), pixel.end());
        }
        pictures.push_back(picture);
    }
    return pictures;
}

// Pictures of the 16 colours of jvq::reduced_palette(16) in blocks of 8 x 2
// pixels (at a width of 37 the last block of a row is 5 wide), moving one
// block on every frame.
std::vector<Bytes> pictures_of_blocks(int width, int height, int frames) {
    const std::vector<uint32_t> palette = jvq::reduced_palette(16);
    std::vector<Bytes> pictures;
    for (int f = 0; f < frames; f++) {
        Bytes picture;
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) {
                const Bytes pixel = bgr_of(palette[(x / 8 + y / 2 * 3 + f) % 16]);
                picture.insert(picture.end(), pixel.begin(), pixel.end());
            }
        pictures.push_back(picture);
    }
    return pictures;
}

std::set<uint32_t> colours_of(const Bytes& bgr) {
    std::set<uint32_t> colours;
    for (size_t i = 0; i + 2 < bgr.size(); i += 3)
        colours.insert(bgr[i] | bgr[i + 1] << 8 | static_cast<uint32_t>(bgr[i + 2]) << 16);
    return colours;
}

// The colour table of the first stream's format in an AVI (its BITMAPINFO
// after "strf"), each entry as 0xRRGGBB.
std::vector<uint32_t> colour_table_of(const Bytes& avi) {
    const uint8_t tag[] = {'s', 't', 'r', 'f'};
    auto at = std::search(avi.begin(), avi.end(), std::begin(tag), std::end(tag));
    std::vector<uint32_t> table;
    if (avi.end() - at < 48) return table;
    const uint8_t* format = &*at + 8;
    const uint32_t used = format[32] | format[33] << 8 | format[34] << 16 | uint32_t{format[35]} << 24;
    for (uint32_t i = 0; i < used && format + 40 + 4 * i + 4 <= avi.data() + avi.size(); i++) {
        const uint8_t* entry = format + 40 + 4 * i;
        table.push_back(entry[0] | entry[1] << 8 | static_cast<uint32_t>(entry[2]) << 16);
    }
    return table;
}

// A compressor that refuses the picture's 32-bit form is handed the same
// picture in the first form it takes: 24-bit, 16-bit 5-5-5, or 8-bit with
// a colour table of the recording's colours where all of its pictures
// together hold at most 256. The test compressor's codes each take one
// form and store it unchanged, and Wine's MRLE takes only the 8-bit one:
// ffmpeg gives back every picture (the 16-bit form to 5 bits a channel)
// and the sound.
TEST_F(WindowsTest, CodecModeHandsEachCompressorTheFirstFormItTakes) {
    const struct {
        const char* label;
        const char* code;
        const char* codec;    // as ffprobe names the stream's
        const char* pix_fmt;
        jvq::RecordingParams p;
        int colours;          // the recording's pictures reduced to that many; 0: as they are
        int frames;
        bool begin_empty;     // a first record of the black picture
        int distinct;         // of the pictures the recording is made of, -1: the moving test picture
    } cases[] = {
        {"24-bit, rows padded", "mvr3", "rawvideo", "bgr24", params(2, 37, 21, 25, 441, 3), 0, 12, false, -1},
        {"16-bit, rows padded", "mvr5", "rawvideo", "rgb555le", params(1, 37, 21, 25, 441, 1 | 4), 0, 12, false, -1},
        {"8-bit of 16 colours", "mvr8", "rawvideo", "pal8", params(1, 37, 21, 25, 441, 3), 16, 12, false, -1},
        {"8-bit, black first", "mvr8", "rawvideo", "pal8", params(2, 16, 16, 50, 0, 0), 0, 6, true, 200},
        {"8-bit of 256 colours", "mvr8", "rawvideo", "pal8", params(2, 16, 16, 50, 882, 2), 0, 6, false, 256},
        {"Wine's MRLE", "MRLE", "msrle", "pal8", params(2, 37, 21, 25, 441, 3), 16, 12, false, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Recording rec;
        if (c.distinct < 0) {
            RecordingShape shape;
            shape.colours = c.colours;
            rec = make_recording(dir.file("r.jvq"), c.p, c.frames, shape);
        } else if (std::string(c.code) == "MRLE") {
            // Wine's MRLE changes a pixel of its own where a row ends in one
            // pixel of another colour after a run of two or more, and here
            // and there between colours it deems alike; blocks of 8 pixels
            // keep clear of both.
            rec = write_pictures(dir.file("r.jvq"), c.p, pictures_of_blocks(c.p.width, c.p.height, c.frames),
                                 c.begin_empty);
        } else {
            rec = write_pictures(dir.file("r.jvq"), c.p, pictures_of_colours(c.distinct, c.frames, false),
                                 c.begin_empty);
        }
        const int frames = c.frames + c.begin_empty;
        fs::remove(dir.file("c.avi"));
        ProcessResult r = wine(WIN_MOVRA, {"r.jvq", "c.avi", c.code});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(std::to_string(frames) + " frames ("), std::string::npos) << r.err;
        ProcessResult probe = in_dir("ffprobe -v error -count_frames -select_streams v -show_entries "
                                     "stream=codec_name,pix_fmt,width,height,nb_read_frames -of csv=p=0 c.avi");
        EXPECT_EQ(probe.out, std::string(c.codec) + "," + std::to_string(c.p.width) + "," + std::to_string(c.p.height) +
                                 "," + c.pix_fmt + "," + std::to_string(frames) + "\n");
        std::string decode = "ffmpeg -nostdin -v error -y -i c.avi -map 0:v -f rawvideo -pix_fmt bgr24 v.bgr";
        if (c.p.audio_samples)
            decode += (c.p.audio_format & 1) ? " -map 0:a -f s16le -c:a pcm_s16le a.pcm" : " -map 0:a -f u8 -c:a pcm_u8 a.pcm";
        ASSERT_EQ(in_dir(decode).status, 0);
        const Bytes pictures = read_bytes(dir.file("v.bgr"));
        ASSERT_EQ(pictures.size(), rec.pictures.size());
        if (std::string(c.pix_fmt) == "rgb555le") {
            size_t differing = 0;
            for (size_t i = 0; i < pictures.size(); i++) differing += pictures[i] >> 3 != rec.pictures[i] >> 3;
            EXPECT_EQ(differing, 0u);
        } else {
            EXPECT_TRUE(pictures == rec.pictures);
        }
        if (c.p.audio_samples) {
            EXPECT_TRUE(read_bytes(dir.file("a.pcm")) == rec.sound);
        }
        if (std::string(c.pix_fmt) != "pal8") continue;
        // The colour table holds the recording's colours, each once.
        const std::vector<uint32_t> table = colour_table_of(read_bytes(dir.file("c.avi")));
        const std::set<uint32_t> colours = colours_of(rec.pictures);
        EXPECT_EQ(table.size(), colours.size());
        EXPECT_EQ(std::set<uint32_t>(table.begin(), table.end()), colours);
        if (c.distinct > 0) {
            EXPECT_EQ(colours.size(), static_cast<size_t>(c.distinct + c.begin_empty));
        }
    }
}

// A compressor that takes none of the forms of the recording's pictures
// ends the run with a line that names it, before the target is touched: an
// existing file keeps its bytes, a new name is not created. Wine's MSVC and
// CVID take no form at all (Wine has only their decoders); Wine's MRLE and
// the test compressor's 8-bit code take only 8-bit pictures, which a
// recording of more than 256 colours in all has none of, also where no one
// picture has more; no form of the test compressor's is wider than 2048.
TEST_F(WindowsTest, CodecModeWithACompressorThatTakesNoFormTouchesNothing) {
    RecordingShape sixteen;
    sixteen.colours = 16;
    make_recording(dir.file("few.jvq"), params(1, 37, 21, 25, 441, 3), 6, sixteen);
    make_recording(dir.file("many.jvq"), params(2, 64, 48, 25, 0, 0), 6);
    write_pictures(dir.file("257.jvq"), params(2, 16, 16, 50, 0, 0), pictures_of_colours(256, 4, true), false);
    make_recording(dir.file("wide.jvq"), params(1, 2049, 2, 50, 0, 0), 2);
    const struct {
        const char* recording;
        const char* code;
        const char* description;
    } cases[] = {
        {"few.jvq", "MSVC", "VIDEO 37x21px 25Hz - AUDIO 2x16b 11025Hz"},
        {"few.jvq", "cvid", "VIDEO 37x21px 25Hz - AUDIO 2x16b 11025Hz"},
        {"many.jvq", "MRLE", "VIDEO 64x48px 25Hz - NO AUDIO"},
        {"257.jvq", "mvr8", "VIDEO 16x16px 50Hz - NO AUDIO"},
        {"wide.jvq", "mvrt", "VIDEO 2049x2px 50Hz - NO AUDIO"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.recording) + " " + c.code);
        const std::string expected = std::string(c.description) + "\r\nmovra: the " + c.code +
                                     " compressor cannot compress these pictures\r\nerror: something went wrong!\r\n";
        write_bytes(dir.file("keep.avi"), Bytes(1000, 0x55));
        for (const char* target : {"keep.avi", "new.avi"}) {
            ProcessResult r = wine(WIN_MOVRA, {c.recording, target, c.code});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, expected);
        }
        EXPECT_EQ(read_bytes(dir.file("keep.avi")), Bytes(1000, 0x55));
        EXPECT_FALSE(fs::exists(dir.file("new.avi")));
    }
}

// A target on a full file system (a small tmpfs, mounted when the tests run
// as root): the run fails in both modes, and the file is finished for the
// frames it holds: the uncompressed one as the native build finishes it, the
// compressed one by the system's library, which the converter stops before
// the disk is full, the picture in the 32-bit form or made in the 24-bit one.
TEST_F(WindowsTest, AFullTargetFailsTheRun) {
    if (geteuid() != 0) {
        std::cout << "[   SKIP   ] a full file system needs root to mount a small tmpfs\n";
        return;
    }
    const std::string small = dir.file("small");
    fs::create_directories(small);
    ASSERT_EQ(run_shell("mount -t tmpfs -o size=128k tmpfs " + shell_quote(small), dir.path()).status, 0);
    const jvq::RecordingParams p = params(2, 64, 48, 50, 882, 3);
    Recording rec = make_recording(dir.file("r.jvq"), p, 200);
    for (const std::vector<std::string>& code :
         {std::vector<std::string>{"mvrt"}, std::vector<std::string>{"mvr3"}, std::vector<std::string>{}}) {
        SCOPED_TRACE(code.empty() ? "uncompressed" : code[0]);
        std::vector<std::string> args = {"r.jvq", windows_path(small + "/out.avi")};
        args.insert(args.end(), code.begin(), code.end());
        ProcessResult r = wine(WIN_MOVRA, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("error: something went wrong!\r\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("frames ("), std::string::npos) << "no summary: " << r.err;
        ProcessResult probe = in_dir("ffprobe -v error -count_frames -select_streams v -show_entries "
                                     "stream=nb_read_frames -of csv=p=0 " + shell_quote(small + "/out.avi"));
        EXPECT_EQ(probe.status, 0) << probe.err;
        EXPECT_EQ(probe.err, "");
        const int kept = atoi(probe.out.c_str());
        EXPECT_GT(kept, 0) << probe.out;
        const Bytes win_file = read_bytes(small + "/out.avi");
        if (!code.empty()) {
            // One whole RIFF, and the pictures and sound of its frames.
            ASSERT_GE(win_file.size(), 12u);
            const uint32_t riff = win_file[4] | win_file[5] << 8 | win_file[6] << 16 | uint32_t{win_file[7]} << 24;
            EXPECT_LE(uint64_t{riff} + 8, win_file.size());
            ASSERT_EQ(in_dir("ffmpeg -nostdin -v error -y -i " + shell_quote(small + "/out.avi") +
                             " -map 0:v -f rawvideo -pix_fmt bgr24 v.bgr -map 0:a -f s16le -c:a pcm_s16le a.pcm")
                          .status,
                      0);
            const size_t picture = 64 * 48 * 3, sound = 882 * 4;
            EXPECT_TRUE(read_bytes(dir.file("v.bgr")) == Bytes(rec.pictures.begin(), rec.pictures.begin() + kept * picture));
            EXPECT_TRUE(read_bytes(dir.file("a.pcm")) == Bytes(rec.sound.begin(), rec.sound.begin() + kept * sound));
            fs::remove(small + "/out.avi");
            continue;
        }
        // The frames that fitted whole are kept, as the native build keeps them.
        fs::remove(small + "/out.avi");
        ASSERT_EQ(in_dir(shell_quote(NATIVE_MOVRA) + " r.jvq " + shell_quote(small + "/out.avi")).status, 1);
        EXPECT_TRUE(win_file == read_bytes(small + "/out.avi"));
        fs::remove(small + "/out.avi");
    }
    run_shell("umount " + shell_quote(small), dir.path());
}

// Ctrl-C (the console event Wine makes of SIGINT): the run stops at the next
// frame, the file is finished, the summary printed, and the program ends as
// a console program ended by Ctrl-C does.
TEST_F(WindowsTest, InterruptStopsCleanly) {
    const jvq::RecordingParams p = params(1, 64, 48, 50, 0, 0);
    make_empty_recording(dir.file("r.jvq"), p, 100000);
    for (const std::vector<std::string>& code : {std::vector<std::string>{}, std::vector<std::string>{"mvrt"}}) {
        SCOPED_TRACE(code.empty() ? "uncompressed" : code[0]);
        std::vector<std::string> argv = {WINE, WIN_MOVRA, windows_path(dir.file("r.jvq")),
                                         windows_path(dir.file("out.avi"))};
        argv.insert(argv.end(), code.begin(), code.end());
        RunningProgram run = start_program(argv);
        ASSERT_GT(run.pid, 0);
        ASSERT_TRUE(read_err_until(&run, "/100000\r")) << run.err;
        kill(run.pid, SIGINT);
        EXPECT_EQ(wait_for_end(&run), 0xC000013A & 0xFF) << "STATUS_CONTROL_C_EXIT";
        const int done = summary_frame_count(run.err);
        EXPECT_GE(done, 16) << run.err;
        EXPECT_LT(done, 100000);
        ProcessResult probe = in_dir("ffprobe -v error -count_frames -select_streams v -show_entries "
                                     "stream=nb_read_frames -of csv=p=0 out.avi");
        EXPECT_EQ(probe.out, std::to_string(done) + "\n");
        if (!code.empty()) continue;
        make_empty_recording(dir.file("exact.jvq"), p, done);
        ASSERT_EQ(in_dir(shell_quote(NATIVE_MOVRA) + " exact.jvq exact.avi").status, 0);
        EXPECT_TRUE(read_bytes(dir.file("out.avi")) == read_bytes(dir.file("exact.avi")));
    }
}

// A run that cannot finish its file after Ctrl-C, its standard output a
// pipe nobody reads: a second Ctrl-C ends it at once, as the default
// handler ends a console program, without its summary. The pipe stays
// unread until the program has ended, and a picture is larger than the
// pipe holds: once the first bytes are in it (its handler is in place),
// the run can finish neither the frame nor the file.
TEST_F(WindowsTest, ASecondInterruptEndsARunThatCannotFinish) {
    make_empty_recording(dir.file("r.jvq"), params(1, 320, 200, 50, 0, 0), 50);
    int reading_end;
    RunningProgram run = start_program_into_pipe({WINE, WIN_MOVRA, windows_path(dir.file("r.jvq")), "-"}, &reading_end);
    ASSERT_GT(run.pid, 0);
    ASSERT_GE(reading_end, 0);
    ASSERT_LT(fcntl(reading_end, F_GETPIPE_SZ), 320 * 200 * 3);
    int held = 0;
    for (int i = 0; i < 1200 && held == 0; i++) {
        if (ioctl(reading_end, FIONREAD, &held) != 0) break;
        if (held == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_GT(held, 0) << "nothing was written";
    kill(run.pid, SIGINT);
    ASSERT_TRUE(wait_until_signal_taken(run.pid, SIGINT));
    kill(run.pid, SIGINT);
    const int status = wait_for_end(&run);
    close(reading_end);
    // Windows' default handler ends the program with STATUS_CONTROL_C_EXIT,
    // Wine's with status 0; a run still waiting on the pipe is ended by the
    // test after two minutes (-1).
    EXPECT_TRUE(status == (0xC000013A & 0xFF) || status == 0) << status << ": " << run.err;
    EXPECT_EQ(run.err.find("frames ("), std::string::npos) << "no summary: " << run.err;
}

// The console window closed, the user logging off, the machine shutting
// down: the system hands the program the event and ends it once the
// handler returns. Wine cannot close a console, so the test hands the event
// over as the system does (send_console_event.exe) and ends the program as
// soon as the handler returns: by then the file is finished for the frames
// the summary counts. Standard error is a file here, which the runtime
// keeps in a buffer.
TEST_F(WindowsTest, AClosedConsoleLogoffOrShutdownLeavesAFinishedFile) {
    const jvq::RecordingParams p = params(1, 64, 48, 50, 0, 0);
    make_empty_recording(dir.file("r.jvq"), p, 100000);
    ASSERT_EQ(mkfifo(dir.file("go").c_str(), 0600), 0);
    const struct {
        int event;
        const char* name;
    } events[] = {{2, "CTRL_CLOSE_EVENT"}, {5, "CTRL_LOGOFF_EVENT"}, {6, "CTRL_SHUTDOWN_EVENT"}};
    for (const auto& e : events) {
        for (const std::string& code : {std::string(), std::string(" mvrt")}) {
            SCOPED_TRACE(std::string(e.name) + code);
            unlink(dir.file("out.avi").c_str());
            const std::string command =
                "cd " + shell_quote(dir.path()) + " && exec " + shell_quote(WINE) + " " + shell_quote(SENDER) + " " +
                std::to_string(e.event) + " " + shell_quote(windows_path(WIN_MOVRA)) + " 'movra r.jvq out.avi" + code +
                "' < go 2> err.txt";
            RunningProgram run = start_program({"/bin/sh", "-c", command});
            ASSERT_GT(run.pid, 0);
            const int go = open(dir.file("go").c_str(), O_WRONLY);
            ASSERT_GE(go, 0);
            // Under way: its first frames are in the file.
            for (int i = 0; i < 1200 && (!fs::exists(dir.file("out.avi")) || fs::file_size(dir.file("out.avi")) < 200000); i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ASSERT_EQ(write(go, "\n", 1), 1);
            close(go);
            const int status = wait_for_end(&run);
            EXPECT_TRUE(status == 0 || status == 1) << status << ": the event could not be handed over";
            const std::string err = read_text(dir.file("err.txt"));
            const int done = summary_frame_count(err);
            EXPECT_GT(done, 0) << err;
            EXPECT_LT(done, 100000);
            ProcessResult probe = in_dir("ffprobe -v error -count_frames -select_streams v -show_entries "
                                         "stream=nb_read_frames -of csv=p=0 out.avi");
            EXPECT_EQ(probe.out, std::to_string(done) + "\n") << probe.err;
            if (!code.empty()) continue;
            make_empty_recording(dir.file("exact.jvq"), p, done);
            ASSERT_EQ(in_dir(shell_quote(NATIVE_MOVRA) + " exact.jvq exact.avi").status, 0);
            EXPECT_TRUE(read_bytes(dir.file("out.avi")) == read_bytes(dir.file("exact.avi")));
        }
    }
}

// Started without standard output, or without error as well: no message
// lands in the AVI, and an estimate or an AVI on standard output that cannot
// reach a reader fails the run.
TEST_F(WindowsTest, ClosedStandardStreams) {
    make_recording(dir.file("r.jvq"), params(2, 37, 21, 25, 441, 2), 40);
    ASSERT_EQ(in_dir(shell_quote(NATIVE_MOVRA) + " r.jvq native.avi").status, 0);
    const std::string movra = windows_path(WIN_MOVRA);
    ProcessResult quiet = wine(STARTER, {"--without-output-and-error", movra, "movra r.jvq out.avi"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_TRUE(read_bytes(dir.file("out.avi")) == read_bytes(dir.file("native.avi")));
    const std::string described = "VIDEO 37x21px 25Hz - AUDIO 2x08b 11025Hz\r\n";
    ProcessResult estimate = wine(STARTER, {"--without-output", movra, "movra r.jvq"});
    EXPECT_EQ(estimate.status, 1);
    EXPECT_EQ(estimate.err, described + "error: something went wrong!\r\n");
    ProcessResult to_stdout = wine(STARTER, {"--without-output", movra, "movra r.jvq -"});
    EXPECT_EQ(to_stdout.status, 1);
    EXPECT_EQ(to_stdout.err, described + "error: cannot create target!\r\n");
}

// A reader that leaves the pipe early: the write that finds it gone fails
// the run like any other failed write. A target named for another
// container is warned of and written all the same.
TEST_F(WindowsTest, AClosedPipeFailsTheRunAndAnotherContainerIsWarnedOf) {
    make_recording(dir.file("r.jvq"), params(1, 320, 200, 25, 882, 3), 60);
    ProcessResult piped =
        in_dir("{ " + shell_quote(WINE) + " " + shell_quote(WIN_MOVRA) + " r.jvq -; echo $? > status; } | head -c 100000 > /dev/null");
    EXPECT_EQ(read_text(dir.file("status")), "1\n");
    const std::string went_wrong = "error: something went wrong!\r\n";
    EXPECT_EQ(piped.err.substr(piped.err.size() - std::min(piped.err.size(), went_wrong.size())), went_wrong) << piped.err;

    ProcessResult named = wine(WIN_MOVRA, {"r.jvq", "game.mp4"});
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.err.substr(0, named.err.find("\r\n", named.err.find("\r\n") + 2) + 2),
              "VIDEO 320x200px 25Hz - AUDIO 2x16b 22050Hz\r\nmovra: warning: game.mp4 is written as an AVI, not as .mp4\r\n");
    ASSERT_EQ(in_dir(shell_quote(NATIVE_MOVRA) + " r.jvq native.avi").status, 0);
    EXPECT_TRUE(read_bytes(dir.file("game.mp4")) == read_bytes(dir.file("native.avi")));
}

// A source that is no regular file (the null device, a folder, a FIFO,
// which a read would wait on) is never read, and its name is said.
TEST_F(WindowsTest, SourcesThatAreNoRegularFile) {
    fs::create_directories(dir.file("folder"));
    ASSERT_EQ(mkfifo(dir.file("fifo.jvq").c_str(), 0600), 0);
    for (const std::string& source : {std::string("NUL"), std::string("CON"), std::string("con"), std::string("folder"),
                                      std::string("fifo.jvq")}) {
        for (const std::vector<std::string>& rest : {std::vector<std::string>{}, std::vector<std::string>{"out.avi"},
                                                     std::vector<std::string>{"out.avi", "mvrt"}}) {
            std::vector<std::string> args = {source};
            args.insert(args.end(), rest.begin(), rest.end());
            SCOPED_TRACE(words(args));
            ProcessResult r = wine(WIN_MOVRA, args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "movra: " + source + " is not a regular file\r\nerror: cannot open source!\r\n");
        }
    }
    EXPECT_FALSE(fs::exists(dir.file("out.avi")));
}

// An AVI is never written onto a console: not onto the one the program
// was given, nor onto one cmd opens for `> CON`, write-only. The null
// device and a file still take it.
TEST_F(WindowsTest, NoAviOnATerminal) {
    make_recording(dir.file("r.jvq"), params(1, 8, 6, 50, 0, 0), 3);
    ASSERT_EQ(in_dir(shell_quote(NATIVE_MOVRA) + " r.jvq native.avi").status, 0);
    const std::string movra = shell_quote(WINE) + " " + shell_quote(WIN_MOVRA);
    const std::string by_cmd = shell_quote(WINE) + " cmd /c ";
    const std::string run = windows_path(WIN_MOVRA) + " r.jvq -";
    const struct {
        std::string command;
        int status;
        const char* file;  // where the AVI goes, or null
    } cases[] = {
        {movra + " r.jvq -", 1, nullptr},
        {by_cmd + shell_quote(run + " > CON"), 1, nullptr},
        {by_cmd + shell_quote(run + " > con"), 1, nullptr},
        {by_cmd + shell_quote(run + " > \\\\.\\CON"), 1, nullptr},
        {by_cmd + shell_quote(run + " > CONOUT$"), 1, nullptr},
        // Named as the target.
        {movra + " r.jvq CON", 1, nullptr},
        {movra + " r.jvq CONOUT$", 1, nullptr},
        {by_cmd + shell_quote(run + " > NUL"), 0, nullptr},
        {by_cmd + shell_quote(run + " > out.avi"), 0, "out.avi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        fs::remove(dir.file("out.avi"));
        ProcessResult r = in_dir("script -qec " + shell_quote(c.command) + " /dev/null");
        EXPECT_EQ(r.status, c.status);
        const std::string shown = console_text(r.out);
        EXPECT_EQ(shown.find("RIFF"), std::string::npos) << "an AVI reached the console";
        if (c.status == 1) {
            EXPECT_NE(shown.find("error:cannotcreatetarget!"), std::string::npos) << shown;
        }
        if (c.file) {
            EXPECT_TRUE(read_bytes(dir.file(c.file)) == read_bytes(dir.file("native.avi")));
        }
    }
}

// A console shows a name in any script as it is, whatever its code page:
// the converter writes there through the console's wide-character
// interface; into a file, the same line is the name's UTF-8 bytes. And
// "/?" alone asks for the usage text, as "-h" does.
TEST_F(WindowsTest, TheConsoleShowsNamesInAnyScriptAndSlashQuestionMarkShowsUsage) {
    fs::create_directories(dir.file("日本語.jvq"));
    ProcessResult console = in_dir("LC_ALL=C.UTF-8 script -qec " +
                                   shell_quote(shell_quote(WINE) + " " + shell_quote(WIN_MOVRA) + " 日本語.jvq") +
                                   " /dev/null");
    EXPECT_NE(console_text(console.out).find("movra:日本語.jvqisnotaregularfile"), std::string::npos)
        << console.out;
    // So does the console that cmd opens, write-only, for `2> CON`.
    ProcessResult con = in_dir("LC_ALL=C.UTF-8 script -qec " +
                               shell_quote(shell_quote(WINE) + " cmd /c " +
                                           shell_quote(windows_path(WIN_MOVRA) + " 日本語.jvq 2> CON")) +
                               " /dev/null");
    EXPECT_NE(console_text(con.out).find("movra:日本語.jvqisnotaregularfile"), std::string::npos) << con.out;
    ProcessResult file = wine(WIN_MOVRA, {"日本語.jvq"});
    EXPECT_EQ(file.err, "movra: 日本語.jvq is not a regular file\r\nerror: cannot open source!\r\n");

    ProcessResult help = wine(WIN_MOVRA, {"-h"});
    ProcessResult slash = wine(WIN_MOVRA, {"/?"});
    EXPECT_EQ(slash.status, 1);
    EXPECT_EQ(slash.out, help.out);
    EXPECT_NE(slash.out.find("usage: movra source.jvq"), std::string::npos) << slash.out;
    ProcessResult shown = in_dir("LC_ALL=C.UTF-8 script -qec " +
                                 shell_quote(shell_quote(WINE) + " " + shell_quote(WIN_MOVRA) + " /?") + " /dev/null");
    EXPECT_NE(console_text(shown.out).find("usage:movrasource.jvq[target.avi[fourcc]]"), std::string::npos)
        << shown.out;
}

// The launcher beside the four stand-in emulators, in its own directory.
class LauncherTest : public WindowsTest {
protected:
    std::string emu_dir;
    void SetUp() override {
        emu_dir = dir.file("emu");
        fs::create_directories(emu_dir);
        fs::copy_file(WIN_GONDO, emu_dir + "/gondo.exe");
        for (const char* name : STAND_IN_NAMES) fs::copy_file(STAND_IN, emu_dir + "/" + name + ".exe");
        // An MSX disk image (no CPC disk magic) and a Spectrum tape.
        write_bytes(dir.file("disk1.dsk"), Bytes(64, 0xE5));
        write_bytes(dir.file("my game.tzx"), Bytes(64, 0x5A));
    }
    // What the emulator in `where` recorded: its command line, then its
    // arguments; waits for the record, since the launcher does not, up to a
    // minute: Wine can be that slow to start a program on a loaded machine.
    std::vector<std::string> record_of(const std::string& where, const char* name) {
        std::string path = where + "/" + name + ".exe.txt";
        for (int i = 0; i < 1200 && access(path.c_str(), F_OK) != 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return split_nul(read_text(path));
    }
};

// The emulator runs in a console of its own, the only process in it: not
// in the launcher's, which the launcher leaves at once to the shell that
// started it.
TEST_F(LauncherTest, TheEmulatorHasAConsoleOfItsOwn) {
    const std::string gondo = windows_path(emu_dir + "/gondo.exe");
    for (const bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "from a terminal" : "without one");
        fs::remove(emu_dir + "/dorel.exe.txt");
        fs::remove(emu_dir + "/dorel.exe.console.txt");
        const std::string run = shell_quote(WINE) + " " + shell_quote(gondo) + " disk1.dsk";
        ProcessResult r = in_dir(terminal ? "script -qec " + shell_quote(run) + " /dev/null" : run);
        EXPECT_EQ(r.status, 0);
        ASSERT_FALSE(record_of(emu_dir, "dorel").empty());
        EXPECT_EQ(read_text(emu_dir + "/dorel.exe.console.txt"), "1");
    }
}

TEST_F(LauncherTest, StartsTheEmulatorBesideItWithEveryArgument) {
    struct Case {
        std::vector<std::string> args;
        const char* emulator;
        std::string tail;  // the command line after the quoted executable path
    };
    std::vector<Case> cases = {
        {{"disk1.dsk"}, "dorel", " disk1.dsk"},
        {{"my game.tzx"}, "tunso", " \"my game.tzx\""},
        {{"-x", "disk1.dsk", "a&b|c<d>e^f"}, "dorel", " -x disk1.dsk a&b|c<d>e^f"},
        {{"missing.cdt", "my game.tzx", "disk1.dsk"}, "dorel", " missing.cdt \"my game.tzx\" disk1.dsk"},
        // A tab leads to quotes as a space does, and a quote inside is
        // escaped, so that the runtime splits the line back as it was.
        {{"disk1.dsk", "tab\there", "say \"hi\""}, "dorel", " disk1.dsk \"tab\there\" \"say \\\"hi\\\"\""},
    };
    const std::string gondo = windows_path(emu_dir + "/gondo.exe");
    for (const Case& c : cases) {
        SCOPED_TRACE(words(c.args));
        ProcessResult r = wine(gondo, c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out + r.err, "");
        std::vector<std::string> rec = record_of(emu_dir, c.emulator);
        ASSERT_FALSE(rec.empty());
        const std::string exe = windows_path(emu_dir + "/" + c.emulator + ".exe");
        EXPECT_EQ(rec[0], "\"" + exe + "\"" + c.tail);
        // The emulator's runtime splits out the launcher's arguments.
        std::vector<std::string> argv(rec.begin() + 1, rec.end());
        std::vector<std::string> expected = {exe};
        expected.insert(expected.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(argv, expected);
        fs::remove(emu_dir + "/" + c.emulator + ".exe.txt");
    }
    // Nothing but the chosen emulator ran: no other record appeared.
    for (const char* name : STAND_IN_NAMES) EXPECT_NE(access((emu_dir + "/" + name + ".exe.txt").c_str(), F_OK), 0);
}

TEST_F(LauncherTest, WithoutADirectoryTheEmulatorIsFoundBySearch) {
    const std::string gondo = windows_path(emu_dir + "/gondo.exe");
    // A bare name and a forward-slash path both give an empty directory.
    for (std::string argv0 : {std::string("gondo"), "Z:" + emu_dir + "/gondo.exe"}) {
        SCOPED_TRACE(argv0);
        ProcessResult r = wine(STARTER, {gondo, argv0 + " disk1.dsk"});
        EXPECT_EQ(r.status, 0);
        std::vector<std::string> rec = record_of(emu_dir, "dorel");
        ASSERT_FALSE(rec.empty());
        EXPECT_EQ(rec[0], "\"dorel.exe\" disk1.dsk");
        fs::remove(emu_dir + "/dorel.exe.txt");
    }
    // Only on the search path: a launcher alone in its directory.
    const std::string lone = dir.file("lone");
    fs::create_directories(lone);
    fs::copy_file(WIN_GONDO, lone + "/gondo.exe");
    ProcessResult r = in_dir("WINEPATH=" + shell_quote(windows_path(emu_dir)) + " " + shell_quote(WINE) + " " +
                             shell_quote(STARTER) + " " + shell_quote(windows_path(lone + "/gondo.exe")) +
                             " 'gondo disk1.dsk'");
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> rec = record_of(emu_dir, "dorel");
    ASSERT_FALSE(rec.empty());
    EXPECT_EQ(rec[0], "\"dorel.exe\" disk1.dsk");
}

// Started as cmd starts a launcher found on PATH ("gondo g.tzx"), gondo
// looks for the emulator beside itself and then in the folders of PATH, in
// their order: never in the current folder, where a downloaded game may
// carry a program of the emulator's name, unless PATH names it.
TEST_F(LauncherTest, TheEmulatorIsNeverTakenFromTheCurrentFolderUnlessPathNamesIt) {
    const std::string launcher = dir.file("launcher"), emulators = dir.file("эмуляторы"),
                      game = dir.file("game"), other = dir.file("other"), semicolon = dir.file("split;here"),
                      semi = dir.file("split");
    for (const std::string& d : {launcher, emulators, game, other, other + "/tunso.exe", semicolon, semi})
        fs::create_directories(d);
    fs::copy_file(WIN_GONDO, launcher + "/gondo.exe");
    fs::copy_file(STAND_IN, emulators + "/tunso.exe");
    fs::copy_file(STAND_IN, semicolon + "/tunso.exe");
    // Where a quoted folder split at its ';' would lead.
    fs::copy_file(STAND_IN, semi + "/tunso.exe");
    fs::copy_file(STAND_IN, game + "/tunso.exe");
    write_bytes(game + "/g.tzx", Bytes(64, 0x5A));
    const std::string l = windows_path(launcher), e = windows_path(emulators), g = windows_path(game),
                      o = windows_path(other);
    const struct {
        std::string path;  // WINEPATH, which Wine puts on PATH
        std::string started;
    } cases[] = {
        {l + ";" + e, emulators},
        // An empty entry names no folder; a folder may be quoted; a folder
        // holding a folder of the emulator's name is passed over.
        {l + ";;" + o + ";\"" + e + "\"", emulators},
        {l + ";" + e + "\\", emulators},
        // A ';' inside quotes is part of the folder's name.
        {l + ";\"" + windows_path(semicolon) + "\";" + e, semicolon},
        {l + ";" + g + ";" + e, game},
        {l + ";.;" + e, game},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ProcessResult r = run_shell("cd " + shell_quote(game) + " && WINEPATH=" + shell_quote(c.path) + " " +
                                        shell_quote(WINE) + " " + shell_quote(STARTER) + " " +
                                        shell_quote(windows_path(launcher + "/gondo.exe")) + " 'gondo g.tzx'",
                                    game);
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> rec = record_of(c.started, "tunso");
        ASSERT_FALSE(rec.empty());
        EXPECT_EQ(rec[0], "\"tunso.exe\" g.tzx");
        fs::remove(c.started + "/tunso.exe.txt");
        // Only one emulator is started, and it has recorded.
        for (const std::string& d : {emulators, game, semicolon, semi})
            EXPECT_FALSE(fs::exists(d + "/tunso.exe.txt")) << d;
    }
    // Nowhere beside the launcher or on PATH, it is missing, though the
    // current folder has it.
    ProcessResult missing = run_shell("cd " + shell_quote(game) + " && WINEPATH=" + shell_quote(l) + " " +
                                          shell_quote(WINE) + " " + shell_quote(STARTER) + " " +
                                          shell_quote(windows_path(launcher + "/gondo.exe")) + " 'gondo g.tzx'",
                                      game);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err.substr(0, 31), "gondo: cannot start tunso.exe: ") << missing.err;
    EXPECT_FALSE(fs::exists(game + "/tunso.exe.txt"));

    // Beside the launcher comes before PATH.
    const std::string beside = dir.file("beside");
    fs::create_directories(beside);
    fs::copy_file(WIN_GONDO, beside + "/gondo.exe");
    fs::copy_file(STAND_IN, beside + "/tunso.exe");
    ProcessResult first = run_shell("cd " + shell_quote(game) + " && WINEPATH=" + shell_quote(e) + " " +
                                        shell_quote(WINE) + " " + shell_quote(STARTER) + " " +
                                        shell_quote(windows_path(beside + "/gondo.exe")) + " 'gondo g.tzx'",
                                    game);
    EXPECT_EQ(first.status, 0) << first.err;
    std::vector<std::string> rec = record_of(beside, "tunso");
    ASSERT_FALSE(rec.empty());
    EXPECT_EQ(rec[0], "\"tunso.exe\" g.tzx");
    for (const std::string& d : {emulators, game}) EXPECT_FALSE(fs::exists(d + "/tunso.exe.txt")) << d;
}

// An emulator in the system's folders, where Windows' own search looks
// before PATH (C:\windows, and C:\windows\system32, which a 32-bit program
// sees in syswow64), is never started. The files are planted in the shared
// prefix: these cases hold the lock wine_user_classes, and take them away.
class SystemFolders : public LauncherTest {};

TEST_F(SystemFolders, AnEmulatorThereIsNotStarted) {
    const std::string windows = std::string(WINDOWS_TEST_PREFIX) + "/drive_c/windows";
    const std::string launcher = dir.file("launcher"), game = dir.file("game");
    for (const std::string& d : {launcher, game}) fs::create_directories(d);
    fs::copy_file(WIN_GONDO, launcher + "/gondo.exe");
    write_bytes(game + "/g.tzx", Bytes(64, 0x5A));
    for (const std::string& folder : {windows, windows + "/system32", windows + "/syswow64"}) {
        if (!fs::is_directory(folder)) continue;
        SCOPED_TRACE(folder);
        struct Planted {
            std::string path;
            ~Planted() {
                std::error_code error;
                fs::remove(path, error);
                fs::remove(path + ".txt", error);
            }
        } planted{folder + "/tunso.exe"};
        ASSERT_FALSE(fs::exists(planted.path)) << "left by another run";
        // A record that an emulator started there wrote after its run
        // had ended.
        fs::remove(planted.path + ".txt");
        fs::copy_file(STAND_IN, planted.path);
        // Wine's PATH names the system's folders: this one names only the
        // launcher's folder.
        ProcessResult r = run_shell("cd " + shell_quote(game) + " && START_PATH=" + shell_quote(windows_path(launcher)) +
                                        " " + shell_quote(WINE) + " " + shell_quote(STARTER) + " " +
                                        shell_quote(windows_path(launcher + "/gondo.exe")) + " 'gondo g.tzx'",
                                    game);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.substr(0, 31), "gondo: cannot start tunso.exe: ") << r.err;
        EXPECT_FALSE(fs::exists(planted.path + ".txt"));
    }
}

// An emulator that is no program: the system's text names it where its
// message has the insert %1, on the console and in gondow's box.
TEST_F(LauncherTest, AStartRefusedNamesTheProgramInTheSystemsText) {
    const std::string lone = dir.file("один テスト");
    fs::create_directories(lone);
    fs::copy_file(WIN_GONDO, lone + "/gondo.exe");
    fs::copy_file(RECORDING_GONDOW, lone + "/gondow.exe");
    write_bytes(lone + "/tunso.exe", Bytes{'n', 'o', ' ', 'p', 'r', 'o', 'g', 'r', 'a', 'm', '\n'});
    const std::string exe = windows_path(lone + "/tunso.exe");
    for (const char* launcher : {"gondo.exe", "gondow.exe"}) {
        SCOPED_TRACE(launcher);
        ProcessResult r = wine(windows_path(lone + "/" + launcher), {"my game.tzx"});
        EXPECT_EQ(r.status, 1);
        const std::string said = "gondo: cannot start " + exe + ": ";
        ASSERT_EQ(r.err.substr(0, said.size()), said) << r.err;
        const std::string reason = r.err.substr(said.size());
        EXPECT_EQ(reason.find("%1"), std::string::npos) << r.err;
        EXPECT_NE(reason.find(exe), std::string::npos) << r.err;
        EXPECT_EQ(reason.find('\n'), reason.size() - 1) << r.err;
    }
    const std::vector<std::string> box = split_nul(utf8_of_utf16le(read_text(lone + "/gondow.exe.box")));
    ASSERT_EQ(box.size(), 2u);
    EXPECT_EQ(box[1].find("%1"), std::string::npos) << box[1];
    const size_t first = box[1].find(exe);
    EXPECT_NE(first, std::string::npos) << box[1];
    EXPECT_NE(box[1].find(exe, first + exe.size()), std::string::npos) << box[1];
}

TEST_F(LauncherTest, MissingEmulatorAndUsage) {
    const std::string lone = dir.file("lone");
    fs::create_directories(lone);
    fs::copy_file(WIN_GONDO, lone + "/gondo.exe");
    ProcessResult missing = wine(windows_path(lone + "/gondo.exe"), {"disk1.dsk"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    // One line: the program that could not be started, and the system's reason.
    const std::string said = "gondo: cannot start " + windows_path(lone + "/dorel.exe") + ": ";
    EXPECT_EQ(missing.err.substr(0, said.size()), said) << missing.err;
    EXPECT_GT(missing.err.size(), said.size() + 2) << missing.err;
    EXPECT_EQ(missing.err.find('\n'), missing.err.size() - 1) << missing.err;
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"nothing.here"}, {"my game.tzx.bak", "x"}}) {
        write_bytes(dir.file("my game.tzx.bak"), Bytes(64, 1));
        ProcessResult usage = wine(windows_path(emu_dir + "/gondo.exe"), args);
        EXPECT_EQ(usage.status, 1);
        EXPECT_EQ(usage.out, "usage: gondo file.. [option..]\r\n");
    }
    for (const char* name : STAND_IN_NAMES) EXPECT_NE(access((emu_dir + "/" + name + ".exe.txt").c_str(), F_OK), 0);
}

// A device or a directory among the arguments is handed on, never read.
TEST_F(LauncherTest, DevicesAndDirectoriesAreHandedOnUnread) {
    fs::create_directories(dir.file("folder.dsk"));
    for (const char* other : {"NUL", "folder.dsk"}) {
        SCOPED_TRACE(other);
        ProcessResult r = wine(windows_path(emu_dir + "/gondo.exe"), {other, "disk1.dsk"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out + r.err, "");
        std::vector<std::string> rec = record_of(emu_dir, "dorel");
        ASSERT_FALSE(rec.empty());
        EXPECT_EQ(rec[0], "\"" + windows_path(emu_dir + "/dorel.exe") + "\" " + other + " disk1.dsk");
        fs::remove(emu_dir + "/dorel.exe.txt");
    }
}

TEST_F(LauncherTest, WildcardPatternsAreExpanded) {
    ProcessResult r = wine(windows_path(emu_dir + "/gondo.exe"), {"disk*.dsk"});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> rec = record_of(emu_dir, "dorel");
    ASSERT_GE(rec.size(), 3u);
    EXPECT_EQ(rec[2], "disk1.dsk");
}

// Files named in Latin with umlauts, Japanese, Cyrillic and Greek, options
// in Cyrillic, and a folder of emulators named in three scripts: gondo
// examines the files and hands every name on unchanged.
TEST_F(LauncherTest, NamesInAnyScriptReachTheEmulator) {
    const std::string emus = dir.file("эмуляторы テスト Ελλάδα");
    fs::create_directories(emus);
    fs::copy_file(WIN_GONDO, emus + "/gondo.exe");
    for (const char* name : STAND_IN_NAMES) fs::copy_file(STAND_IN, emus + "/" + name + ".exe");
    write_bytes(dir.file("Ärger.tzx"), Bytes(64, 0x5A));
    write_bytes(dir.file("テープ.cdt"), Bytes(64, 0x43));
    write_bytes(dir.file("ещё диск.dsk"), Bytes(64, 0xE5));
    write_bytes(dir.file("Δίσκος.dsk"), Bytes(64, 0xE5));
    struct Case {
        std::vector<std::string> args;
        const char* emulator;
        std::string tail;
        std::vector<std::string> received;  // the arguments as the emulator's runtime splits them
    };
    const std::vector<Case> cases = {
        {{"テープ.cdt"}, "kelpa", " テープ.cdt", {"テープ.cdt"}},
        {{"-имя=значение", "Ärger.tzx"}, "tunso", " -имя=значение Ärger.tzx", {"-имя=значение", "Ärger.tzx"}},
        {{"ещё диск.dsk", "Δίσκος.dsk"}, "dorel", " \"ещё диск.dsk\" Δίσκος.dsk", {"ещё диск.dsk", "Δίσκος.dsk"}},
        {{windows_path(dir.file("Ärger.tzx"))}, "tunso", " " + windows_path(dir.file("Ärger.tzx")),
         {windows_path(dir.file("Ärger.tzx"))}},
        // The runtime expands a pattern of any script into the names it matches.
        {{"テ*.cdt"}, "kelpa", " テープ.cdt", {"テープ.cdt"}},
    };
    const std::string gondo = windows_path(emus + "/gondo.exe");
    for (const Case& c : cases) {
        SCOPED_TRACE(words(c.args));
        ProcessResult r = wine(gondo, c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out + r.err, "");
        std::vector<std::string> rec = record_of(emus, c.emulator);
        ASSERT_FALSE(rec.empty());
        const std::string exe = windows_path(emus + "/" + c.emulator + ".exe");
        EXPECT_EQ(rec[0], "\"" + exe + "\"" + c.tail);
        std::vector<std::string> expected = {exe};
        expected.insert(expected.end(), c.received.begin(), c.received.end());
        EXPECT_EQ(std::vector<std::string>(rec.begin() + 1, rec.end()), expected);
        fs::remove(emus + "/" + c.emulator + ".exe.txt");
    }
}

// The line must fit the launcher's 32,768-byte buffer as the UTF-8 it is
// built in, and the system takes 32,767 UTF-16 units of it, each with its
// terminating zero: three-byte characters fill the buffer first, and only a
// line of 32,767 bytes of ASCII is refused by the UTF-16 limit. The
// launcher runs as g.exe, so that its own command line, which the system
// takes too, is shorter than the emulator's.
TEST_F(LauncherTest, CommandLineFitsTheBufferAsUtf8AndTheSystemAsUtf16) {
    write_bytes(dir.file("tape.tzx"), Bytes(64, 0x5A));
    fs::copy_file(emu_dir + "/gondo.exe", emu_dir + "/g.exe");
    const std::string exe = windows_path(emu_dir + "/tunso.exe");
    const std::string fixed = "\"" + exe + "\" tape.tzx ";
    // An option of `units` UTF-16 units in all, of ASCII letters after a
    // dash; with `wide` three-byte characters first, so that the line takes
    // `bytes` bytes of UTF-8.
    auto ascii_filler = [&](size_t units) { return "-" + std::string(units - utf16_units(fixed) - 1, 'f'); };
    auto wide_filler = [&](size_t bytes) {
        const size_t wide = 9000;
        std::string filler = "-";
        for (size_t i = 0; i < wide; i++) filler += "字";
        return filler + std::string(bytes - fixed.size() - filler.size(), 'f');
    };
    const std::string utf16_too_long = "the command line is longer than 32766 characters in UTF-16";
    const std::string utf8_too_long = "the command line is longer than 32767 bytes";
    const struct {
        const char* label;
        std::string filler;
        std::string refused;  // empty: started
    } cases[] = {
        {"20000 units of ASCII", ascii_filler(20000), ""},
        {"32766 units of ASCII", ascii_filler(32766), ""},
        {"32767 units of ASCII", ascii_filler(32767), utf16_too_long},
        {"32768 units of ASCII", ascii_filler(32768), utf8_too_long},
        {"32767 bytes, mostly three-byte characters", wide_filler(32767), ""},
        {"32768 bytes, mostly three-byte characters", wide_filler(32768), utf8_too_long},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string line = fixed + c.filler;
        ProcessResult r = wine(windows_path(emu_dir + "/g.exe"), {"tape.tzx", c.filler});
        if (c.refused.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            std::vector<std::string> rec = record_of(emu_dir, "tunso");
            ASSERT_FALSE(rec.empty());
            EXPECT_EQ(rec[0], line);
            EXPECT_EQ(rec.back(), c.filler);
            fs::remove(emu_dir + "/tunso.exe.txt");
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "gondo: cannot start " + exe + ": " + c.refused + "\r\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            EXPECT_NE(access((emu_dir + "/tunso.exe.txt").c_str(), F_OK), 0);
        }
    }
}

// When argument zero leads to a folder without the emulator, gondo also
// looks beside its own executable, the module's file name.
TEST_F(LauncherTest, AnArgumentZeroThatLeadsElsewhereFindsTheEmulatorBesideTheExecutable) {
    ProcessResult r = wine(STARTER, {windows_path(emu_dir + "/gondo.exe"), "C:\\nowhere\\gondo.exe disk1.dsk"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> rec = record_of(emu_dir, "dorel");
    ASSERT_FALSE(rec.empty());
    EXPECT_EQ(rec[0], "\"" + windows_path(emu_dir + "/dorel.exe") + "\" disk1.dsk");
    // A launcher alone in a folder named in Cyrillic: missing in both places,
    // the first place is named.
    const std::string lone = dir.file("один");
    fs::create_directories(lone);
    fs::copy_file(WIN_GONDO, lone + "/gondo.exe");
    ProcessResult missing = wine(STARTER, {windows_path(lone + "/gondo.exe"), "C:\\nowhere\\gondo.exe disk1.dsk"});
    EXPECT_EQ(missing.status, 1);
    const std::string said = "gondo: cannot start C:\\nowhere\\dorel.exe: ";
    EXPECT_EQ(missing.err.substr(0, said.size()), said) << missing.err;
    // Beside the executable in that folder, it starts.
    fs::copy_file(STAND_IN, lone + "/dorel.exe");
    ProcessResult found = wine(STARTER, {windows_path(lone + "/gondo.exe"), "C:\\nowhere\\gondo.exe disk1.dsk"});
    EXPECT_EQ(found.status, 0) << found.err;
    rec = record_of(lone, "dorel");
    ASSERT_FALSE(rec.empty());
    EXPECT_EQ(rec[0], "\"" + windows_path(lone + "/dorel.exe") + "\" disk1.dsk");
}

// The windowed launcher, gondow.exe, is the same program without a console:
// every emulator receives from it what it receives from gondo.exe.
TEST_F(LauncherTest, TheWindowedLauncherStartsTheEmulatorAsTheConsoleOneDoes) {
    fs::copy_file(WIN_GONDOW, emu_dir + "/gondow.exe");
    write_bytes(dir.file("テープ.cdt"), Bytes(64, 0x43));
    const struct {
        std::vector<std::string> args;
        const char* emulator;
    } cases[] = {
        {{"disk1.dsk"}, "dorel"},
        {{"-x", "my game.tzx", "a&b|c<d>e^f"}, "tunso"},
        {{"disk1.dsk", "", "tab\there", "say \"hi\"", "C:\\my games\\", "a\\\"b"}, "dorel"},
        {{"テ*.cdt", "-имя=значение"}, "kelpa"},
        {{"missing.cdt", "disk*.dsk"}, "dorel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(words(c.args));
        std::vector<std::string> records[2];
        for (int windowed = 0; windowed < 2; windowed++) {
            ProcessResult r = wine(windows_path(emu_dir + (windowed ? "/gondow.exe" : "/gondo.exe")), c.args);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out + r.err, "");
            records[windowed] = record_of(emu_dir, c.emulator);
            fs::remove(emu_dir + "/" + c.emulator + ".exe.txt");
        }
        ASSERT_GE(records[0].size(), 2u);
        EXPECT_EQ(records[1], records[0]);
    }
    for (const char* name : STAND_IN_NAMES) EXPECT_NE(access((emu_dir + "/" + name + ".exe.txt").c_str(), F_OK), 0);
}

// A failure of the windowed launcher shows in a message box: the title
// "gondo", and as the text the summary, an empty line and the message, in
// UTF-16. Built for the test, the box records them (in gondow.exe.box
// beside it) instead of waiting for a user. The line still goes to the
// standard stream, which from Explorer leads nowhere.
TEST_F(LauncherTest, TheWindowedLauncherShowsAFailureInAMessageBox) {
    const std::string lone = dir.file("один テスト");
    fs::create_directories(lone);
    fs::copy_file(RECORDING_GONDOW, lone + "/gondow.exe");
    const std::string gondow = windows_path(lone + "/gondow.exe");
    const std::string box = lone + "/gondow.exe.box";
    auto boxes_shown = [&]() {
        std::vector<std::string> fields = split_nul(utf8_of_utf16le(read_text(box)));
        fs::remove(box);
        return fields;
    };

    ProcessResult missing = wine(gondow, {"disk1.dsk", "-x"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    const std::string said = "gondo: cannot start " + windows_path(lone + "/dorel.exe") + ": ";
    ASSERT_EQ(missing.err.substr(0, said.size()), said) << missing.err;
    ASSERT_GE(missing.err.size(), 2u);
    const std::string line = missing.err.substr(0, missing.err.size() - 2);
    EXPECT_EQ(missing.err.substr(line.size()), "\r\n");
    EXPECT_EQ(boxes_shown(), (std::vector<std::string>{"gondo", "The emulator could not be started\n\n" + line}));

    write_bytes(dir.file("my game.tzx.bak"), Bytes(64, 1));
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"my game.tzx.bak", "disk1.dsk"}}) {
        SCOPED_TRACE(words(args));
        ProcessResult usage = wine(gondow, args);
        EXPECT_EQ(usage.status, 1);
        EXPECT_EQ(usage.out, "usage: gondo file.. [option..]\r\n");
        EXPECT_EQ(usage.err, "");
        EXPECT_EQ(boxes_shown(),
                  (std::vector<std::string>{"gondo", "No emulator for these files\n\nusage: gondo file.. [option..]"}));
    }

    // A start that succeeds shows no box.
    fs::copy_file(STAND_IN, lone + "/dorel.exe");
    ProcessResult started = wine(gondow, {"disk1.dsk"});
    EXPECT_EQ(started.status, 0) << started.err;
    EXPECT_FALSE(record_of(lone, "dorel").empty());
    EXPECT_FALSE(fs::exists(box));
}

// Every suffix of gondo's rule table, which the registration scripts name.
std::vector<std::string> rule_suffixes() {
    int32_t count = 0;
    const SuffixRule* rules = suffix_rules(&count);
    std::vector<std::string> suffixes;
    for (int32_t i = 0; i < count; i++) suffixes.push_back(rules[i].suffix);
    return suffixes;
}
const std::vector<std::string> SUFFIXES = rule_suffixes();

// The scripts name the table's suffixes, in its order, once each.
TEST(RegistrationScripts, NameEverySuffixOfTheRuleTable) {
    ASSERT_FALSE(SUFFIXES.empty());
    std::string expected = "for %%s in (";
    for (const std::string& suffix : SUFFIXES) expected += (&suffix == &SUFFIXES[0] ? "" : " ") + suffix;
    expected += ") do (\r\n";
    for (const char* script : {"register-gondo.cmd", "unregister-gondo.cmd"}) {
        SCOPED_TRACE(script);
        const std::string text = read_text(WIN_BUILD + "/launcher/" + script);
        const size_t at = text.find("for %%s in (");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(text.substr(at, expected.size()), expected);
        EXPECT_EQ(text.find("for %%s in (", at + 1), std::string::npos);
    }
}

const std::string CLASSES = "HKEY_CURRENT_USER\\Software\\Classes\\";
const std::string PROGID = "gondo.EmulatorFile";

// The register and unregister scripts of the zip, run by cmd from a folder
// whose name holds spaces, &, parentheses and Cyrillic, with keys of
// another program already there for two of the suffixes.
class Registration : public LauncherTest {
protected:
    std::string folder;
    void SetUp() override {
        LauncherTest::SetUp();
        folder = dir.file("Эмуляторы & игры (x86)");
        fs::create_directories(folder);
        fs::copy_file(WIN_GONDO, folder + "/gondo.exe");
        fs::copy_file(WIN_GONDOW, folder + "/gondow.exe");
        for (const char* name : STAND_IN_NAMES) fs::copy_file(STAND_IN, folder + "/" + name + ".exe");
        for (const char* script : {"register-gondo.cmd", "unregister-gondo.cmd"})
            fs::copy_file(WIN_BUILD + "/launcher/" + script, folder + "/" + script);
        reg({"add", CLASSES + ".cdt", "/ve", "/d", "other.cdtfile", "/f"});
        reg({"add", CLASSES + ".dsk\\OpenWithProgids", "/v", "other.dsk", "/t", "REG_NONE", "/f"});
        // Values whose data holds quotes with parentheses, and an odd quote.
        reg({"add", CLASSES + ".z80", "/v", "AppPath", "/d", "\\\"C:\\Program Files (x86)\\Other\\emu.exe\\\"", "/f"});
        reg({"add", CLASSES + ".sp", "/v", "Note", "/d", "a\\\"b", "/f"});
    }
    void TearDown() override {
        run_cmd(folder, "unregister-gondo.cmd");
        for (const char* suffix : {".cdt", ".dsk", ".z80", ".sp"}) reg({"delete", CLASSES + suffix, "/f"});
    }
    ProcessResult reg(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"reg"};
        all.insert(all.end(), args.begin(), args.end());
        return in_dir(shell_quote(WINE) + words(all) + " 2>/dev/null");
    }
    ProcessResult run_cmd(const std::string& where, const std::string& script) {
        return run_shell("cd " + shell_quote(where) + " && " + shell_quote(WINE) + " cmd /c " + script, where);
    }
    // The user's classes as reg query lists them: every key, with the names
    // of its values.
    std::map<std::string, std::set<std::string>> classes() {
        std::map<std::string, std::set<std::string>> keys;
        ProcessResult r = reg({"query", CLASSES.substr(0, CLASSES.size() - 1), "/s"});
        std::string key;
        std::stringstream in(r.out);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty()) continue;
            if (line.rfind("    ", 0) == 0) {
                keys[key].insert(line.substr(4, line.find("    ", 4) - 4));
            } else {
                key = line;
                keys[key];
            }
        }
        return keys;
    }
    static bool has_value(const std::map<std::string, std::set<std::string>>& keys, const std::string& key,
                          const std::string& value) {
        auto at = keys.find(key);
        return at != keys.end() && at->second.count(value) == 1;
    }
    // The default value of the key, read through reg export, which writes
    // names of any script (reg query's own output is in the OEM code page).
    std::string default_value(const std::string& key) {
        const std::string file = dir.file("export.reg");
        fs::remove(file);
        if (reg({"export", key, windows_path(file), "/y"}).status != 0) return "";
        const std::string text = utf8_of_utf16le(read_text(file));
        size_t at = text.find("\n@=\"");
        if (at == std::string::npos) return "";
        std::string value;
        for (size_t i = at + 4; i < text.size() && text[i] != '"'; i++) {
            if (text[i] == '\\' && i + 1 < text.size()) i++;
            value += text[i];
        }
        return value;
    }
};

// One test, since the tests share the prefix and so the user's classes.
TEST_F(Registration, OffersGondoForEverySuffixWithoutTakingADefault) {
    // Run from a folder without gondow.exe, the script refuses and adds nothing.
    const std::string empty = dir.file("без gondo");
    fs::create_directories(empty);
    fs::copy_file(folder + "/register-gondo.cmd", empty + "/register-gondo.cmd");
    ProcessResult refused = run_cmd(empty, "register-gondo.cmd");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("register-gondo: there is no gondow.exe beside this script"), std::string::npos)
        << refused.err;
    auto keys = classes();
    EXPECT_EQ(keys.count(CLASSES + PROGID), 0u);
    EXPECT_EQ(keys.count(CLASSES + ".tap"), 0u);
    EXPECT_EQ(keys.count(CLASSES + ".cdt"), 1u);

    ProcessResult r = run_cmd(folder, "register-gondo.cmd");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Explorer is given the windowed launcher, which opens no console.
    const std::string gondo = windows_path(folder + "/gondow.exe");
    EXPECT_EQ(default_value(CLASSES + PROGID + "\\shell\\open\\command"), "\"" + gondo + "\" \"%1\"");
    EXPECT_EQ(default_value(CLASSES + PROGID + "\\DefaultIcon"), "\"" + gondo + "\",0");
    keys = classes();
    for (const std::string& suffix : SUFFIXES) {
        SCOPED_TRACE(suffix);
        EXPECT_TRUE(has_value(keys, CLASSES + suffix + "\\OpenWithProgids", PROGID));
        // No suffix got a default of gondo's.
        EXPECT_EQ(has_value(keys, CLASSES + suffix, "(Default)"), suffix == ".cdt");
    }
    // The other program keeps its default and its own choice.
    EXPECT_EQ(default_value(CLASSES + ".cdt"), "other.cdtfile");
    EXPECT_TRUE(has_value(keys, CLASSES + ".dsk\\OpenWithProgids", "other.dsk"));

    // The registered command, as Explorer runs it for a file of any script,
    // starts gondow, which starts the emulator with the file.
    const std::string tape = dir.file("Ärger テープ.cdt");
    write_bytes(tape, Bytes(64, 0x43));
    std::string command = default_value(CLASSES + PROGID + "\\shell\\open\\command");
    ASSERT_NE(command.find("%1"), std::string::npos) << command;
    command.replace(command.find("%1"), 2, windows_path(tape));
    ProcessResult opened = wine(STARTER, {gondo, command});
    EXPECT_EQ(opened.status, 0) << opened.err;
    std::vector<std::string> rec = record_of(folder, "kelpa");
    ASSERT_FALSE(rec.empty());
    EXPECT_EQ(rec[0], "\"" + windows_path(folder + "/kelpa.exe") + "\" \"" + windows_path(tape) + "\"");

    ProcessResult un = run_cmd(folder, "unregister-gondo.cmd");
    ASSERT_EQ(un.status, 0) << un.out << un.err;
    keys = classes();
    EXPECT_EQ(keys.count(CLASSES + PROGID), 0u);
    for (const std::string& suffix : SUFFIXES) {
        SCOPED_TRACE(suffix);
        EXPECT_FALSE(has_value(keys, CLASSES + suffix + "\\OpenWithProgids", PROGID));
    }
    // What the other program had stays; keys that held only gondo's are gone.
    EXPECT_EQ(default_value(CLASSES + ".cdt"), "other.cdtfile");
    EXPECT_EQ(keys.count(CLASSES + ".cdt\\OpenWithProgids"), 0u);
    EXPECT_TRUE(has_value(keys, CLASSES + ".dsk\\OpenWithProgids", "other.dsk"));
    EXPECT_TRUE(has_value(keys, CLASSES + ".z80", "AppPath"));
    EXPECT_TRUE(has_value(keys, CLASSES + ".sp", "Note"));
    EXPECT_EQ(keys.count(CLASSES + ".tap"), 0u);
}

// A listing of a key that fails, whichever of the listings it is, proves
// nothing of what the key holds: unregistering takes away gondo's entries
// and keeps every key of another program, even one it could not list. The
// reg that cmd finds in the folder first fails, with no output, the first,
// second, third or every listing of the keys the table names.
TEST_F(Registration, UnregisteringKeepsWhatAFailedListingHid) {
    ProcessResult r = run_cmd(folder, "register-gondo.cmd");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::pair<int, std::string>> failing = {
        {2, ".dsk\\OpenWithProgids"},  // another program's value only
        {3, ".dsk"},                    // another program's key only
        {2, ".z80"},                    // another program's value
        {1, ".sp"},                     // another program's value
        {0, ".cdt"},                    // another program's default
        {1, ".tap\\OpenWithProgids"},  // gondo's entry only
    };
    std::string table;
    for (const auto& [which, key] : failing) table += std::to_string(which) + " " + CLASSES + key + "\n";
    ASSERT_TRUE(write_bytes(folder + "/reg-failures.txt", Bytes(table.begin(), table.end())));
    fs::copy_file(FAILING_REG, folder + "/reg.exe");
    ProcessResult un = run_cmd(folder, "unregister-gondo.cmd");
    const std::string listings = read_text(folder + "/reg-listings.txt");
    fs::remove(folder + "/reg.exe");
    EXPECT_EQ(un.status, 0) << un.out << un.err;
    // The stand-in was asked for listings, so it had its say.
    EXPECT_NE(listings.find(CLASSES + ".dsk\\OpenWithProgids\n"), std::string::npos) << listings;

    auto keys = classes();
    EXPECT_EQ(keys.count(CLASSES + PROGID), 0u);
    for (const std::string& suffix : SUFFIXES) {
        SCOPED_TRACE(suffix);
        EXPECT_FALSE(has_value(keys, CLASSES + suffix + "\\OpenWithProgids", PROGID));
    }
    EXPECT_EQ(default_value(CLASSES + ".cdt"), "other.cdtfile");
    EXPECT_TRUE(has_value(keys, CLASSES + ".dsk\\OpenWithProgids", "other.dsk"));
    EXPECT_TRUE(has_value(keys, CLASSES + ".z80", "AppPath"));
    EXPECT_TRUE(has_value(keys, CLASSES + ".sp", "Note"));
    // The key that held only gondo's entry, and could not be listed, stays
    // empty; one that could be listed is gone.
    EXPECT_EQ(keys.count(CLASSES + ".tap\\OpenWithProgids"), 1u);
    EXPECT_EQ(keys.count(CLASSES + ".cdp"), 0u);
}

// The subsystem that a program's PE header names: 2 for a windowed
// program, 3 for a console one; -1 for no PE image.
int pe_subsystem(const std::string& exe) {
    const Bytes b = read_bytes(exe);
    if (b.size() < 0x40) return -1;
    const size_t pe = b[0x3C] | b[0x3D] << 8 | b[0x3E] << 16 | static_cast<size_t>(b[0x3F]) << 24;
    // "PE\0\0", the 20 bytes of the file header, then the optional header,
    // with the subsystem at 68 in both its 32-bit and 64-bit forms.
    const size_t at = pe + 4 + 20 + 68;
    if (at + 2 > b.size() || !std::equal(b.begin() + pe, b.begin() + pe + 4, "PE\0\0")) return -1;
    return b[at] | b[at + 1] << 8;
}

// gondow.exe opens no console, and carries gondo.exe's icon and manifest
// and a version resource of its own.
TEST(WindowsLauncher, TheWindowedLauncherHasNoConsoleAndTheLaunchersResources) {
    EXPECT_EQ(pe_subsystem(WIN_GONDO), 3);
    EXPECT_EQ(pe_subsystem(WIN_GONDOW), 2);
    EXPECT_EQ(pe_subsystem(RECORDING_GONDOW), 2);
    TempDir dir;
    auto raw = [&](const std::string& exe, const std::string& type) {
        ProcessResult r = run_program({WRESTOOL_PATH, "-x", "--raw", "--type=" + type, exe}, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    };
    for (const char* type : {"3", "14", "24"}) {
        SCOPED_TRACE(type);
        const std::string console = raw(WIN_GONDO, type);
        EXPECT_FALSE(console.empty());
        EXPECT_EQ(raw(WIN_GONDOW, type), console);
    }
    const std::string version = utf8_of_utf16le(raw(WIN_GONDOW, "16"));
    EXPECT_NE(version.find("gondow.exe"), std::string::npos);
    EXPECT_NE(version.find("without a console"), std::string::npos);
}

TEST(WindowsLauncher, IconGroupHoldsTwoSixteenColourImages) {
    TempDir dir;
    ProcessResult extract = run_shell(shell_quote(WRESTOOL_PATH) + " -x -t14 " + shell_quote(WIN_GONDO) + " -o " +
                                          shell_quote(dir.file("group.ico")),
                                      dir.path());
    ASSERT_EQ(extract.status, 0) << extract.err;
    ProcessResult list = run_program({ICOTOOL_PATH, "-l", dir.file("group.ico")}, dir.path());
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out,
              "--icon --index=1 --width=32 --height=32 --bit-depth=4 --palette-size=16\n"
              "--icon --index=2 --width=48 --height=48 --bit-depth=4 --palette-size=16\n");
}

// The desktop's PNG icons are the drawing of the Windows icon, smoothed:
// where the PNG of the same size is clear the Windows image is transparent,
// and most of its opaque pixels have the Windows image's colour (the others
// lie on edges, where the PNG mixes colours).
TEST(WindowsLauncher, DesktopIconsAreTheDrawingOfTheWindowsIcon) {
    TempDir dir;
    auto rgba = [&](const std::string& png) {
        ProcessResult r = run_shell("ffmpeg -nostdin -v error -y -i " + shell_quote(png) +
                                        " -f rawvideo -pix_fmt rgba " + shell_quote(dir.file("pixels.raw")),
                                    dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        return read_bytes(dir.file("pixels.raw"));
    };
    for (int index : {1, 2}) {
        const size_t size = index == 1 ? 32 : 48;
        SCOPED_TRACE(size);
        const std::string ico = dir.file("windows.png");
        ProcessResult x = run_program({ICOTOOL_PATH, "-x", "--index=" + std::to_string(index), "-o", ico,
                                       WIN_BUILD + "/launcher/gondo.ico"},
                                      dir.path());
        ASSERT_EQ(x.status, 0) << x.err;
        const Bytes windows = rgba(ico);
        const std::string n = std::to_string(size);
        const Bytes desktop = rgba(std::string(NATIVE_ICONS_DIR) + "/" + n + "x" + n + "/gondo.png");
        ASSERT_EQ(windows.size(), size * size * 4);
        ASSERT_EQ(desktop.size(), size * size * 4);
        size_t clear = 0, opaque = 0, same = 0;
        for (size_t p = 0; p < size * size * 4; p += 4) {
            if (desktop[p + 3] == 0) {
                clear++;
                EXPECT_EQ(windows[p + 3], 0) << "pixel " << p / 4;
            } else if (desktop[p + 3] == 255) {
                opaque++;
                same += std::equal(desktop.begin() + p, desktop.begin() + p + 4, windows.begin() + p);
            }
        }
        EXPECT_GT(clear, 0u);
        EXPECT_GT(opaque, size * size / 2);
        EXPECT_GE(same * 3, opaque * 2) << same << " of " << opaque;
    }
}

}  // namespace
