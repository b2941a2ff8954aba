// movra-thumbnailer as a thumbnail service calls it: -s SIZE INPUT OUTPUT.
// The PNG is read back by ffmpeg and held against the pictures the
// recording writer put into the recording; a recording that cannot be
// read, and an output that cannot be written, leave no PNG.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "jvq_writer.h"
#include "process.h"
#include "temp_dir.h"
#include "test_recordings.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const std::string THUMBNAILER = THUMBNAILER_PATH;
const std::string FFMPEG = FFMPEG_PATH;

struct Png {
    int width = 0, height = 0;
    Bytes rgb;  // top-down
};

// The PNG as ffmpeg decodes it: its size, and its pixels as RGB.
bool read_png(const std::string& path, const std::string& scratch, Png* png) {
    ProcessResult probe = run_program({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height",
                                       "-of", "csv=p=0", path},
                                      scratch);
    if (probe.status != 0 || sscanf(probe.out.c_str(), "png,%d,%d", &png->width, &png->height) != 2) {
        ADD_FAILURE() << "ffprobe: " << probe.out << probe.err;
        return false;
    }
    ProcessResult decoded =
        run_program({FFMPEG, "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"}, scratch);
    if (decoded.status != 0) {
        ADD_FAILURE() << "ffmpeg: " << decoded.err;
        return false;
    }
    png->rgb.assign(decoded.out.begin(), decoded.out.end());
    return png->rgb.size() == size_t(png->width) * png->height * 3;
}

// Frame `frame` of the recording's pictures (top-down BGR) as RGB.
Bytes frame_rgb(const Recording& r, int width, int height, int frame) {
    const size_t size = size_t(width) * height * 3;
    Bytes rgb(r.pictures.begin() + frame * size, r.pictures.begin() + (frame + 1) * size);
    for (size_t i = 0; i < rgb.size(); i += 3) std::swap(rgb[i], rgb[i + 2]);
    return rgb;
}

// The same frame made smaller by ffmpeg's own averaging filter.
Bytes scaled_by_ffmpeg(const Bytes& rgb, int width, int height, int to_width, int to_height, const TempDir& dir) {
    const std::string raw = dir.file("frame.rgb");
    EXPECT_TRUE(write_bytes(raw, rgb));
    ProcessResult r = run_program({FFMPEG, "-v", "error", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s",
                                   std::to_string(width) + "x" + std::to_string(height), "-i", raw, "-vf",
                                   "scale=" + std::to_string(to_width) + ":" + std::to_string(to_height) + ":flags=area",
                                   "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
                                  dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    return Bytes(r.out.begin(), r.out.end());
}

double psnr(const Bytes& a, const Bytes& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); i++) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    if (sum == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * a.size() / sum);
}

ProcessResult thumbnail(const std::string& size, const std::string& input, const std::string& output,
                        const TempDir& dir) {
    return run_program({THUMBNAILER, "-s", size, input, output}, dir.path());
}

// The names in a directory, sorted.
std::vector<std::string> names_in(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

struct PictureCase {
    const char* what;
    jvq::RecordingParams params;
    int frames;
    int size;
    int width, height;  // of the PNG
};

// The PNG fits the size asked for in the picture's proportions, never
// larger than the picture, and shows the frame a third of the way in: the
// very pixels where it keeps the picture's size, ffmpeg's own reduction of
// that frame where it is made smaller, and closer to it than to the
// frames beside it.
TEST(Thumbnail, FitsTheSizeAndShowsTheFrameAThirdOfTheWayIn) {
    const PictureCase cases[] = {
        {"picture within the size", params(1, 320, 200, 50, 0, 0), 30, 512, 320, 200},
        {"exactly the size", params(2, 256, 160, 50, 882, 3), 31, 256, 256, 160},
        {"wide, made smaller", params(2, 320, 200, 50, 882, 3), 31, 128, 128, 80},
        {"tall, line mode 1", params(1, 100, 300, 25, 441, 4), 12, 64, 21, 64},
        {"large, made smaller", params(2, 768, 544, 50, 0, 0), 7, 256, 256, 181},
        {"one pixel", params(1, 1, 1, 50, 0, 0), 3, 128, 1, 1},
        {"one line, made smaller", params(2, 640, 1, 50, 0, 0), 6, 128, 128, 1},
        {"size of one pixel", params(1, 64, 32, 50, 0, 0), 9, 1, 1, 1},
    };
    for (const PictureCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string input = dir.file("in.jvq"), output = dir.file("out.png");
        const Recording recording = make_recording(input, c.params, c.frames);
        ProcessResult r = thumbnail(std::to_string(c.size), input, output, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out + r.err, "");
        Png png;
        ASSERT_TRUE(read_png(output, dir.path(), &png));
        EXPECT_EQ(png.width, c.width);
        EXPECT_EQ(png.height, c.height);
        const int w = c.params.width, h = c.params.height, third = c.frames / 3;
        auto shown = [&](int frame) {
            const Bytes rgb = frame_rgb(recording, w, h, frame);
            return png.width == w && png.height == h ? rgb : scaled_by_ffmpeg(rgb, w, h, png.width, png.height, dir);
        };
        if (png.width == w && png.height == h) {
            EXPECT_EQ(png.rgb, shown(third));
        } else {
            EXPECT_GT(psnr(png.rgb, shown(third)), 40) << "against ffmpeg's reduction of frame " << third;
        }
        for (int other : {third - 1, third + 1}) {
            if (other < 0 || other >= c.frames || w * h < 64) continue;
            EXPECT_GT(psnr(png.rgb, shown(third)), psnr(png.rgb, shown(other))) << "frame " << other;
        }
        fs::remove(dir.file("frame.rgb"));
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"in.jvq", "out.png"}));
    }
}

