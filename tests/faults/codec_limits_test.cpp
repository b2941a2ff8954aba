// Codec mode where the system holds back: a limit on the tasks a run may
// have, which refuses the encoders' and the converter's threads, and
// encoders that cannot be set up or fail in the middle of a run, as when
// memory runs out. Every run goes through a guard against a hang.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "converter_runs.h"
#include "jvq_writer.h"
#include "odml_riff_check.h"
#include "task_limit.h"
#include "test_recordings.h"

namespace {

using Bytes = std::vector<uint8_t>;

class CodecLimits : public ConverterRuns {
protected:
    // Decodes the file's video to top-down bgr24 and its sound to 16-bit
    // PCM, in the test's directory.
    bool decode(const std::string& avi) {
        ProcessResult r = run_shell("ffmpeg -nostdin -v error -y -i " + q(avi) + " -map 0:v -f rawvideo -pix_fmt bgr24 " +
                                        q(dir.file("v.bgr")) + " -map 0:a -f s16le -c:a pcm_s16le " + q(dir.file("a.pcm")),
                                    dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        return r.status == 0;
    }
    // The same run with encoders that refuse, through the preloaded library;
    // `settings` are its variables.
    ProcessResult movra_refused(const std::string& settings, const std::string& words) {
        const char* asan = getenv("ASAN_OPTIONS");
        return movra_guarded_with("env LD_PRELOAD=" + q(REFUSE_ENCODER_LIBRARY) + " " + settings +
                                      " ASAN_OPTIONS=" + q(std::string(asan ? asan : "") + ":verify_asan_link_order=0") +
                                      " ",
                                  words);
    }
    ProcessResult movra_guarded_with(const std::string& prefix, const std::string& words) {
        ProcessResult r = run_shell(HANG_GUARD + prefix + q(MOVRA) + " " + words, dir.path());
        EXPECT_NE(r.status, TIMED_OUT) << "the converter did not end: " << words;
        return r;
    }
};

// With as few tasks as the uncompressed conversion needs, down to its one
// thread, every code converts: the encoders, their converters and the
// compressor's workers make do with the threads they get. Nothing of the
// libraries reaches the terminal, and the pictures and sound come back.
TEST_F(CodecLimits, EveryCodeConvertsWithTheThreadsItGets) {
    const jvq::RecordingParams p = params(1, 64, 48, 50, 882, 3);
    Recording rec = make_recording(dir.file("r.jvq"), p, 20);
    for (int max : {1, 2, 4, 40}) {
        TaskLimit limit(max);
        if (!limit.made()) {
            std::cout << "[   SKIP   ] a limit on tasks needs root and a pids cgroup: not tried\n";
            return;
        }
        for (const char* code : {"FFV1", "ZMBV", "MJPG", "HFYU", "MPNG", "ULRG", "DIB ", "H264"}) {
            SCOPED_TRACE(std::to_string(max) + " tasks, " + code);
            ProcessResult r = run_shell(HANG_GUARD + limit.inside(q(MOVRA) + " " + q(dir.file("r.jvq")) + " " +
                                                                  q(dir.file("out.avi")) + " " + q(code)),
                                        dir.path());
            EXPECT_EQ(r.status, 0) << r.err;
            // The description, the progress and the summary, nothing else.
            const std::string head = "VIDEO 64x48px 50Hz - AUDIO 2x16b 44100Hz\n16/20\r20 frames (0 unused), ";
            EXPECT_EQ(r.err.substr(0, head.size()), head) << r.err;
            EXPECT_TRUE(ends_with(r.err, " Mbytes.\n")) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
            if (!decode(dir.file("out.avi"))) continue;
            const Bytes pictures = read_bytes(dir.file("v.bgr"));
            EXPECT_EQ(pictures.size(), rec.pictures.size());
            if (std::string(code) != "MJPG" && std::string(code) != "H264") {
                EXPECT_TRUE(pictures == rec.pictures);
            }
            EXPECT_TRUE(read_bytes(dir.file("a.pcm")) == rec.sound);
        }
    }
}

// A compressor that takes the picture but then cannot be set up ends the
// run before anything is written: an existing target keeps its bytes, a new
// name is not left behind, and one line says what failed.
TEST_F(CodecLimits, ACompressorThatCannotBeSetUpLeavesTheTargetAsItWas) {
    make_recording(dir.file("r.jvq"), params(1, 16, 8, 50, 441, 3), 4);
    const Bytes old_file(5000, 7);
    for (bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "over an old file" : "a new name");
        unlink(dir.file("out.avi").c_str());
        if (existing) {
            ASSERT_TRUE(write_bytes(dir.file("out.avi"), old_file));
        }
        // The first open is the check of the picture, before the target.
        ProcessResult r = movra_refused("REFUSE_OPEN_AFTER=1", q(dir.file("r.jvq")) + " " + q(dir.file("out.avi")) + " FFV1");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "VIDEO 16x8px 50Hz - AUDIO 2x16b 22050Hz\nmovra: the FFV1 compressor could not be set up\n" +
                             WENT_WRONG);
        if (existing) {
            EXPECT_TRUE(read_bytes(dir.file("out.avi")) == old_file);
        } else {
            EXPECT_NE(access(dir.file("out.avi").c_str(), F_OK), 0);
        }
    }
}

