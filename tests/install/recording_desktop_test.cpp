// Recordings as a Linux desktop knows them, headless, from the project
// installed into a scratch prefix: their MIME type through gio (by suffix
// and by content) with the database update-mime-database makes; their
// thumbnail made by tumbler, Debian's thumbnailing service, on a private
// session bus, into the freedesktop cache of a scratch home; and both
// programs' completion in a real bash with bash-completion loaded, which
// finds them where the installation put them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "install_helpers.h"
#include "process.h"
#include "temp_dir.h"
#include "test_recordings.h"

namespace {

namespace fs = std::filesystem;

const std::string RECORDING_TYPE = "video/x-jvq";

class RecordingDesktop : public ::testing::Test {
protected:
    static TempDir* scratch;
    static std::string prefix, base;

    static void SetUpTestSuite() {
        scratch = new TempDir;
        prefix = scratch->file("prefix");
        ProcessResult install = run_program({CMAKE_PATH, "--install", BUILD_DIR, "--prefix", prefix}, scratch->path());
        ASSERT_EQ(install.status, 0) << install.out << install.err;
        // The base database every desktop has, alone in a data directory.
        base = scratch->file("base");
        fs::create_directories(base + "/mime/packages");
        fs::create_symlink(FREEDESKTOP_MIME_PACKAGE, base + "/mime/packages/freedesktop.org.xml");
        for (const std::string& mime : {base + "/mime", prefix + "/share/mime"}) {
            ProcessResult r = run_program({UPDATE_MIME_DATABASE_PATH, mime}, scratch->path());
            ASSERT_EQ(r.status, 0) << r.err;
        }
    }
    static void TearDownTestSuite() {
        delete scratch;
        scratch = nullptr;
    }

    TempDir dir;

    // `command` in a scratch home, with the installation's data directory
    // before the base database, and its programs first on the search path.
    ProcessResult desktop(const std::vector<std::string>& command) {
        std::vector<std::string> argv = {"/usr/bin/env",
                                         "-i",
                                         "HOME=" + dir.file("home"),
                                         "XDG_DATA_HOME=" + dir.file("home/.local/share"),
                                         "XDG_CONFIG_HOME=" + dir.file("home/.config"),
                                         "XDG_CACHE_HOME=" + dir.file("home/.cache"),
                                         "XDG_DATA_DIRS=" + prefix + "/share:" + base,
                                         "PATH=" + prefix + "/" + INSTALL_BINDIR + ":/usr/bin:/bin"};
        argv.insert(argv.end(), command.begin(), command.end());
        return run_program(argv, dir.path());
    }