// A frame that shows nothing (black, or one colour) is passed over for the
// first one after it that shows the recording; a recording that never
// shows anything gives its black picture.
TEST(Thumbnail, PassesOverFramesThatShowNothing) {
    const jvq::RecordingParams p = params(2, 160, 100, 50, 0, 0);
    const int w = p.width, h = p.height;
    std::vector<uint8_t> picture, black(size_t(w) * h * 3, 0), blue(size_t(w) * h * 3, 0);
    for (size_t i = 0; i < blue.size(); i += 3) blue[i] = 0xC0;
    struct {
        const char* what;
        const std::vector<uint8_t>* middle;  // frames 10 to 19
        int shown;                           // the frame expected, or -1 for the middle's picture
    } cases[] = {{"black", &black, 20}, {"one colour", &blue, 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        jvq::RecordingWriter writer(p);
        std::vector<uint8_t> expected;
        for (int frame = 0; frame < 30; frame++) {
            if (frame >= 10 && frame < 20) {
                writer.add_frame(c.middle->data(), nullptr);
                continue;
            }
            jvq::make_test_picture(w, h, frame, picture);
            writer.add_frame(picture.data(), nullptr);
            if (frame == c.shown) expected = writer.expected_picture();
        }
        ASSERT_TRUE(writer.write_file(dir.file("in.jvq")));
        ProcessResult r = thumbnail("256", dir.file("in.jvq"), dir.file("out.png"), dir);
        ASSERT_EQ(r.status, 0) << r.err;
        Png png;
        ASSERT_TRUE(read_png(dir.file("out.png"), dir.path(), &png));
        for (size_t i = 0; i < expected.size(); i += 3) std::swap(expected[i], expected[i + 2]);
        EXPECT_EQ(png.rgb, expected);
    }
    TempDir dir;
    make_empty_recording(dir.file("in.jvq"), p, 30);
    ProcessResult r = thumbnail("256", dir.file("in.jvq"), dir.file("out.png"), dir);
    ASSERT_EQ(r.status, 0) << r.err;
    Png png;
    ASSERT_TRUE(read_png(dir.file("out.png"), dir.path(), &png));
    EXPECT_EQ(png.rgb, Bytes(size_t(w) * h * 3, 0));
}

// However many frames the header claims, no more than 2000 records are
// decoded: the picture is the 2000th, and the records the header counts
// beyond those written are never looked for.
TEST(Thumbnail, DecodesAtMost2000Records) {
    TempDir dir;
    const jvq::RecordingParams p = params(1, 8, 8, 50, 0, 0);
    RecordingShape shape;
    shape.frame_count = 3 * 2100;
    const Recording recording = make_recording(dir.file("in.jvq"), p, 2100, shape);
    ProcessResult r = thumbnail("128", dir.file("in.jvq"), dir.file("out.png"), dir);
    ASSERT_EQ(r.status, 0) << r.err;
    Png png;
    ASSERT_TRUE(read_png(dir.file("out.png"), dir.path(), &png));
    EXPECT_EQ(png.rgb, frame_rgb(recording, 8, 8, 1999));
}

// A record broken after the frame shown is never read.
TEST(Thumbnail, ARecordBrokenAfterTheFrameShownIsNotRead) {
    TempDir dir;
    RecordingShape shape;
    shape.broken_last = true;
    const Recording recording = make_recording(dir.file("in.jvq"), params(1, 32, 16, 50, 0, 0), 9, shape);
    ProcessResult r = thumbnail("128", dir.file("in.jvq"), dir.file("out.png"), dir);
    ASSERT_EQ(r.status, 0) << r.err;
    Png png;
    ASSERT_TRUE(read_png(dir.file("out.png"), dir.path(), &png));
    EXPECT_EQ(png.rgb, frame_rgb(recording, 32, 16, 3));
}

// Inputs that give no thumbnail: status 1, one line saying why, and the
// output as it was: not made where there was none, untouched where a
// service had made it already.
TEST(Thumbnail, ADamagedOrHostileRecordingGivesNoPng) {
    const jvq::RecordingParams p = params(1, 32, 16, 50, 441, 1);
    std::vector<uint8_t> picture;
    auto writer_with = [&](int good_before, const std::vector<uint8_t>& raw, int good_after) {
        jvq::RecordingWriter writer(p);
        for (int i = 0; i < good_before; i++) {
            jvq::make_test_picture(p.width, p.height, i, picture);
            std::vector<uint8_t> tone;
            jvq::make_test_tone(p, i, tone);
            writer.add_frame(picture.data(), tone.data());
        }
        if (!raw.empty()) writer.add_raw_record(raw);
        for (int i = 0; i < good_after; i++) writer.add_empty_frame(nullptr);
        return writer.bytes();
    };
    // A payload of the next frame with its sound cut short.
    std::vector<uint8_t> sound_cut;
    {
        jvq::RecordingWriter writer(p);
        jvq::make_test_picture(p.width, p.height, 0, picture);
        std::vector<uint8_t> tone;
        jvq::make_test_tone(p, 0, tone);
        sound_cut = writer.make_payload(picture.data(), tone.data());
        sound_cut.resize(sound_cut.size() - 40);
    }
    const Bytes whole = writer_with(9, {}, 0);
    const Bytes text_bytes = {'J', 'V', 'Q', '1', ' ', 'i', 's', ' ', 'a', ' ', 'm', 'a', 'g', 'i', 'c', '\n',
                              '.', '.', '.', '\n', '.', '.', '.', '\n'};
    jvq::RecordingParams too_large = params(1, 1024, 1024, 50, 0, 0);
    const struct {
        const char* what;
        Bytes bytes;
        const char* says;
    } cases[] = {
        {"text", text_bytes, "not a recording that can be read"},
        {"empty file", {}, "not a recording that can be read"},
        {"header cut short", Bytes(whole.begin(), whole.begin() + 12), "not a recording that can be read"},
        {"picture beyond the pixel limit", jvq::encode_header(too_large, 3), "not a recording that can be read"},
        {"no frame", jvq::encode_header(p, 0), "the recording has no frame"},
        {"negative frame count", jvq::encode_header(p, -5), "the recording has no frame"},
        {"broken record before a third", writer_with(2, {0x80, 0x01}, 7), "the recording is damaged"},
        {"sound cut short before a third", writer_with(1, sound_cut, 8), "the recording is damaged"},
        {"records cut short", Bytes(whole.begin(), whole.begin() + 20 + whole.size() / 9), "the recording is damaged"},
        {"records fewer than counted", writer_with(1, {}, 0), "the recording is damaged"},
    };
    for (const auto& c : cases) {
        for (bool made_before : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (made_before ? ", output made before" : ""));
            TempDir dir;
            Bytes bytes = c.bytes;
            if (std::string(c.what) == "records fewer than counted") {
                // The header counts 9 frames; 1 is there.
                const Bytes header = jvq::encode_header(p, 9);
                std::copy(header.begin(), header.end(), bytes.begin());
            }
            ASSERT_TRUE(write_bytes(dir.file("in.jvq"), bytes));
            if (made_before) {
                ASSERT_TRUE(write_bytes(dir.file("out.png"), {'o', 'l', 'd'}));
            }
            ProcessResult r = thumbnail("128", dir.file("in.jvq"), dir.file("out.png"), dir);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "movra-thumbnailer: " + dir.file("in.jvq") + ": " + c.says + "\n");
            if (made_before) {
                EXPECT_EQ(read_bytes(dir.file("out.png")), (Bytes{'o', 'l', 'd'}));
            }
            EXPECT_EQ(names_in(dir.path()), made_before ? (std::vector<std::string>{"in.jvq", "out.png"})
                                                        : std::vector<std::string>{"in.jvq"});
        }
    }
}