// An encoder that fails in the middle of a run fails it with one line of
// the library's word of why, and nothing else of the library's, and the
// file is finished for the frames before the failure, their sound with
// them.
TEST_F(CodecLimits, AnEncoderThatFailsInTheMiddleFinishesTheFile) {
    const jvq::RecordingParams p = params(2, 32, 24, 25, 441, 3);
    Recording rec = make_recording(dir.file("r.jvq"), p, 40);
    for (const char* code : {"FFV1", "HFYU", "DIB ", "MJPG"}) {
        SCOPED_TRACE(code);
        ProcessResult r = movra_refused("REFUSE_FRAME_AFTER=10", q(dir.file("r.jvq")) + " " + q(dir.file("out.avi")) +
                                                                     " " + q(code));
        EXPECT_EQ(r.status, 1);
        const std::string described = "VIDEO 32x24px 25Hz - AUDIO 2x16b 11025Hz\n";
        const std::string why = "] frame 10 could not be compressed: Cannot allocate memory\n";
        EXPECT_EQ(r.err.substr(0, described.size()), described);
        EXPECT_NE(r.err.find(why), std::string::npos) << r.err;
        EXPECT_TRUE(ends_with(r.err, why + WENT_WRONG)) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;
        ASSERT_TRUE(decode(dir.file("out.avi")));
        const size_t picture = 32 * 24 * 3, sound = 441 * 4;
        const Bytes pictures = read_bytes(dir.file("v.bgr"));
        EXPECT_EQ(pictures.size(), 10 * picture);
        if (std::string(code) != "MJPG") {
            EXPECT_TRUE(pictures == Bytes(rec.pictures.begin(), rec.pictures.begin() + 10 * picture));
        }
        EXPECT_TRUE(read_bytes(dir.file("a.pcm")) == Bytes(rec.sound.begin(), rec.sound.begin() + 10 * sound));
    }
}

