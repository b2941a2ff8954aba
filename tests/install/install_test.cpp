// The installation as a user gets it: the project installed by cmake into a
// scratch prefix, which is then copied elsewhere and removed, so that the
// programs can lean neither on the build tree nor on the place they were
// installed into. The copy's programs then run: the codes listed, a lossless
// conversion read back by ffmpeg, the version, and the launcher starting the
// emulators beside it or on the search path.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "install_helpers.h"
#include "process.h"
#include "temp_dir.h"
#include "test_recordings.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// This and the directories below are relative to the prefix; installed() turns them into full
// paths, and only after the suite's set-up has filled in the prefix.
const std::string BINDIR = INSTALL_BINDIR;
const std::string LAYER_DIR = std::string(INSTALL_LIBDIR) + "/movra";
const std::string MANDIR = INSTALL_MANDIR;
// Each package's documents in a directory of its own.
const std::vector<std::string> DOCDIRS = {CONVERTER_DOCDIR, CODECS_DOCDIR, LAUNCHER_DOCDIR};

// One installation serves all tests of the suite, since installing and copying it for each would
// repeat the same work. A test that adds files under the prefix must therefore remove them again,
// or another test sees them.
class InstalledTest : public ::testing::Test {
protected:
    static TempDir* scratch;
    static std::string prefix;  // the moved copy

