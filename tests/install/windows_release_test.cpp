// The Windows build as it is handed out: the version resources of both
// executables (read back with wrestool), the version they print under Wine,
// the launcher's icon group left as it was, and the zip that CPack makes of
// the build, unpacked and run.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "process.h"
#include "temp_dir.h"
#include "version_resource.h"

namespace {

namespace fs = std::filesystem;

const std::string WIN_BUILD = WINDOWS_BUILD;
const std::string VERSION = EXPECTED_VERSION;
const std::string PACKAGE = "movra-gondo-" + VERSION + "-win64";

const bool WINE_ENVIRONMENT = (use_quiet_wine(WINDOWS_TEST_PREFIX), true);

// The name Wine gives a Unix path, on its drive Z:.
std::string windows_path(const std::string& unix_path) {
    std::string w = "Z:" + unix_path;
    for (char& c : w)
        if (c == '/') c = '\\';
    return w;
}

std::vector<uint8_t> raw_resource(const std::string& exe, const std::string& type, const std::string& dir) {
    const std::string out = dir + "/resource.bin";
    ProcessResult r = run_program({WRESTOOL_PATH, "-x", "--raw", "--type=" + type, exe, "-o", out}, dir);
    std::vector<uint8_t> bytes = read_bytes(out);
    fs::remove(out);
    return r.status == 0 ? bytes : std::vector<uint8_t>{};
}

// The resources of `exe` as wrestool lists them: one line each.
std::vector<std::string> resource_types(const std::string& exe, const std::string& dir) {
    ProcessResult r = run_program({WRESTOOL_PATH, "-l", exe}, dir);
    std::vector<std::string> types;
    size_t at = 0;
    while ((at = r.out.find("--type=", at)) != std::string::npos) {
        at += 7;
        types.push_back(r.out.substr(at, r.out.find(' ', at) - at));
    }
    std::sort(types.begin(), types.end());
    return types;
}

// What both executables' resources must say, as the project version gives it.
std::string description_of(const std::string& program) {
    return program == "movra" ? "movra, converter of JVQ recordings to AVI"
                              : "gondo, launcher of the emulator that files belong to";
}

void expect_version_resource(const std::string& exe, const std::string& program, const std::string& dir) {
    SCOPED_TRACE(exe);
    VersionResource v = parse_version_resource(raw_resource(exe, "16", dir));
    ASSERT_TRUE(v.valid);
    const uint32_t year = std::stoul(VERSION.substr(0, 4)), month = std::stoul(VERSION.substr(4, 2)),
                   day = std::stoul(VERSION.substr(6, 2));
    EXPECT_EQ(v.file_version[0], year << 16 | month);
    EXPECT_EQ(v.file_version[1], day << 16);
    EXPECT_EQ(v.product_version[0], v.file_version[0]);
    EXPECT_EQ(v.product_version[1], v.file_version[1]);
    EXPECT_EQ(v.file_type, 1u);  // an application
    EXPECT_EQ(v.translations, std::vector<uint32_t>{0x040904B0});
    const std::string table = "040904B0/";
    EXPECT_EQ(v.strings[table + "FileVersion"], VERSION);
    EXPECT_EQ(v.strings[table + "ProductVersion"], VERSION);
    EXPECT_EQ(v.strings[table + "ProductName"], "movra and gondo");
    EXPECT_EQ(v.strings[table + "OriginalFilename"], program + ".exe");
    EXPECT_EQ(v.strings[table + "InternalName"], program);
    EXPECT_EQ(v.strings[table + "FileDescription"], description_of(program));
}

class WindowsRelease : public ::testing::Test {
protected:
    TempDir dir;
    ProcessResult wine(const std::string& exe, const std::vector<std::string>& args) {
        std::vector<std::string> argv = {WINE_PATH, exe};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_program(argv, dir.path());
    }
};

TEST_F(WindowsRelease, ExecutablesCarryTheVersionAndTheLauncherItsTwoIcons) {
    expect_version_resource(WIN_BUILD + "/converter/movra.exe", "movra", dir.path());
    expect_version_resource(WIN_BUILD + "/launcher/gondo.exe", "gondo", dir.path());
    // Icons (3), icon group (14), version (16), manifest (24): the converter
    // has no icon, the launcher one group of two images.
    EXPECT_EQ(resource_types(WIN_BUILD + "/converter/movra.exe", dir.path()),
              (std::vector<std::string>{"16", "24"}));
    EXPECT_EQ(resource_types(WIN_BUILD + "/launcher/gondo.exe", dir.path()),
              (std::vector<std::string>{"14", "16", "24", "3", "3"}));
}

// Both programs' manifest sets the active code page to UTF-8, which makes
// their arguments and the names they open and pass on UTF-8, in any script,
// and declares them aware of paths longer than MAX_PATH; both settings
// among the application's windowsSettings.
TEST_F(WindowsRelease, ManifestsSetTheUtf8CodePageAndLongPaths) {
    const std::string settings[] = {
        "<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8</activeCodePage>",
        "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>",
    };
    for (const std::string exe : {"converter/movra.exe", "launcher/gondo.exe"}) {
        SCOPED_TRACE(exe);
        const std::vector<uint8_t> raw = raw_resource(WIN_BUILD + "/" + exe, "24", dir.path());
        const std::string manifest(raw.begin(), raw.end());
        const size_t begin = manifest.find("<windowsSettings>"), end = manifest.find("</windowsSettings>");
        ASSERT_NE(begin, std::string::npos) << manifest;
        ASSERT_NE(end, std::string::npos) << manifest;
        const std::string windows_settings = manifest.substr(begin, end - begin);
        for (const std::string& setting : settings) EXPECT_NE(windows_settings.find(setting), std::string::npos) << manifest;
    }
}

TEST_F(WindowsRelease, BothProgramsPrintTheVersionUnderWine) {
    for (const std::string program : {"movra", "gondo"}) {
        const std::string dir_name = program == "movra" ? "converter" : "launcher";
        ProcessResult r = wine(WIN_BUILD + "/" + dir_name + "/" + program + ".exe", {"--version"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, program + " " + VERSION + "\r\n");
        EXPECT_EQ(r.err, "");
    }
}

// `text` with each line end, LF or CR LF, as CR LF.
std::string with_crlf(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

TEST_F(WindowsRelease, ZipHoldsTheProgramsAndTheirDocuments) {
    ProcessResult pack = run_program({CPACK_PATH, "-G", "ZIP", "--config", WIN_BUILD + "/CPackConfig.cmake", "-B",
                                      dir.file("packages")},
                                     dir.path());
    ASSERT_EQ(pack.status, 0) << pack.out << pack.err;
    const std::string zip = dir.file("packages/" + PACKAGE + ".zip");
    ASSERT_TRUE(fs::is_regular_file(zip)) << pack.out;
    ProcessResult list = run_program({CMAKE_PATH, "-E", "tar", "tf", zip}, dir.path());
    ASSERT_EQ(list.status, 0) << list.err;
    std::vector<std::string> entries;
    for (size_t at = 0, end; (end = list.out.find('\n', at)) != std::string::npos; at = end + 1)
        entries.push_back(list.out.substr(at, end - at));
    std::sort(entries.begin(), entries.end());
    std::vector<std::string> expected;
    for (const char* name : {"00-READ-ME.txt", "LICENSE.txt", "README.md", "gondo.exe", "gondo.txt", "movra.exe",
                             "movra.txt", "register-gondo.cmd", "sample.jvq", "unregister-gondo.cmd"})
        expected.push_back(PACKAGE + "/" + name);
    // The windowed launcher, beside the console one.
    expected.push_back(PACKAGE + "/gondow.exe");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries, expected);

    const std::string unpacked = dir.file("unpacked");
    fs::create_directories(unpacked);
    ASSERT_EQ(run_shell("cd " + shell_quote(unpacked) + " && " + shell_quote(CMAKE_PATH) + " -E tar xf " +
                            shell_quote(zip),
                        dir.path())
                  .status,
              0);
    const std::string top = unpacked + "/" + PACKAGE;
    expect_version_resource(top + "/movra.exe", "movra", dir.path());
    expect_version_resource(top + "/gondo.exe", "gondo", dir.path());
    ProcessResult version = wine(top + "/movra.exe", {"--version"});
    EXPECT_EQ(version.out, "movra " + VERSION + "\r\n");

    // The documents are the repository's, each line ended by CR LF for
    // Windows' editors.
    EXPECT_TRUE(read_text(top + "/LICENSE.txt") == with_crlf(read_text(std::string(SOURCE_DIR) + "/LICENSE")));
    EXPECT_TRUE(read_text(top + "/README.md") == with_crlf(read_text(std::string(SOURCE_DIR) + "/README.md")));
    // The manual pages as plain text: no overstriking or escape sequences,
    // the page's name and version in it, every line ended by CR LF.
    for (const std::string program : {"movra", "gondo"}) {
        SCOPED_TRACE(program);
        const std::string text = read_text(top + "/" + program + ".txt");
        EXPECT_NE(text.find("NAME\r\n       " + program + " - "), std::string::npos);
        EXPECT_NE(text.find(program + " " + VERSION), std::string::npos);
        EXPECT_TRUE(std::all_of(text.begin(), text.end(),
                                [](char c) { return c == '\r' || c == '\n' || (c >= 0x20 && c < 0x7F); }));
        EXPECT_TRUE(text == with_crlf(text));
    }
    // The read-me for Windows users, first in the folder: plain text of
    // short lines, CR LF, the version named; the sample is the build's, and
    // each command it gives for the sample works as it says.
    const std::string read_me = read_text(top + "/00-READ-ME.txt");
    EXPECT_EQ(entries.front(), PACKAGE + "/00-READ-ME.txt");
    EXPECT_NE(read_me.find("movra and gondo " + VERSION + " for Windows\r\n"), std::string::npos);
    EXPECT_TRUE(read_me == with_crlf(read_me));
    EXPECT_TRUE(std::all_of(read_me.begin(), read_me.end(),
                            [](char c) { return c == '\r' || c == '\n' || (c >= 0x20 && c < 0x7F); }));
    for (const char* said : {"movra sample.jvq sample.avi", "movra sample.jvq small.avi MRLE",
                             "movra sample.jvq - | ffmpeg -i - sample.mp4", "register-gondo.cmd", "PowerShell",
                             "\"DIB \"", "PATH"})
        EXPECT_NE(read_me.find(said), std::string::npos) << said;
    const std::string sample = WIN_BUILD + "/doc/sample";
    ASSERT_TRUE(read_bytes(top + "/sample.jvq") == read_bytes(sample + ".jvq"));
    ProcessResult described = wine(top + "/movra.exe", {windows_path(top + "/sample.jvq")});
    EXPECT_EQ(described.status, 0) << described.err;
    EXPECT_EQ(described.err, "VIDEO 160x100px 25Hz - AUDIO 1x08b 11025Hz\r\n");
    ProcessResult converted =
        wine(top + "/movra.exe", {windows_path(top + "/sample.jvq"), windows_path(dir.file("sample.avi"))});
    EXPECT_EQ(converted.status, 0) << converted.err;
    const std::string decode = " -map 0:v -f rawvideo -pix_fmt bgr24 video.bgr -map 0:a -f u8 -c:a pcm_u8 audio.pcm";
    for (const char* input : {"ffmpeg -nostdin -v error -y -i sample.avi",
                                     "cat sample.avi | ffmpeg -nostdin -v error -y -f avi -i -"}) {
        SCOPED_TRACE(input);
        ASSERT_EQ(run_shell("cd " + shell_quote(dir.path()) + " && " + std::string(input) + decode, dir.path()).status, 0);
        EXPECT_TRUE(read_bytes(dir.file("video.bgr")) == read_bytes(sample + ".bgr24"));
        EXPECT_TRUE(read_bytes(dir.file("audio.pcm")) == read_bytes(sample + ".pcm"));
    }
    ProcessResult compressed =
        wine(top + "/movra.exe", {windows_path(top + "/sample.jvq"), windows_path(dir.file("small.avi")), "MRLE"});
    EXPECT_EQ(compressed.status, 0) << compressed.err;
    EXPECT_EQ(run_shell("ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of "
                        "csv=p=0 " + shell_quote(dir.file("small.avi")),
                        dir.path())
                  .out,
              "50\n");

    // The registration scripts in ASCII with the CR LF line ends of cmd.
    for (const std::string script : {"register-gondo.cmd", "unregister-gondo.cmd"}) {
        SCOPED_TRACE(script);
        const std::string text = read_text(top + "/" + script);
        ASSERT_FALSE(text.empty());
        size_t lines = 0;
        for (size_t i = 0; i < text.size(); i++) {
            EXPECT_TRUE(text[i] == '\r' || text[i] == '\n' || (text[i] >= 0x20 && text[i] < 0x7F)) << i;
            if (text[i] != '\n') continue;
            lines++;
            EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << "line " << lines;
        }
        EXPECT_GT(lines, 10u);
    }
}

}  // namespace