// A file system that takes the bytes but cannot set the file's length at
// the end, where the room claimed ahead is given back: the library says in
// one line that the file could not be written completely, and the end check
// finds the room's zeros after the last RIFF, so the run fails. Its frames
// and sound are all there.
TEST_F(CodecLimits, ALengthThatCannotBeSetAtTheEndIsSaid) {
    const jvq::RecordingParams p = params(1, 32, 24, 50, 441, 3);
    Recording rec = make_recording(dir.file("r.jvq"), p, 10);
    for (const char* code : {"FFV1", "DIB "}) {
        SCOPED_TRACE(code);
        ProcessResult r = movra_refused("REFUSE_LENGTH=1", q(dir.file("r.jvq")) + " " + q(dir.file("out.avi")) + " " + q(code));
        EXPECT_NE(r.err.find("] the file could not be written completely\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("movra: " + dir.file("out.avi") + " is not a whole AVI: bytes follow its last RIFF, at byte "),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(ends_with(r.err, WENT_WRONG)) << r.err;
        ASSERT_TRUE(decode(dir.file("out.avi")));
        EXPECT_TRUE(read_bytes(dir.file("v.bgr")) == rec.pictures);
        EXPECT_TRUE(read_bytes(dir.file("a.pcm")) == rec.sound);
    }
}

// A codec file's chunks as the reader finds them.
struct CodecFile {
    uint64_t length = 0;
    std::vector<RiffChunk> chunks;
    uint64_t movi_type = 0;    // the movi list's type, from which idx1 counts
    uint64_t first_data = 0;   // the first chunk inside movi
    std::vector<size_t> data;  // the stream chunks in movi ("00dc", "01wb"), in file order
    size_t idx1 = SIZE_MAX;
    int video = 0, sound = 0;
};

bool read_codec_file(const Bytes& bytes, CodecFile* f, std::string* why) {
    f->length = bytes.size();
    if (!walk_riff(read_from_bytes(bytes), bytes.size(), &f->chunks, why)) return false;
    for (size_t i = 0; i < f->chunks.size(); i++) {
        const RiffChunk& c = f->chunks[i];
        if (c.id == "LIST" && c.type == "movi") {
            f->movi_type = c.at + 8;
            f->first_data = c.at + 12;
        } else if (c.id == "idx1") {
            f->idx1 = i;
        } else if (c.depth == 2 && (c.id == "00dc" || c.id == "01wb") && f->movi_type) {
            f->data.push_back(i);
            (c.id == "00dc" ? f->video : f->sound)++;
        }
    }
    return true;
}

uint32_t le32(const Bytes& b, uint64_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// The most a finished file of the first `frames` frames (each with its
// sound chunk, where there is sound) may need: its header, its chunks with
// their pad bytes, an idx1 entry (16 bytes) and a standard index entry (8)
// for each, as the muxer writes once a file has several RIFFs, and the
// RIFF, movi and idx1 heads and a standard index's head for each stream.
// `full` is the file of every frame.
uint64_t most_needed(const CodecFile& full, int frames) {
    uint64_t bytes = full.first_data + 32 + 32 * (full.sound ? 2 : 1);
    int video = 0, sound = 0;
    for (size_t i : full.data) {
        const RiffChunk& c = full.chunks[i];
        int& kept = c.id == "00dc" ? video : sound;
        if (kept >= frames) continue;
        kept++;
        bytes += 8 + c.size + (c.size & 1) + 24;
    }
    return bytes;
}

// A codec run under a file-size limit keeps as many frames as fit: every
// frame it keeps, its sound, indexes and heads within the limit, and one
// frame more would not have been (with the room for the sound of its time
// that is on its way). The frames are the first ones, none skipped, exactly
// as the run without a limit wrote them, their sound with them, and the
// file is whole: its RIFF and list sizes span exactly their bytes, idx1
// names every chunk, and the headers count the frames kept. The limits are
// put where a miscount of the room shows: a byte or two per chunk short of
// a frame's need, and just above it. Pictures of noise between plain ones
// make frames of very unequal sizes, and the compressed ones are of odd and
// even sizes.
TEST_F(CodecLimits, AFileUnderASizeLimitKeepsEveryFrameThatFits) {
    const jvq::RecordingParams silent = params(1, 24, 16, 50, 0, 0);
    {
        jvq::RecordingWriter writer(silent);
        std::vector<uint8_t> picture(24 * 16 * 3);
        uint32_t noise = 12345;
        for (int i = 0; i < 120; i++) {
            for (size_t k = 0; k < picture.size(); k++) {
                noise = noise * 1103515245 + 12345;
                picture[k] = i % 3 == 1 ? static_cast<uint8_t>(noise >> 24) : static_cast<uint8_t>(k / 48 + i);
            }
            writer.add_frame(picture.data(), nullptr);
        }
        ASSERT_TRUE(writer.write_file(dir.file("silent.jvq")));
    }
    make_recording(dir.file("sound.jvq"), params(1, 32, 24, 50, 441, 3), 80);
    // With one task the compressor has no workers: each frame is in the
    // file before its sound comes, whose room the frame's claim held.
    struct Case {
        const char* recording;
        const char* code;
        int tasks;  // 0: no limit
    };
    // HFYU's frame threads hold frames that are written after a refused one.
    for (const Case& c : {Case{"silent.jvq", "FFV1", 0}, Case{"silent.jvq", "HFYU", 0}, Case{"sound.jvq", "DIB ", 0},
                          Case{"sound.jvq", "FFV1", 0}, Case{"sound.jvq", "DIB ", 1}}) {
        SCOPED_TRACE(std::string(c.recording) + " " + c.code + " " + std::to_string(c.tasks) + " tasks");
        TaskLimit tasks(c.tasks);
        if (c.tasks && !tasks.made()) {
            std::cout << "[   SKIP   ] a limit on tasks needs root and a pids cgroup: one task not tried\n";
            continue;
        }
        const auto limited = [&](const std::string& command) { return c.tasks ? tasks.inside(command) : command; };
        const std::string source = dir.file(c.recording);
        ProcessResult r = movra_guarded(q(source) + " " + q(dir.file("full.avi")) + " " + q(c.code));
        ASSERT_EQ(r.status, 0) << r.err;
        const Bytes full_bytes = read_bytes(dir.file("full.avi"));
        CodecFile full;
        std::string why;
        ASSERT_TRUE(read_codec_file(full_bytes, &full, &why)) << why;
        ASSERT_GE(full.data.size(), 2u);
        ASSERT_NE(full.idx1, SIZE_MAX);
        const int frames = full.video;
        ASSERT_TRUE(full.sound == 0 || full.sound == frames);
        // The sound chunk on its way when a frame is written.
        const uint64_t ahead = full.sound ? 8 + full.chunks[full.data[1]].size + 24 : 0;

        // Limits in the shell's 512-byte blocks.
        std::vector<uint64_t> limits;
        int odd = 0, pad_limits = 0;
        for (int k = 1; k <= frames; k++) {
            const uint64_t need = most_needed(full, k);
            odd += full.chunks[full.data[(full.sound ? 2 : 1) * (k - 1)]].size & 1;
            // Past the first few dozen frames an index entry short of 24
            // bytes adds up to a block.
            if (k == frames / 3 + 7 || k == frames / 2 + 7 || k == frames * 3 / 4) {
                limits.push_back((need - 1) / 512);            // just short of the frame
                limits.push_back((need + ahead + 511) / 512);  // just enough
            }
            // Short by no more than the frames' pad bytes: two such limits.
            if (need % 512 != 0 && need % 512 <= static_cast<uint64_t>(odd) && pad_limits < 2) {
                limits.push_back(need / 512);
                pad_limits++;
            }
        }
        for (uint64_t blocks : limits) {
            const uint64_t limit = blocks * 512;
            if (limit >= full.length) continue;
            SCOPED_TRACE("a limit of " + std::to_string(limit) + " bytes");
            unlink(dir.file("out.avi").c_str());
            r = run_shell("ulimit -f " + std::to_string(blocks) + "; " + HANG_GUARD +
                              limited(q(MOVRA) + " " + q(source) + " " + q(dir.file("out.avi")) + " " + q(c.code)),
                          dir.path());
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(ends_with(r.err, WENT_WRONG)) << r.err;
            const Bytes bytes = read_bytes(dir.file("out.avi"));
            CodecFile f;
            ASSERT_TRUE(read_codec_file(bytes, &f, &why)) << why;
            ASSERT_FALSE(f.chunks.empty()) << "an empty file";
            const int kept = f.video;
            EXPECT_LE(most_needed(full, kept), limit) << kept << " frames kept";
            EXPECT_GT(most_needed(full, kept + 1) + ahead, limit) << kept << " frames kept";
            EXPECT_GT(kept, 0);
            EXPECT_EQ(f.sound, full.sound ? kept : 0);
            // One RIFF, its chunks those of the file without a limit, up to
            // the frames kept.
            EXPECT_EQ(f.chunks[0].size + uint64_t{8}, f.length);
            ASSERT_EQ(f.first_data, full.first_data);
            ASSERT_LE(f.data.size(), full.data.size());
            for (size_t j = 0; j < f.data.size(); j++) {
                const RiffChunk& mine = f.chunks[f.data[j]];
                const RiffChunk& theirs = full.chunks[full.data[j]];
                ASSERT_EQ(mine.id + std::to_string(mine.size) + "@" + std::to_string(mine.at),
                          theirs.id + std::to_string(theirs.size) + "@" + std::to_string(theirs.at))
                    << "chunk " << j;
                ASSERT_TRUE(std::equal(bytes.begin() + mine.at, bytes.begin() + mine.at + 8 + mine.size,
                                       full_bytes.begin() + theirs.at))
                    << "chunk " << j;
            }
            // idx1 right after movi, an entry for each chunk, as in the
            // file without a limit.
            ASSERT_NE(f.idx1, SIZE_MAX);
            const RiffChunk& idx1 = f.chunks[f.idx1];
            EXPECT_EQ(idx1.at + 8 + idx1.size, f.length);
            ASSERT_EQ(idx1.size, 16 * f.data.size());
            EXPECT_TRUE(std::equal(bytes.begin() + idx1.at + 8, bytes.begin() + idx1.at + 8 + idx1.size,
                                   full_bytes.begin() + full.chunks[full.idx1].at + 8));
            // The counts: avih's total frames, each stream header's length.
            int streams = 0;
            for (const RiffChunk& h : f.chunks) {
                if (h.id == "avih") {
                    EXPECT_EQ(le32(bytes, h.at + 8 + 16), static_cast<uint32_t>(kept)) << "dwTotalFrames";
                }
                if (h.id != "strh") continue;
                const bool video = std::string(reinterpret_cast<const char*>(&bytes[h.at + 8]), 4) == "vids";
                EXPECT_EQ(le32(bytes, h.at + 8 + 32), static_cast<uint32_t>(video ? kept : kept * 441))
                    << "dwLength";
                streams++;
            }
            EXPECT_EQ(streams, full.sound ? 2 : 1);
        }
        // And ffmpeg reads such a file, from the file and from a pipe, to
        // the first frames of the file without a limit.
        const auto frame_sums = [&](const std::string& input) {
            ProcessResult p = run_shell(input + " -map 0:v -f framemd5 - | grep -v '^#'", dir.path());
            EXPECT_EQ(p.err, "");
            std::vector<std::string> lines;
            for (size_t at = 0, end; (end = p.out.find('\n', at)) != std::string::npos; at = end + 1)
                lines.push_back(p.out.substr(at, end - at));
            return lines;
        };
        const std::vector<std::string> all = frame_sums("ffmpeg -nostdin -v error -i " + q(dir.file("full.avi")));
        const std::vector<std::string> kept = frame_sums("ffmpeg -nostdin -v error -i " + q(dir.file("out.avi")));
        EXPECT_EQ(frame_sums("cat " + q(dir.file("out.avi")) + " | ffmpeg -nostdin -v error -i -"), kept);
        ASSERT_EQ(all.size(), static_cast<size_t>(frames));
        ASSERT_GT(kept.size(), 0u);
        EXPECT_TRUE(std::equal(kept.begin(), kept.end(), all.begin()));
    }
}

// A run killed (SIGKILL: nothing of the program runs after it) onto a
// larger old file leaves no old byte behind what it wrote, in both modes:
// the codec file was emptied before its header went out, the uncompressed
// one opened empty. The old file is sparse, 200 MB long, with a mark at its
// end and one inside the first megabyte; the whole AVI would take a
// fraction of that.
TEST_F(CodecLimits, AKilledRunLeavesNoOldBytesOfALargerTarget) {
    make_empty_recording(dir.file("small.jvq"), params(1, 8, 6, 50, 0, 0), 200000);
    make_empty_recording(dir.file("large.jvq"), params(1, 320, 200, 50, 0, 0), 20000);
    const std::string target = dir.file("out.avi");
    const std::string mark = "the old file's own bytes";
    for (const std::vector<std::string>& args : {std::vector<std::string>{dir.file("small.jvq"), target},
                                                 std::vector<std::string>{dir.file("large.jvq"), target, "FFV1"}}) {
        SCOPED_TRACE(args.size() == 3 ? "codec mode" : "uncompressed");
        ASSERT_TRUE(write_marked_sparse_file(target, 200L << 20, mark, {1L << 20, 200L << 20}));
        std::vector<std::string> argv = {MOVRA};
        argv.insert(argv.end(), args.begin(), args.end());
        RunningProgram run = start_program(argv);
        ASSERT_TRUE(read_err_until(&run, "16/")) << run.err;
        kill(run.pid, SIGKILL);
        const int status = wait_for_end(&run);
        EXPECT_EQ(status, 128 + SIGKILL) << "the run ended before it was killed: " << run.err;
        const Bytes left = read_bytes(target);
        EXPECT_LT(left.size(), size_t{64} << 20);
        EXPECT_TRUE(std::search(left.begin(), left.end(), mark.begin(), mark.end()) == left.end());
        // What there is of the new file, if anything yet: codec mode claims
        // the file's room (zeros) before its header leaves the muxer's
        // buffer, so a file still all zeros has had nothing written yet.
        if (std::any_of(left.begin(), left.end(), [](uint8_t b) { return b != 0; })) {
            EXPECT_EQ(std::string(left.begin(), left.begin() + std::min<size_t>(4, left.size())), "RIFF");
        }
    }
}

}  // namespace
