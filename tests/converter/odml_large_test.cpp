// A real output past 4 GiB: 70 seconds of 768 x 544 pictures at 50 frames a
// second with CD sound, about 4.1 GiB of uncompressed AVI, written to a file
// and to a pipe. ffprobe counts every frame, ffmpeg gives back the pictures
// and sound that went in (compared as MD5 sums, streamed, never held), seeks
// to late frames, and mediainfo names the file OpenDML. The files live in a
// scratch directory removed afterwards; the test is skipped where the disk
// is short.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "avi/raw_layout.h"
#include "command_line.h"
#include "jvq_writer.h"
#include "odml_riff_check.h"
#include "test_recordings.h"
#include "process.h"
#include "temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string MOVRA = MOVRA_PATH;
constexpr int FRAMES = 3500;
constexpr uint64_t DISK_NEEDED = uint64_t{6} << 30;  // the recording, the AVI, and room to spare

// md5sum fed through a pipe, for data too large to hold.
class StreamedMd5 {
public:
    explicit StreamedMd5(const std::string& result_path)
        : path_(result_path), pipe_(popen(("md5sum > " + shell_quote(result_path)).c_str(), "w")) {}
    ~StreamedMd5() { finish(); }
    void add(const Bytes& b) {
        if (pipe_) fwrite(b.data(), 1, b.size(), pipe_);
    }
    // The sum in hex.
    std::string finish() {
        if (pipe_) {
            pclose(pipe_);
            pipe_ = nullptr;
        }
        return read_text(path_).substr(0, 32);
    }

private:
    std::string path_;
    FILE* pipe_;
};

// The "MD5=..." line that ffmpeg's md5 output writes.
std::string ffmpeg_md5(const std::string& path) {
    std::string text = read_text(path);
    return text.rfind("MD5=", 0) == 0 ? text.substr(4, 32) : "missing in " + path + ": " + text;
}