    // GoogleTest runs this once, before the suite's first test. The order matters: install, copy,
    // then remove the original, so that a path still pointing at the first place finds nothing
    // there.
    static void SetUpTestSuite() {
        scratch = new TempDir;
        const std::string staged = scratch->file("staged");
        ProcessResult r = run_program({CMAKE_PATH, "--install", BUILD_DIR, "--prefix", staged}, scratch->path());
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        prefix = scratch->file("elsewhere/moved");
        // fs::copy makes the last directory of its target but not the ones above it, so
        // "elsewhere" has to exist first.
        fs::create_directories(fs::path(prefix).parent_path());
        // Links are copied as links. Followed instead, a link pointing into the staged tree would
        // become a real file in the copy and hide that the installation depends on its first
        // place.
        fs::copy(staged, prefix, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        fs::remove_all(staged);
    }
    static void TearDownTestSuite() {
        delete scratch;
        scratch = nullptr;
    }

    // GoogleTest makes a new fixture object for each test, so this directory is a test's own: two
    // tests below both write v.raw and a.raw without meeting.
    TempDir dir;
    std::string installed(const std::string& relative) const { return prefix + "/" + relative; }
};

TempDir* InstalledTest::scratch = nullptr;
std::string InstalledTest::prefix;

TEST_F(InstalledTest, FilesLieWhereTheLayoutPutsThem) {
    // These files must be there, but further ones elsewhere in the tree pass unnoticed; only the
    // binary directory is compared as a whole, below.
    std::vector<std::string> files = {BINDIR + "/movra",
                                      BINDIR + "/gondo",
                                      LAYER_DIR + "/" + LAYER_NAME,
                                      MANDIR + "/man1/movra.1.gz",
                                      MANDIR + "/man1/gondo.1.gz",
                                      std::string(CONVERTER_DOCDIR) + "/README.md.gz",
                                      std::string(LAUNCHER_DOCDIR) + "/README.md.gz",
                                      "share/applications/gondo.desktop",
                                      "share/mime/packages/gondo.xml",
                                      "share/icons/hicolor/16x16/apps/gondo.png",
                                      "share/icons/hicolor/256x256/apps/gondo.png",
                                      std::string(INSTALL_LIBEXECDIR) + "/movra/movra-thumbnailer",
                                      "share/thumbnailers/movra.thumbnailer",
                                      "share/mime/packages/movra.xml",
                                      "share/icons/hicolor/16x16/mimetypes/video-x-jvq.png",
                                      "share/icons/hicolor/256x256/mimetypes/video-x-jvq.png",
                                      "share/bash-completion/completions/movra",
                                      "share/bash-completion/completions/gondo"};
    for (const std::string& docdir : DOCDIRS) {
        files.push_back(docdir + "/copyright");
        files.push_back(docdir + "/changelog.gz");
    }
    // is_regular_file follows links, so a link to a file passes and a dangling one fails.
    for (const std::string& file : files) EXPECT_TRUE(fs::is_regular_file(installed(file))) << file;
    // The layer is private: nothing but the two programs in the binary directory.
    std::vector<std::string> programs;
    for (const auto& entry : fs::directory_iterator(installed(BINDIR))) programs.push_back(entry.path().filename());
    // A directory is iterated in no particular order, so the names are sorted before they are
    // compared with a sorted list.
    std::sort(programs.begin(), programs.end());
    EXPECT_EQ(programs, (std::vector<std::string>{"gondo", "movra"}));
    const std::string licence = read_text(std::string(SOURCE_DIR) + "/LICENSE");
    // An empty text is found in every string, so without this check an unreadable licence would
    // let the search below succeed for nothing.
    ASSERT_FALSE(licence.empty());
    for (const std::string& docdir : DOCDIRS)
        EXPECT_NE(read_text(installed(docdir + "/copyright")).find(licence), std::string::npos) << docdir;
}

// No run path at all, so none into the build tree; and the converter itself
// needs no FFmpeg library: only its layer maps them.
TEST_F(InstalledTest, BinariesHoldNoRunPath) {
    struct Case {
        std::string file;
        // Whether the file's dynamic section is expected to name libavcodec.
        bool maps_ffmpeg;
    };
    for (const Case& c : std::vector<Case>{
             {BINDIR + "/movra", false}, {BINDIR + "/gondo", false}, {LAYER_DIR + "/" + LAYER_NAME, true}}) {
        SCOPED_TRACE(c.file);
        ProcessResult r = run_program({READELF_PATH, "-d", installed(c.file)}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        // Shows that readelf did print a dynamic section in the expected form. The two checks
        // after it look for something absent, and would pass on empty output.
        ASSERT_NE(r.out.find("(NEEDED)"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("(RPATH)"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("(RUNPATH)"), std::string::npos) << r.out;
        // Checked in both directions: the layer must name the library and the two programs must
        // not. The bracket is how readelf begins the name of a needed library.
        EXPECT_EQ(r.out.find("[libavcodec.so.") != std::string::npos, c.maps_ffmpeg) << r.out;
    }
}

TEST_F(InstalledTest, UsageListsTheCodesOfTheBuild) {
    std::string built_usage, usage;
    std::vector<std::string> built = listed_codes(BUILT_MOVRA, dir.path(), &built_usage);
    std::vector<std::string> codes = listed_codes(installed(BINDIR + "/movra"), dir.path(), &usage);
    // Two empty lists would compare equal, and front() below needs at least one element.
    ASSERT_FALSE(built.empty());
    ASSERT_FALSE(codes.empty()) << usage;
    // The trailing space belongs to the code, so listed_codes must not trim it.
    EXPECT_EQ(codes.front(), "DIB ");
    EXPECT_EQ(codes, built);
    // The whole text has to match although the two programs are run from different paths.
    EXPECT_EQ(usage, built_usage);
}

TEST_F(InstalledTest, LosslessConversionGivesBackThePicturesAndSound) {
    const std::string source = dir.file("r.jvq");
    Recording rec = make_recording(source, params(2, 64, 48, 25, 882, 3), 30);
    const std::string avi = dir.file("r.avi");
    ProcessResult r = run_program({installed(BINDIR + "/movra"), source, avi, "FFV1"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("30 frames (0 unused)"), std::string::npos) << r.err;
    // Both streams are written as bare samples without headers, in the layout the recording keeps
    // them in, so the files can be compared byte for byte.
    ProcessResult decode = run_shell("ffmpeg -nostdin -v error -y -i " + shell_quote(avi) +
                                         " -map 0:v -f rawvideo -pix_fmt bgr24 " + shell_quote(dir.file("v.raw")) +
                                         " -map 0:a -f s16le -c:a pcm_s16le " + shell_quote(dir.file("a.raw")),
                                     dir.path());
    ASSERT_EQ(decode.status, 0) << decode.err;
    ProcessResult codec = run_program({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                       "stream=codec_name", "-of", "csv=p=0", avi},
                                      dir.path());
    // An uncompressed AVI would pass the comparisons below as well; this shows that the requested
    // codec was really used.
    EXPECT_EQ(codec.out, "ffv1\n");
    // Compared inside EXPECT_TRUE so that a failure does not print whole buffers, as EXPECT_EQ
    // would try to.
    EXPECT_TRUE(read_bytes(dir.file("v.raw")) == rec.pictures);
    EXPECT_TRUE(read_bytes(dir.file("a.raw")) == rec.sound);
}

// The sample recording of the installation is the one jvqmake made, and the
// installed converter turns it into an AVI of exactly its pictures and
// sound, uncompressed.
TEST_F(InstalledTest, TheSampleConvertsBackToWhatWentIn) {
    const std::string sample = installed(std::string(EXAMPLES_DIR) + "/sample.jvq");
    ASSERT_TRUE(fs::is_regular_file(sample));
    // A stem shared by three files: the recording (.jvq), its pictures (.bgr24) and its sound
    // (.pcm).
    const std::string built = std::string(SAMPLE_BUILT_DIR) + "/sample";
    EXPECT_TRUE(read_bytes(sample) == read_bytes(built + ".jvq"));
    const std::string avi = dir.file("sample.avi");
    // No code is given here, unlike in the FFV1 test, and the probe below expects rawvideo from
    // that.
    ProcessResult r = run_program({installed(BINDIR + "/movra"), sample, avi}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("50 frames (0 unused)"), std::string::npos) << r.err;
    ProcessResult probe = run_program({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                                       "stream=codec_name,width,height,r_frame_rate,sample_rate,channels", "-of",
                                       "compact=p=0:nk=1", avi},
                                      dir.path());
    // One line for each stream, values only. The sound has no frame rate, which ffprobe gives as
    // 0/0.
    EXPECT_EQ(probe.out, "rawvideo|160|100|25/1\npcm_u8|11025|1|0/0\n") << probe.err;
    ProcessResult decode = run_shell("ffmpeg -nostdin -v error -y -i " + shell_quote(avi) +
                                         " -map 0:v -f rawvideo -pix_fmt bgr24 " + shell_quote(dir.file("v.raw")) +
                                         " -map 0:a -f u8 -c:a pcm_u8 " + shell_quote(dir.file("a.raw")),
                                     dir.path());
    ASSERT_EQ(decode.status, 0) << decode.err;
    Bytes pictures = read_bytes(built + ".bgr24");
    // 50 pictures of 160 by 100 pixels at 3 bytes each, 2400000 bytes. A missing or cut reference
    // file is caught here, before it could match an equally short output.
    ASSERT_EQ(pictures.size(), 50u * 160 * 100 * 3);
    EXPECT_TRUE(read_bytes(dir.file("v.raw")) == pictures);
    EXPECT_TRUE(read_bytes(dir.file("a.raw")) == read_bytes(built + ".pcm"));
}

TEST_F(InstalledTest, BothProgramsPrintTheVersion) {
    for (const std::string program : {"movra", "gondo"}) {
        ProcessResult r = run_program({installed(BINDIR + "/" + program), "--version"}, dir.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, program + " " + VERSION + "\n");
        EXPECT_EQ(r.err, "");
    }
    ProcessResult usage = run_program({installed(BINDIR + "/movra"), "-h"}, dir.path());
    // The 15 characters are six for "MOVRA ", one for the line end and eight for the version, so a
    // version of another length needs another number here.
    EXPECT_EQ(usage.out.substr(0, 15), "MOVRA " + VERSION + "\n");
}

TEST_F(InstalledTest, LauncherStartsTheEmulatorBesideItOrOnTheSearchPath) {
    const std::string bin = installed(BINDIR);
    // This goes into the installation that all tests share, where the layout test allows only two
    // programs, hence the removal at the end.
    copy_file_to(STAND_IN_EMULATOR_PATH, bin + "/dorel");
    const std::string disk = dir.file("disk1.dsk");
    // The bytes carry no CPC header, so gondo chooses dorel for this .dsk, the one emulator put in
    // place here.
    ASSERT_TRUE(write_bytes(disk, Bytes(100, 0xE5)));
    struct Case {
        std::vector<std::string> command;
        std::vector<std::string> received;
    };
    const std::vector<Case> cases = {
        // Run by its path: the emulator in the same directory.
        {{bin + "/gondo", disk, "-x"}, {bin + "/dorel", disk, "-x"}},
        // Run as a bare name found on the search path: so is the emulator.
        {{"/usr/bin/env", "PATH=" + bin, "gondo", disk}, {"dorel", disk}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.back());
        // A record left by the case before would be taken for this one's. Removing a file that
        // does not exist is no error, so the first round passes too.
        fs::remove(bin + "/record");
        ProcessResult r = run_program(c.command, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        // Waits for as many entries as are expected, three in the first case and two in the
        // second, so the emulator need not have finished writing when gondo returns.
        EXPECT_EQ(wait_for_record(bin + "/record", c.received.size()), c.received);
    }
    // The checks in the loop are EXPECT, not ASSERT, so a failing case still reaches this
    // clean-up.
    fs::remove(bin + "/dorel");
    fs::remove(bin + "/record");
}

}  // namespace