// Names that are no regular file are refused at once: nothing waits on a
// FIFO, on either side.
TEST(Thumbnail, NamesThatAreNoRecordingOrNoFile) {
    TempDir dir;
    make_recording(dir.file("in.jvq"), params(1, 32, 16, 50, 0, 0), 3);
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    fs::create_directories(dir.file("folder"));
    const struct {
        const char* what;
        std::string input, output;
        std::string says;
    } cases[] = {
        {"missing input", dir.file("missing.jvq"), dir.file("out.png"),
         dir.file("missing.jvq") + ": not a recording that can be read"},
        {"input a directory", dir.file("folder"), dir.file("out.png"),
         dir.file("folder") + ": not a recording that can be read"},
        {"input a FIFO", dir.file("fifo"), dir.file("out.png"), dir.file("fifo") + ": not a recording that can be read"},
        {"output in a missing directory", dir.file("in.jvq"), dir.file("missing/out.png"),
         dir.file("missing/out.png") + ": the PNG could not be written"},
        {"output a directory", dir.file("in.jvq"), dir.file("folder"), dir.file("folder") + ": the PNG could not be written"},
        {"output a FIFO", dir.file("in.jvq"), dir.file("fifo"), dir.file("fifo") + ": the PNG could not be written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProcessResult r = thumbnail("128", c.input, c.output, dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "movra-thumbnailer: " + c.says + "\n");
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"fifo", "folder", "in.jvq"}));
        EXPECT_TRUE(fs::is_empty(dir.file("folder")));
    }
}