    // gio's attribute of a file.
    std::string attribute(const std::string& path, const std::string& name) {
        ProcessResult r = desktop({GIO_PATH, "info", "-a", name, path});
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string key = name + ": ";
        size_t at = r.out.find(key);
        if (at == std::string::npos) return "";
        at += key.size();
        return r.out.substr(at, r.out.find('\n', at) - at);
    }
};

TempDir* RecordingDesktop::scratch = nullptr;
std::string RecordingDesktop::prefix, RecordingDesktop::base;

// A recording is known by its suffix, and by the magic of its version
// where it has another name; other files that look alike are not.
TEST_F(RecordingDesktop, ARecordingIsKnownBySuffixAndByContent) {
    const std::string v1 = dir.file("v1.jvq"), v2 = dir.file("v2.jvq");
    make_recording(v1, params(1, 32, 16, 50, 441, 1), 3);
    make_recording(v2, params(2, 32, 16, 50, 0, 0), 3);
    const Bytes v1_bytes = read_bytes(v1), v2_bytes = read_bytes(v2);
    const struct {
        std::string name;
        Bytes bytes;
        std::string type;
    } cases[] = {
        {"version1.jvq", v1_bytes, RECORDING_TYPE},
        {"version2.jvq", v2_bytes, RECORDING_TYPE},
        {"UPPER.JVQ", v1_bytes, RECORDING_TYPE},
        {"zeros.jvq", filled(64), RECORDING_TYPE},
        {"renamed", v1_bytes, RECORDING_TYPE},
        {"renamed2", v2_bytes, RECORDING_TYPE},
        {"renamed.dat", v2_bytes, RECORDING_TYPE},
        {"header only", Bytes(v1_bytes.begin(), v1_bytes.begin() + 20), RECORDING_TYPE},
        {"notes", text("JVQ1! is how a recording begins\n"), "text/plain"},
        {"version3", with(filled(64), 0, {'J', 'V', 'Q', '3', '!', '\r', '\n', 0x1A}), "application/octet-stream"},
        {"no end byte", with(filled(64), 0, {'J', 'V', 'Q', '1', '!', '\r', '\n', 0x00}), "application/octet-stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        ASSERT_TRUE(write_bytes(path, c.bytes));
        EXPECT_EQ(attribute(path, "standard::content-type"), c.type);
    }
    // The comment a file manager shows for the type, as the database holds it.
    const std::string entry = read_text(prefix + "/share/mime/video/x-jvq.xml");
    EXPECT_NE(entry.find("<comment>JVQ emulator recording</comment>"), std::string::npos) << entry;
    // Its own icon first, then the generic one of videos.
    const std::string icons = attribute(dir.file("renamed"), "standard::icon");
    const size_t own = icons.find("video-x-jvq"), generic = icons.find("video-x-generic");
    EXPECT_NE(own, std::string::npos) << icons;
    EXPECT_NE(generic, std::string::npos) << icons;
    EXPECT_LT(own, generic) << icons;
}

// The type's own icon, in every size of the theme it is drawn for.
TEST_F(RecordingDesktop, TheTypesIconIsThereInEverySize) {
    for (int size : {16, 32, 48, 64, 128, 256}) {
        SCOPED_TRACE(size);
        const std::string icon = prefix + "/share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) +
                                 "/mimetypes/video-x-jvq.png";
        ProcessResult r = run_program({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height",
                                       "-of", "csv=p=0", icon},
                                      dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "png," + std::to_string(size) + "," + std::to_string(size) + "\n");
    }
}

// The thumbnailer entry names the installed program, for the type.
TEST_F(RecordingDesktop, TheThumbnailerEntryNamesTheInstalledProgram) {
    const std::string program = prefix + "/" + INSTALL_LIBEXECDIR + "/movra/movra-thumbnailer";
    EXPECT_EQ(read_text(prefix + "/share/thumbnailers/movra.thumbnailer"),
              "[Thumbnailer Entry]\nTryExec=" + program + "\nExec=" + program + " -s %s %i %o\nMimeType=" +
                  RECORDING_TYPE + ";\n");
    EXPECT_TRUE(fs::is_regular_file(program));
}

// tumbler, on a private session bus, asked for the thumbnails of a
// recording and of a damaged one in both sizes of the cache: the first
// has its PNG in the cache, of the frame a third of the way in; the
// second has none. The script waits for tumbler's Finished signal, seen
// by a bus monitor that is listening before tumbler starts.
TEST_F(RecordingDesktop, TumblerMakesTheThumbnailOfARecording) {
    const jvq::RecordingParams p = params(2, 320, 200, 50, 882, 3);
    const std::string good = dir.file("good.jvq"), damaged = dir.file("damaged.jvq");
    const Recording recording = make_recording(good, p, 30);
    RecordingShape shape;
    shape.broken_last = true;
    make_recording(damaged, p, 1, shape);
    fs::create_directories(dir.file("home/.cache"));
    const std::string script = dir.file("tumbler.sh");
    ASSERT_TRUE(write_bytes(script, text(R"(set -eu
cd "$DIR"
mkfifo monitor
dbus-monitor --session "type='signal',interface='org.freedesktop.thumbnails.Thumbnailer1'" >monitor &
exec 3<monitor
# Listening once the monitor has given up its own name.
while read -r line <&3; do case $line in *member=NameLost*) break ;; esac; done
"$TUMBLERD" &
gdbus wait --session --timeout 60 org.freedesktop.thumbnails.Thumbnailer1
for flavor in normal large; do
    gdbus call --session --dest org.freedesktop.thumbnails.Thumbnailer1 \
        --object-path /org/freedesktop/thumbnails/Thumbnailer1 \
        --method org.freedesktop.thumbnails.Thumbnailer1.Queue \
        "['file://$GOOD', 'file://$DAMAGED']" "['video/x-jvq', 'video/x-jvq']" $flavor default 0 >/dev/null
    while read -r line <&3; do
        case $line in
            *member=Ready*) echo ready ;;
            *member=Error*) echo error ;;
            *member=Finished*) break ;;
        esac
    done
done
# tumbler and the monitor end with the bus, which dbus-run-session ends
# with this script: no number of a process that may have ended is signalled.
)")));
    ProcessResult r = desktop({"TUMBLERD=" + std::string(TUMBLERD_PATH), "GOOD=" + good, "DAMAGED=" + damaged, "DIR=" + dir.path(),
                               "/usr/bin/timeout", "120", DBUS_RUN_SESSION_PATH, "--", "/bin/sh", script});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "ready\nerror\nready\nerror\n");
    auto cached = [&](const std::string& flavor, const std::string& path) {
        ProcessResult md5 = run_shell("printf %s " + shell_quote("file://" + path) + " | md5sum", dir.path());
        return dir.file("home/.cache/thumbnails/" + flavor + "/" + md5.out.substr(0, 32) + ".png");
    };
    const struct {
        std::string flavor;
        int width, height;
    } sizes[] = {{"normal", 128, 80}, {"large", 256, 160}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(s.flavor);
        const std::string png = cached(s.flavor, good);
        ProcessResult probe = run_program({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height",
                                           "-of", "csv=p=0", png},
                                          dir.path());
        EXPECT_EQ(probe.out, "png," + std::to_string(s.width) + "," + std::to_string(s.height) + "\n") << probe.err;
        // The frame a third in, as tumbler stored it, against ffmpeg's own
        // reduction of the recording's picture.
        const size_t frame_size = size_t(p.width) * p.height * 3;
        ASSERT_TRUE(write_bytes(dir.file("frame.bgr"), Bytes(recording.pictures.begin() + 10 * frame_size,
                                                             recording.pictures.begin() + 11 * frame_size)));
        ProcessResult compared = run_program(
            {"/usr/bin/ffmpeg", "-nostats", "-hide_banner", "-i", png, "-f", "rawvideo", "-pix_fmt", "bgr24", "-s", "320x200", "-i",
             dir.file("frame.bgr"), "-filter_complex",
             "[1:v]scale=" + std::to_string(s.width) + ":" + std::to_string(s.height) +
                 ":flags=area,format=rgb24[b];[0:v]format=rgb24[a];[a][b]psnr", "-f", "null", "-"},
            dir.path());
        ASSERT_EQ(compared.status, 0) << compared.err;
        const size_t at = compared.err.find("average:");
        ASSERT_NE(at, std::string::npos) << compared.err;
        EXPECT_GT(std::stod(compared.err.substr(at + 8)), 40) << compared.err;
        EXPECT_FALSE(fs::exists(cached(s.flavor, damaged)));
    }
}

