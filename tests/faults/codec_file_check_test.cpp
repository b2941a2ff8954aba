// The file codec mode leaves when the system holds back: a file-size limit
// or a file system too small for even the header, an encoder that loses a
// frame or fails for want of memory, a muxer that refuses a packet. Each
// file left is read back by ffprobe and ffmpeg, from the file and from a
// pipe, and holds exactly the frames before the failure, each whole.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "converter_runs.h"
#include "jvq_writer.h"
#include "test_recordings.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string CODES[] = {"FFV1", "MJPG", "DIB ", "H264"};

// `err` without the line that says the file `target` holds `held` frames of
// more written. An encoder that holds frames back, or the threads of one,
// may fail on them after the last frame was handed over, or the file may
// refuse them then: the run learns it only from the file, and says so.
// Which of them comes first depends on the threads' turns.
std::string without_short_line(const std::string& err, const std::string& target, int held) {
    const std::string begin = "movra: " + target + " holds " + std::to_string(held) + " of the ";
    const size_t at = err.find(begin);
    if (at == std::string::npos) return err;
    const size_t end = err.find(" frames written\n", at);
    if (end == std::string::npos || err.find('\n', at) < end) return err;
    return err.substr(0, at) + err.substr(end + 16);
}

class CodecFileCheck : public ConverterRuns {
protected:
    // The frames ffprobe reads in the file, and in it from a pipe.
    int frames_read(const std::string& avi) {
        const std::string file = probe_frames(avi, dir.path());
        ProcessResult pipe = run_shell("cat " + q(avi) + " | ffprobe -v error -count_frames -select_streams v "
                                       "-show_entries stream=nb_read_frames -of csv=p=0 -",
                                       dir.path());
        EXPECT_EQ(pipe.status, 0) << pipe.err;
        EXPECT_EQ(file, pipe.out) << "from a pipe";
        return file == "N/A\n" ? 0 : atoi(file.c_str());
    }
    // Decodes the file's video to top-down bgr24 and its sound to 16-bit
    // PCM, from the file and from a pipe, which must agree.
    bool decode(const std::string& avi, Bytes* pictures, Bytes* sound) {
        const std::string outputs = " -map 0:v -f rawvideo -pix_fmt bgr24 " + q(dir.file("v.bgr")) +
                                    " -map 0:a? -f s16le -c:a pcm_s16le " + q(dir.file("a.pcm"));
        ProcessResult r = run_shell("ffmpeg -nostdin -v error -y -i " + q(avi) + outputs, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        *pictures = read_bytes(dir.file("v.bgr"));
        *sound = read_bytes(dir.file("a.pcm"));
        ProcessResult p = run_shell("cat " + q(avi) + " | ffmpeg -nostdin -v error -y -i -" + outputs, dir.path());
        EXPECT_EQ(p.status, 0) << p.err;
        EXPECT_TRUE(read_bytes(dir.file("v.bgr")) == *pictures) << "from a pipe";
        EXPECT_TRUE(read_bytes(dir.file("a.pcm")) == *sound) << "from a pipe";
        return r.status == 0;
    }
    // The converter run with the preloaded library that has encoders and
    // the muxer fail, `settings` its variables.
    ProcessResult movra_failing(const std::string& settings, const std::string& words) {
        const char* asan = getenv("ASAN_OPTIONS");
        ProcessResult r = run_shell(HANG_GUARD + "env LD_PRELOAD=" + q(REFUSE_ENCODER_LIBRARY) + " " + settings +
                                        " ASAN_OPTIONS=" + q(std::string(asan ? asan : "") + ":verify_asan_link_order=0") +
                                        " " + q(MOVRA) + " " + words,
                                    dir.path());
        EXPECT_NE(r.status, TIMED_OUT) << "the converter did not end: " << words;
        return r;
    }
};

// A small file system, mounted for the test and gone with it; none without
// root. A tmpfs of `size`, or, for a size of "ext4:N" (N in KiB), an ext4
// file system of 8 MiB on a loop device, filled up to N KiB of free room.
// A tmpfs gives back what a refused fallocate took; ext4 keeps what it got,
// and lengthens the file for it.
struct SmallFileSystem {
    std::string path;
    bool mounted = false;
    SmallFileSystem(const std::string& where, const std::string& size) : path(where) {
        if (size.empty() || geteuid() != 0) return;
        mkdir(path.c_str(), 0755);
        if (size.compare(0, 5, "ext4:") != 0) {
            mounted = mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
            return;
        }
        const std::string image = path + ".img";
        const std::string make = "truncate -s 8M " + image + " && mkfs.ext4 -q -m 0 " + image +
                                 " >/dev/null 2>&1 && mount -o loop " + image + " " + path + " 2>/dev/null";
        mounted = system(make.c_str()) == 0;
        if (mounted) fill_to(static_cast<uint64_t>(std::stoi(size.substr(5))) << 10);
    }
    // Takes all free room but `room` bytes, in a file of its own.
    void fill_to(uint64_t room) {
        const int fd = open((path + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
        off_t length = 0;
        for (int i = 0; i < 8 && fd >= 0; i++) {
            struct statvfs fs;
            if (fstatvfs(fd, &fs) != 0) break;
            const uint64_t free_bytes = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
            if (free_bytes <= room) break;
            const off_t more = static_cast<off_t>(free_bytes - room);
            if (posix_fallocate(fd, length, more) != 0) break;
            length += more;
        }
        if (fd >= 0) close(fd);
    }
    ~SmallFileSystem() {
        // Detached even while something still has a file open in it, so
        // that it is never left mounted.
        if (mounted) umount2(path.c_str(), MNT_DETACH);
    }
};

// Where not even the header and the file's end fit (a size limit of 1 to 8
// KiB, a tmpfs of 4 or 8 KiB), the old target keeps its bytes and one line
// says why; where the header fits but no frame (16 KiB, the frames being
// larger), the target becomes a finished AVI of no frame that ffprobe and
// ffmpeg read, from the file and from a pipe. Either way the run fails.
TEST_F(CodecFileCheck, ATargetWithoutRoomForTheHeaderKeepsItsBytes) {
    make_recording(dir.file("r.jvq"), params(1, 320, 200, 50, 882, 3), 10);
    const Bytes small_old_file = {'O', 'L', 'D', '\n'};
    // Longer than the limit: what it holds already is no room once emptied.
    const Bytes large_old_file(64 << 10, 'O');
    struct Place {
        std::string label;
        std::string limit;  // ulimit -f of sh, in blocks of 512 bytes
        std::string tmpfs;  // a tmpfs's size
        bool header_fits;
    };
    std::vector<Place> places = {{"a size limit of 1 KiB", "2", "", false}, {"a size limit of 4 KiB", "8", "", false},
                                 {"a size limit of 8 KiB", "16", "", false}, {"a size limit of 16 KiB", "32", "", true},
                                 {"a tmpfs of 4 KiB", "", "4k", false}, {"a tmpfs of 8 KiB", "", "8k", false},
                                 {"ext4 with 4 KiB free", "", "ext4:4", false},
                                 {"ext4 with 8 KiB free", "", "ext4:8", false}};
    for (const Place& place : places) {
        std::string where = "small-" + place.tmpfs;
        std::replace(where.begin(), where.end(), ':', '-');
        SmallFileSystem small(dir.file(where), place.tmpfs);
        if (!place.tmpfs.empty() && !small.mounted) {
            std::cout << "[   SKIP   ] a small file system needs root (and a loop device for ext4): "
                      << place.label << " not tried\n";
            continue;
        }
        const std::string target = place.tmpfs.empty() ? dir.file("t.avi") : small.path + "/t.avi";
        for (const std::string& code : CODES) for (const Bytes* old : {&small_old_file, &large_old_file}) {
            // What does not fit a 16 KiB limit beside a header of 10 to 13
            // KiB: a frame of the uncompressed code.
            if (place.header_fits && code != "DIB ") continue;
            if (old == &large_old_file && (!place.tmpfs.empty() || place.header_fits)) continue;
            const Bytes& old_file = *old;
            SCOPED_TRACE(place.label + ", " + code + (old == &large_old_file ? ", over 64 KiB" : ""));
            ASSERT_TRUE(write_bytes(target, old_file));
            const std::string limit = place.limit.empty() ? "" : "ulimit -f " + place.limit + "; ";
            ProcessResult r = run_shell(limit + HANG_GUARD + q(MOVRA) + " " + q(dir.file("r.jvq")) + " " +
                                            q(target) + " " + q(code),
                                        dir.path());
            // A frame-threaded encoder (the uncompressed code's too) may
            // have taken every frame before the first was refused.
            r.err = without_short_line(r.err, target, 0);
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_TRUE(ends_with(r.err, WENT_WRONG)) << r.err;
            EXPECT_EQ(r.err.find("is not a whole AVI"), std::string::npos) << r.err;
            if (!place.header_fits) {
                EXPECT_TRUE(read_bytes(target) == old_file) << "the old target was changed";
                EXPECT_TRUE(ends_with(r.err, "] no room for the file's header: the file is left as it was\n" + WENT_WRONG))
                    << r.err;
                EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;
                continue;
            }
            EXPECT_TRUE(ends_with(r.err, "] no room for more in the file: it is finished as it stands\n" + WENT_WRONG))
                << r.err;
            EXPECT_EQ(frames_read(target), 0);
        }
    }
}

// An encoder that loses a frame (a thread of it without memory for the
// picture) and goes on with the next: the file ends before the frame lost,
// and holds every frame before it whole, with their sound; no empty chunk
// stands for the lost one.
TEST_F(CodecFileCheck, AFrameTheEncoderLostEndsTheFileBeforeIt) {
    const jvq::RecordingParams p = params(2, 32, 24, 25, 441, 3);
    Recording rec = make_recording(dir.file("r.jvq"), p, 20);
    const size_t picture = 32 * 24 * 3, sound = 441 * 4;
    for (const char* code : {"FFV1", "MJPG", "HFYU"}) {
        SCOPED_TRACE(code);
        // The sixth frame is lost: five go into the file.
        ProcessResult r = movra_failing("LOSE_FRAME_AT=6", q(dir.file("r.jvq")) + " " + q(dir.file("out.avi")) + " " + q(code));
        r.err = without_short_line(r.err, dir.file("out.avi"), 5);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("] frame 5 was lost: the file ends before it\n"), std::string::npos) << r.err;
        EXPECT_TRUE(ends_with(r.err, WENT_WRONG)) << r.err;
        EXPECT_EQ(r.err.find("is not a whole AVI"), std::string::npos) << r.err;
        EXPECT_EQ(frames_read(dir.file("out.avi")), 5);
        Bytes pictures, pcm;
        ASSERT_TRUE(decode(dir.file("out.avi"), &pictures, &pcm));
        EXPECT_EQ(pictures.size(), 5 * picture);
        if (std::string(code) != "MJPG") {
            EXPECT_TRUE(pictures == Bytes(rec.pictures.begin(), rec.pictures.begin() + 5 * picture));
        }
        EXPECT_TRUE(pcm == Bytes(rec.sound.begin(), rec.sound.begin() + 5 * sound));
    }
}

// A muxer that refuses a packet for want of memory: the file is still
// finished, its sizes settled and its index written, for the packets that
// went in before, in every code; H264 too, whose encoder holds frames back.
TEST_F(CodecFileCheck, AMuxerThatRefusesAPacketLeavesAFinishedFile) {
    const jvq::RecordingParams p = params(1, 64, 48, 25, 0, 0);
    make_recording(dir.file("r.jvq"), p, 40);
    for (const std::string& code : CODES) {
        SCOPED_TRACE(code);
        ProcessResult r = movra_failing("REFUSE_MUX_AFTER=12", q(dir.file("r.jvq")) + " " + q(dir.file("out.avi")) + " " + q(code));
        r.err = without_short_line(r.err, dir.file("out.avi"), 12);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(ends_with(r.err, WENT_WRONG)) << r.err;
        EXPECT_EQ(r.err.find("is not a whole AVI"), std::string::npos) << r.err;
        // No sound: each packet is a frame.
        EXPECT_EQ(frames_read(dir.file("out.avi")), 12);
        ProcessResult probed = run_shell("ffprobe -v error -select_streams v -show_entries stream=nb_frames -of csv=p=0 " +
                                             q(dir.file("out.avi")),
                                         dir.path());
        EXPECT_EQ(probed.out, "12\n") << "the header's count";
    }
}

// An encoder of the MPEG family (MJPG, FMP4) that cannot get memory for a
// picture fails with a bare -1: the run says so as memory, not as
// "Operation not permitted". Another encoder's -1 (ZMBV's after a deflate
// error) is said as it is. Either way the file holds the frames before.
TEST_F(CodecFileCheck, AnEncoderWithoutMemorySaysSo) {
    make_recording(dir.file("r.jvq"), params(1, 32, 24, 25, 441, 3), 20);
    const struct {
        const char* code;
        const char* says;
    } cases[] = {{"MJPG", "Cannot allocate memory"}, {"FMP4", "Cannot allocate memory"},
                 {"ZMBV", "Operation not permitted"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const std::string target = dir.file(std::string("out-") + c.code + ".avi");
        ProcessResult r = movra_failing("REFUSE_FRAME_AFTER=8 REFUSE_FRAME_ERROR=-1",
                                        q(dir.file("r.jvq")) + " " + q(target) + " " + c.code);
        r.err = without_short_line(r.err, target, 8);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(std::string("] frame 8 could not be compressed: ") + c.says + "\n"), std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("is not a whole AVI"), std::string::npos) << r.err;
        EXPECT_EQ(frames_read(target), 8);
    }
}

}  // namespace