// An OUTPUT that is the recording itself (the same name, another name of
// the same file) or another recording is refused before anything is
// written: status 1, and the file as it was. A file that merely follows
// the recording's name is written.
TEST(Thumbnail, ARecordingIsNeverTheOutput) {
    TempDir dir;
    make_recording(dir.file("in.jvq"), params(1, 32, 16, 50, 0, 0), 3);
    make_recording(dir.file("other.jvq"), params(2, 32, 16, 50, 0, 0), 3);
    ASSERT_EQ(link(dir.file("in.jvq").c_str(), dir.file("hard.png").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("in.jvq").c_str(), dir.file("soft.png").c_str()), 0);
    const Bytes in = read_bytes(dir.file("in.jvq")), other = read_bytes(dir.file("other.jvq"));
    const struct {
        const char* what;
        std::string output;
        std::string says;
    } cases[] = {
        {"the input's own name", dir.file("in.jvq"), "the output is the recording itself"},
        {"a hard link to the input", dir.file("hard.png"), "the output is the recording itself"},
        {"a symbolic link to the input", dir.file("soft.png"), "the output is the recording itself"},
        {"another recording", dir.file("other.jvq"), "the output is a recording"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProcessResult r = thumbnail("16", dir.file("in.jvq"), c.output, dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "movra-thumbnailer: " + c.output + ": " + c.says + "\n");
        EXPECT_EQ(read_bytes(dir.file("in.jvq")), in);
        EXPECT_EQ(read_bytes(dir.file("other.jvq")), other);
    }
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"hard.png", "in.jvq", "other.jvq", "soft.png"}));
}

// A PNG beyond the size limit of the process (ulimit -f, as a full disk)
// fails its write: status 1, and the output removed where it was made
// here, emptied where a service had made it.
TEST(Thumbnail, AWriteBeyondTheFileSizeLimitLeavesNoPartialPng) {
    for (bool made_before : {false, true}) {
        SCOPED_TRACE(made_before ? "output made before" : "no output before");
        TempDir dir;
        jvq::RecordingWriter writer(params(2, 320, 200, 50, 0, 0));
        std::vector<uint8_t> noise;
        jvq::make_scene_picture(jvq::Scene::NOISE, 320, 200, 0, noise);
        writer.add_frame(noise.data(), nullptr);
        ASSERT_TRUE(writer.write_file(dir.file("in.jvq")));
        if (made_before) {
            ASSERT_TRUE(write_bytes(dir.file("out.png"), {}));
        }
        // 8 blocks of 512 bytes: the PNG of noise is far larger.
        ProcessResult r = run_shell("ulimit -f 8 && exec " + shell_quote(THUMBNAILER) + " -s 256 " +
                                        shell_quote(dir.file("in.jvq")) + " " + shell_quote(dir.file("out.png")),
                                    dir.path());
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err, "movra-thumbnailer: " + dir.file("out.png") + ": the PNG could not be written\n");
        if (made_before) {
            EXPECT_EQ(read_bytes(dir.file("out.png")), Bytes{});
        }
        EXPECT_EQ(names_in(dir.path()), made_before ? (std::vector<std::string>{"in.jvq", "out.png"})
                                                    : std::vector<std::string>{"in.jvq"});
    }
}