// A real bash with bash-completion loaded, which finds each program's
// completion by its name in the installation's data directory, completes
// the lines of a user in a directory of files of many kinds.
TEST_F(RecordingDesktop, BashCompletesBothPrograms) {
    for (const char* name : {"a.jvq", "B.JVQ", "c.avi", "notes.txt", "disk.dsk", "TAPE.TAP", "game.sp", "x.rom",
                             "-odd.avi"})
        ASSERT_TRUE(write_bytes(dir.file(name), {}));
    fs::create_directories(dir.file("sub"));
    // A converter without its layer lists no code.
    TempDir elsewhere;
    const std::string bare = elsewhere.file("bare");
    copy_file_to(BUILT_MOVRA, bare + "/movra");
    std::vector<std::string> codes = listed_codes(prefix + "/" + INSTALL_BINDIR + "/movra", dir.path());
    ASSERT_FALSE(codes.empty());
    std::sort(codes.begin(), codes.end());
    std::string all_codes, f_codes;
    for (std::string code : codes) {
        if (code.back() == ' ') code = code.substr(0, 3) + "\\ ";
        all_codes += code + "\n";
        if (code[0] == 'F') f_codes += code + "\n";
    }
    const struct {
        std::string line;
        std::string replies;  // sorted, one a line
        bool bare = false;
    } cases[] = {
        {"movra ", "B.JVQ\na.jvq\nsub\n"},
        {"movra a", "a.jvq\n"},
        {"movra --v", "--version\n"},
        {"movra a.jvq ", "-\n-odd.avi\nc.avi\nsub\n"},
        {"movra a.jvq -", "-\n-odd.avi\n"},
        {"movra a.jvq c", "c.avi\n"},
        {"movra a.jvq - ", all_codes},
        {"movra a.jvq c.avi F", f_codes},
        {"movra a.jvq c.avi D", "DIB\\ \n"},
        {"movra a.jvq c.avi FFV1 ", ""},
        {"movra a.jvq c.avi ", "", true},
        {"gondo ", "TAPE.TAP\ndisk.dsk\ngame.sp\nsub\nx.rom\n"},
        {"gondo disk.dsk T", "TAPE.TAP\n"},
        {"gondo disk.dsk a", ""},
    };
    std::string script = "cd " + shell_quote(dir.path()) + "\n" + R"(source /usr/share/bash-completion/bash_completion
complete_line() {
    COMP_LINE=$1
    COMP_POINT=${#COMP_LINE}
    read -r -a COMP_WORDS <<<"$COMP_LINE"
    [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    __load_completion "${COMP_WORDS[0]}" || { echo "no completion for ${COMP_WORDS[0]}"; return; }
    local registered function
    registered=$(complete -p "${COMP_WORDS[0]}")
    function=${registered#*-F }
    function=${function%% *}
    COMPREPLY=()
    "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    ((${#COMPREPLY[@]} == 0)) || printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
    echo "--"
}
)";
    std::string expected;
    for (const auto& c : cases) {
        script += std::string(c.bare ? "PATH=" + bare + ":$PATH " : "") + "complete_line " + shell_quote(c.line) + "\n";
        expected += c.replies + "--\n";
    }
    ASSERT_TRUE(write_bytes(dir.file("complete.sh"), text(script)));
    ProcessResult r = desktop({"/bin/bash", "--norc", "--noprofile", dir.file("complete.sh")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Case by case, for a readable difference.
    std::vector<std::string> got;
    std::stringstream out(r.out);
    std::string block;
    for (std::string line; std::getline(out, line);) {
        if (line == "--") {
            got.push_back(block);
            block.clear();
        } else {
            block += line + "\n";
        }
    }
    ASSERT_EQ(got.size(), std::size(cases)) << r.out;
    for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i], cases[i].replies) << "'" << cases[i].line << "'";
}

}  // namespace