TEST(OdmlLarge, SeventySecondsAt768x544) {
    TempDir dir;
    struct statvfs fs;
    ASSERT_EQ(statvfs(dir.path().c_str(), &fs), 0);
    const uint64_t available = uint64_t{fs.f_bavail} * fs.f_frsize;
    if (available < DISK_NEEDED)
        GTEST_SKIP() << "needs " << (DISK_NEEDED >> 20) << " MiB free in " << dir.path() << ", has "
                     << (available >> 20) << " MiB";

    // The recording, made frame by frame; what went in is summed as it goes,
    // and a few late pictures are kept for the seeks.
    const jvq::RecordingParams p = params(1, 768, 544, 50, 882, 3);
    const std::string src = dir.file("r.jvq"), avi = dir.file("out.avi");
    const std::vector<int> seek_frames = {1000, 2600, 3460};  // in the second, fourth and fifth RIFF
    std::map<int, Bytes> kept;
    std::string video_md5, audio_md5;
    {
        jvq::RecordingWriter writer(p);
        ASSERT_TRUE(writer.stream_to(src, FRAMES));
        StreamedMd5 video(dir.file("video.md5")), audio(dir.file("audio.md5"));
        Bytes picture, pcm;
        for (int i = 0; i < FRAMES; i++) {
            jvq::make_test_picture(p.width, p.height, i, picture);
            jvq::make_test_tone(p, i, pcm);
            writer.add_frame(picture.data(), pcm.data());
            video.add(writer.expected_picture());
            audio.add(pcm);
            for (int f : seek_frames)
                if (f == i) kept[i] = writer.expected_picture();
        }
        ASSERT_TRUE(writer.finish());
        video_md5 = video.finish();
        audio_md5 = audio.finish();
    }
    ASSERT_EQ(video_md5.size(), 32u);

    // To a file: the summary counts every byte, which is the file's length.
    ProcessResult conv = run_program({MOVRA, src, avi}, dir.path());
    ASSERT_EQ(conv.status, 0) << conv.err;
    const RecordingHeader header{1, p.width, p.height, p.audio_samples, p.frame_rate, p.audio_format, FRAMES};
    const RawLayout layout = compute_raw_layout(header, RAW_LAYOUT_LIMITS);
    ASSERT_TRUE(layout.odml);
    const uint64_t length = raw_file_length(layout);
    EXPECT_GT(length, uint64_t{1} << 32);
    FILE* file = fopen(avi.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(fseeko(file, 0, SEEK_END), 0);
    EXPECT_EQ(static_cast<uint64_t>(ftello(file)), length);
    const SizeFigure figure = size_figure(static_cast<int64_t>(length));
    char summary[80];
    snprintf(summary, sizeof summary, "%d frames (0 unused), %d.%02d Mbytes.\n", FRAMES, figure.whole,
             figure.hundredths);
    EXPECT_EQ(conv.err.substr(conv.err.rfind('\r') + 1), summary);

    // The structure, read chunk head by chunk head.
    check_odml_file(read_from_file(file), length,
                    {FRAMES, 882, layout.video_bytes, layout.audio_bytes, uint64_t{1} << 30, layout.riff_count});
    fclose(file);
    EXPECT_EQ(layout.riff_count, 5u);

    ProcessResult probe = run_program({"/usr/bin/ffprobe", "-v", "error", "-count_frames", "-select_streams", "v",
                                       "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", avi},
                                      dir.path());
    ASSERT_EQ(probe.status, 0) << probe.err;
    EXPECT_EQ(probe.out, std::to_string(FRAMES) + "\n");

    // ffmpeg's md5 output sums the raw frames and samples as they come out.
    const std::string sums = " -map 0:v -c:v rawvideo -pix_fmt bgr24 -f md5 ";
    const std::string sound = " -map 0:a -c:a pcm_s16le -f md5 ";
    ProcessResult from_file = run_shell("ffmpeg -nostdin -v error -y -i " + shell_quote(avi) + sums +
                                            shell_quote(dir.file("fv.md5")) + sound + shell_quote(dir.file("fa.md5")),
                                        dir.path());
    ASSERT_EQ(from_file.status, 0) << from_file.err;
    EXPECT_EQ(ffmpeg_md5(dir.file("fv.md5")), video_md5);
    EXPECT_EQ(ffmpeg_md5(dir.file("fa.md5")), audio_md5);

    // Through a pipe, with the bytes on the pipe summed on the way.
    const std::string tap = shell_quote(dir.file("tap"));
    ProcessResult from_pipe = run_shell(
        "set -e; mkfifo " + tap + "; md5sum < " + tap + " > " + shell_quote(dir.file("pipe.md5")) + " & " +
            shell_quote(MOVRA) + " " + shell_quote(src) + " - 2>/dev/null | tee " + tap +
            " | ffmpeg -nostdin -v error -y -i -" + sums + shell_quote(dir.file("pv.md5")) + sound +
            shell_quote(dir.file("pa.md5")) + "; wait",
        dir.path());
    ASSERT_EQ(from_pipe.status, 0) << from_pipe.err;
    EXPECT_EQ(ffmpeg_md5(dir.file("pv.md5")), video_md5);
    EXPECT_EQ(ffmpeg_md5(dir.file("pa.md5")), audio_md5);
    ProcessResult file_sum = run_program({"/usr/bin/md5sum", avi}, dir.path());
    ASSERT_EQ(file_sum.status, 0);
    EXPECT_EQ(read_text(dir.file("pipe.md5")).substr(0, 32), file_sum.out.substr(0, 32))
        << "standard output differs from the file";

    for (int f : seek_frames) {
        ProcessResult seek = run_program({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-ss",
                                          std::to_string(f / 50.0), "-i", avi, "-frames:v", "1", "-f", "rawvideo",
                                          "-pix_fmt", "bgr24", dir.file("seek.bgr")},
                                         dir.path());
        ASSERT_EQ(seek.status, 0) << seek.err;
        EXPECT_TRUE(read_bytes(dir.file("seek.bgr")) == kept[f]) << "frame " << f;
    }

    ProcessResult info = run_program(
        {"/usr/bin/mediainfo", "--Inform=General;%Format_Profile%|%FrameCount%|%Duration%", avi}, dir.path());
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.out, "OpenDML|3500|70000\n");
}

}  // namespace