TEST(Thumbnail, AWrongCommandIsStatus2) {
    TempDir dir;
    make_recording(dir.file("in.jvq"), params(1, 32, 16, 50, 0, 0), 3);
    const std::string in = dir.file("in.jvq"), out = dir.file("out.png");
    const std::vector<std::vector<std::string>> commands = {
        {},
        {"-s", "128", in},
        {"-s", "128", in, out, "extra"},
        {"-x", "128", in, out},
        {"-s", "0", in, out},
        {"-s", "-4", in, out},
        {"-s", "12a", in, out},
        {"-s", "", in, out},
        {"-s", "65536", in, out},
        {"-s", "99999999999999999999", in, out},
    };
    for (const auto& args : commands) {
        std::vector<std::string> argv = {THUMBNAILER};
        argv.insert(argv.end(), args.begin(), args.end());
        ProcessResult r = run_program(argv, dir.path());
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "usage: movra-thumbnailer -s SIZE INPUT OUTPUT\n");
        EXPECT_FALSE(fs::exists(out));
    }
}

}  // namespace

namespace {

// SIGINT, SIGTERM, SIGHUP and the other signals that end a program without
// a fault of its own (SIGQUIT, SIGXCPU, SIGALRM, SIGUSR1, SIGPIPE from
// another process), sent at whatever moment they reach it, end
// the thumbnailer as they would any program, with no PNG begun left
// behind: either it was done (status 0, the whole PNG) or it ends by the
// signal with the output as it was, or emptied where it was made before.
// Started with the signal ignored, as a shell starts a job in the
// background, it stays ignored and the PNG is made. The signal is sent
// again and again until the program has ended, so that it also comes while
// the PNG is written.
TEST(Thumbnail, SignalsLeaveNoPartialPng) {
    TempDir fixtures;
    const std::string input = fixtures.file("in.jvq");
    make_recording(input, params(1, 320, 200, 50, 882, 3), 90);
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU, SIGALRM, SIGUSR1, SIGPIPE};
    for (int signal_number : signals) {
        for (bool ignored : {false, true}) {
            for (bool made_before : {false, true}) {
                SCOPED_TRACE(std::string(strsignal(signal_number)) + (ignored ? ", ignored" : "") +
                             (made_before ? ", output made before" : ""));
                TempDir dir;
                const std::string output = dir.file("out.png");
                if (made_before) {
                    ASSERT_TRUE(write_bytes(output, {'o', 'l', 'd'}));
                }
                // The shell ignores the signals, then becomes the
                // thumbnailer, which inherits that; the signal is sent
                // once it is the thumbnailer, and again and again until it
                // has ended. The program is this test's child until it is
                // waited for, so its number names no other process.
                std::vector<std::string> argv = {THUMBNAILER, "-s", "256", input, output};
                if (ignored) {
                    argv.insert(argv.begin(), {"/bin/sh", "-c", "trap '' INT TERM HUP QUIT XCPU ALRM USR1 PIPE; exec \"$0\" \"$@\""});
                }
                RunningProgram program = start_program(argv);
                ASSERT_GT(program.pid, 0);
                auto ended = [&] {
                    siginfo_t info;
                    info.si_pid = 0;
                    return waitid(P_PID, static_cast<id_t>(program.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
                           info.si_pid != 0;
                };
                const std::string exe = "/proc/" + std::to_string(program.pid) + "/exe";
                std::error_code error;
                // A millisecond between looks and between signals leaves
                // the processors to the program (pacing, not waiting).
                const timespec pace = {0, 1000 * 1000};
                while (ignored && !ended() && fs::read_symlink(exe, error) != fs::path(THUMBNAILER))
                    nanosleep(&pace, nullptr);
                while (!ended()) {
                    kill(program.pid, signal_number);
                    nanosleep(&pace, nullptr);
                }
                const int status = wait_for_end(&program);
                const std::string err = program.err;
                if (ignored || status == 0) {
                    EXPECT_EQ(status, 0) << err;
                    Png png;
                    ASSERT_TRUE(read_png(output, dir.path(), &png));
                    EXPECT_EQ(png.width, 256);
                } else {
                    EXPECT_EQ(status, 128 + signal_number) << err;
                    if (made_before) {
                        const Bytes left = read_bytes(output);
                        EXPECT_TRUE(left == (Bytes{'o', 'l', 'd'}) || left.empty());
                    } else {
                        EXPECT_FALSE(fs::exists(output));
                    }
                }
            }
        }
    }
}

}  // namespace
