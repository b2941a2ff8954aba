// The built converter run as a user runs it: every mode, message and exit
// status, and ffmpeg reading back exactly the pictures and sound that the
// project's recording writer put in.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "jvq_writer.h"
#include "converter_runs.h"
#include "process.h"
#include "temp_dir.h"
#include "test_recordings.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes small recordings into a temporary directory, starts the converter as a separate process
// and compares exit status, standard output, standard error and target file with values fixed
// beforehand. Descriptions, progress and errors are expected on standard error, which leaves
// standard output free for the usage text, the estimate or the AVI itself. The tests that pin
// processors take one run as the reference and hold the later ones to it byte for byte. The
// parameterised tests at the end give the AVI to ffprobe and ffmpeg, and compare what these decode
// with the pictures and sound kept when the recording was made.
const std::string USAGE =
    "MOVRA 20261220\n"
    "\n"
    "usage: movra source.jvq [target.avi [fourcc]]\n"
    "       movra source.jvq - | ffmpeg [filters] -i - [options] target\n"
    "\n"
    "\n";

using MovraTest = ConverterRuns;

// Arguments are judged before the source is looked at: missing.jvq together with a help flag, a
// fourcc of three or five letters or a surplus argument gives the usage text, not the message for
// a source that cannot be opened. Asking for help ends with status 1 too.
TEST_F(MovraTest, UsageText) {
    std::vector<std::vector<std::string>> cases = {
        {},
        {"-h"},
        {"--help"},
        {"missing.jvq", "--help"},
        {"missing.jvq", "out.avi", "-h"},
        {"missing.jvq", "out.avi", "ABC"},
        {"missing.jvq", "out.avi", "ABCDE"},
        {"missing.jvq", "out.avi", "ABCD", "more"},
    };
    for (const auto& args : cases) {
        ProcessResult r = movra(args);
        EXPECT_EQ(r.status, 1);
        // The text, then the installed compressors' codes, if any.
        ASSERT_EQ(r.out.substr(0, USAGE.size()), USAGE);
        // Cannot throw: the assertion before it has already shown that the output is at least as
        // long as USAGE.
        std::string list = r.out.substr(USAGE.size());
        // rfind with position 0 looks for the prefix at the very start only. The empty case is
        // tested first because back() on an empty string is undefined.
        EXPECT_TRUE(list.empty() || (list.rfind("- fourcc codes: ", 0) == 0 && list.back() == '\n')) << list;
        EXPECT_EQ(r.err, "");
    }
    EXPECT_FALSE(access(dir.file("out.avi").c_str(), F_OK) == 0);
}

// Four sources that fail in different ways (absent, altered header, oversized picture, a
// directory) are tried in each of the three modes. The result must not depend on the mode, so the
// source has to be opened before anything is done about the target.
TEST_F(MovraTest, SourceThatCannotBeOpened) {
    Bytes bad_digit = jvq::encode_header(params(1, 4, 4, 50, 0, 0), 0);
    bad_digit[3] = '3';
    write_bytes(dir.file("bad.jvq"), bad_digit);
    // 1024 x 513 is 525312 pixels. No record follows the header and its count is 0, so the refusal
    // can come only from the header.
    Bytes huge = jvq::encode_header(params(1, 1024, 513, 50, 0, 0), 0);
    write_bytes(dir.file("huge.jvq"), huge);
    for (std::string source : {dir.file("missing.jvq"), dir.file("bad.jvq"), dir.file("huge.jvq"), dir.path()}) {
        for (std::vector<std::string> rest : {std::vector<std::string>{}, {dir.file("out.avi")}, {"-"}}) {
            std::vector<std::string> args = {source};
            args.insert(args.end(), rest.begin(), rest.end());
            ProcessResult r = movra(args);
            EXPECT_EQ(r.status, 1) << source;
            // A directory gets a line of its own ahead of the general message; the other three
            // sources get the general message alone.
            const std::string reason = source == dir.path() ? "movra: " + source + " is not a regular file\n" : "";
            EXPECT_EQ(r.err, reason + CANNOT_OPEN) << source;
            EXPECT_EQ(r.out, "") << source;
        }
    }
    // A refused source must leave no empty target behind.
    EXPECT_NE(access(dir.file("out.avi").c_str(), F_OK), 0);
}

// With no target the converter only describes the recording: the description goes to standard
// error, the estimate to standard output, and the status is 0. Sample rate is samples per frame
// times frame rate, so 882 x 50 gives 44100Hz. Video bytes count rows without AVI padding: 33 x 17
// x 3 is 1683, although a row of 99 bytes takes 100 in the file.
TEST_F(MovraTest, DescribeAndEstimate) {
    struct Case {
        jvq::RecordingParams p;
        int frames;
        const char* description;
        const char* estimate;
    };
    std::vector<Case> cases = {
        {params(1, 320, 200, 50, 882, 3), 100, "VIDEO 320x200px 50Hz - AUDIO 2x16b 44100Hz\n",
         "100 frames x (192000+3528 video+audio bytes) ~ 18.63 Mbytes.\n"},
        {params(2, 33, 17, 25, 441, 0), 3, "VIDEO 33x17px 25Hz - AUDIO 1x08b 11025Hz\n",
         "3 frames x (1683+441 video+audio bytes) ~ 0.03 Mbytes.\n"},
        {params(1, 16, 8, 10, 0, 4), 2, "VIDEO 16x8px 10Hz - NO AUDIO\n",
         "2 frames x (384+0 video+audio bytes) ~ 0.03 Mbytes.\n"},
    };
    for (const Case& c : cases) {
        // The records are cut short: the estimate never reads them.
        Bytes header = jvq::encode_header(c.p, c.frames);
        header.insert(header.end(), {0x00, 0x00, 0x01});
        write_bytes(dir.file("r.jvq"), header);
        ProcessResult r = movra({dir.file("r.jvq")});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.description);
        EXPECT_EQ(r.out, c.estimate);
    }
}

// Converts to a file and to standard output and checks both are the same
// AVI, with the expected messages.
TEST_F(MovraTest, FileAndStandardOutputAgreeByteForByte) {
    Recording rec = make_recording(dir.file("r.jvq"), params(2, 37, 21, 25, 441, 2), 40);
    ProcessResult to_file = movra({dir.file("r.jvq"), dir.file("out.avi")});
    ASSERT_EQ(to_file.status, 0) << to_file.err;
    EXPECT_EQ(to_file.out, "");
    Bytes file = read_bytes(dir.file("out.avi"));
    // A row of 37 pixels is 111 bytes, padded to 112; the sound is 441 samples x 2 channels x 1
    // byte, or 882. With an 8-byte header on each chunk a frame takes 3250 bytes. Forty of them,
    // 524 bytes ahead of the first, the 8-byte index header and two 16-byte index entries per
    // frame make 131812.
    const size_t expected_size = 524 + 40 * (8 + 112 * 21 + 8 + 882) + 8 + 40 * 32;
    ASSERT_EQ(file.size(), expected_size);
    // Progress is written every 16 frames and ends in a carriage return, so 40 frames show 16 and
    // 32, and the summary follows on the same terminal line.
    EXPECT_EQ(to_file.err, "VIDEO 37x21px 25Hz - AUDIO 2x08b 11025Hz\n16/40\r32/40\r"
                           "40 frames (0 unused), 0.15 Mbytes.\n");

    ProcessResult to_stdout = movra({dir.file("r.jvq"), "-"});
    ASSERT_EQ(to_stdout.status, 0);
    EXPECT_EQ(to_stdout.err, to_file.err);
    // Compared inside EXPECT_TRUE so that a mismatch does not print both AVIs in full.
    EXPECT_TRUE(to_stdout.out == std::string(file.begin(), file.end()));
}

// A header count above the records is taken as a recording that ended early and succeeds with the
// frames found. A count below them fails, even by one, as does a single stray byte at the end. In
// the same way a broken payload is forgiven only in the last record: of five records, breaking the
// last leaves 4 frames and status 0, breaking the third gives status 1.
TEST_F(MovraTest, RunOutcomes) {
    struct Case {
        const char* name;
        int frames;           // records written
        int32_t frame_count;  // header's count, -1: the records
        // Frame i is empty when i % n is n - 1: with 3, six frames have empty ones at 2 and 5,
        // hence "2 unused"; with 1 all 17 are empty. 0 means none, and is tested before the modulo
        // so that nothing is divided by zero.
        int empty_every;
        int damage;  // 0 none, 1 stray byte at the end, 2 last payload broken, 3 a middle payload broken
        int status;
        std::string tail;  // the end of standard error
    };
    std::vector<Case> cases = {
        {"all converted", 20, -1, 0, 0, 0, "16/20\r20 frames (0 unused), 0.03 Mbytes.\n"},
        {"count above the records", 5, 9, 0, 0, 0, "5 frames (0 unused), 0.03 Mbytes.\n"},
        {"count below the records", 5, 3, 0, 0, 1, WENT_WRONG},
        {"count one below the records", 5, 4, 0, 0, 1, WENT_WRONG},
        {"no frames at all", 0, -1, 0, 0, 0, "0 frames (0 unused), 0.03 Mbytes.\n"},
        {"stray byte after the last record", 5, -1, 0, 1, 1, WENT_WRONG},
        {"last payload broken", 5, -1, 0, 2, 0, "4 frames (0 unused), 0.03 Mbytes.\n"},
        {"middle payload broken", 5, -1, 0, 3, 1, WENT_WRONG},
        {"every frame empty", 17, -1, 1, 0, 0, "16/17\r17 frames (17 unused), 0.03 Mbytes.\n"},
        {"some frames empty", 6, -1, 3, 0, 0, "6 frames (2 unused), 0.03 Mbytes.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        jvq::RecordingParams p = params(1, 8, 6, 50, 0, 0);
        jvq::RecordingWriter writer(p);
        std::vector<uint8_t> picture;
        for (int i = 0; i < c.frames; i++) {
            jvq::make_test_picture(p.width, p.height, i, picture);
            bool broken = (c.damage == 2 && i == c.frames - 1) || (c.damage == 3 && i == 2);
            if (broken) {
                // Blue plane only: the frame's planes are neither all empty nor all full.
                std::vector<uint8_t> payload;
                // 48 is 8 x 6, one byte for each pixel of a single plane.
                std::vector<uint8_t> blue(48, 1);
                jvq::encode_stream(1, blue.data(), blue.size(), 1, payload);
                payload.insert(payload.end(), {0x80, 0x00, 0x80, 0x00});
                writer.add_raw_record(payload);
            } else if (c.empty_every && i % c.empty_every == c.empty_every - 1) {
                // Empty frames still count as converted frames in the summary; they are reported a
                // second time as unused.
                writer.add_empty_frame(nullptr);
            } else {
                writer.add_frame(picture.data(), nullptr);
            }
        }
        Bytes file = writer.bytes(c.frame_count);
        if (c.damage == 1) file.push_back(0);
        write_bytes(dir.file("r.jvq"), file);
        ProcessResult r = movra({dir.file("r.jvq"), dir.file("out.avi")});
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(ends_with(r.err, c.tail)) << r.err;
        // The description comes first whatever happens later. Without any newline, npos + 1 wraps
        // to 0 and the empty string fails the comparison.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "VIDEO 8x6px 50Hz - NO AUDIO\n");
    }
}

// Frames that change much of the picture are decoded ahead on other
// processors: the conversion is the same, to the byte and to the message,
// on one processor as on many, into a file and into a pipe, also where it
// stops at a broken record with records after it (read ahead, or the one
// last record after it), and at one that is the last.
TEST_F(MovraTest, TheSameConversionOnOneProcessorAsOnMany) {
    // The first list gives the reference run. On a machine that offers just one list, the outcome
    // of that run is checked but there is nothing to compare it with.
    const std::vector<std::string> lists = processor_lists();
    ASSERT_FALSE(lists.empty());
    for (int version : {1, 2}) {
        // Of 24 records, -1 breaks none, 9 leaves fourteen after the broken one, 22 leaves exactly
        // one and 23 is the last.
        for (int broken_at : {-1, 9, 22, 23}) {
            SCOPED_TRACE("version " + std::to_string(version) + ", broken record " + std::to_string(broken_at));
            jvq::RecordingParams p = params(version, 320, 200, 25, 441, 2);
            jvq::RecordingWriter writer(p);
            std::vector<uint8_t> picture, tone;
            // Frames of noise, decoded ahead, and every fourth the one
            // before with a few pixels changed, decoded in turn.
            for (int i = 0; i < 24; i++) {
                if (i % 4 == 3) {
                    // The picture outlives the loop's turn, so this alters the one made for the
                    // frame before. It touches offsets 0, 3001, 6002, 9003 and 12004, kept in
                    // range by the modulo, and xor with a nonzero value changes a byte whatever it
                    // held.
                    for (size_t k = 0; k < 5; k++) picture[k * 3001 % picture.size()] ^= 0x5A;
                } else {
                    jvq::make_scene_picture(jvq::Scene::NOISE, p.width, p.height, i, picture);
                }
                jvq::make_test_tone(p, i, tone);
                if (i == broken_at) {
                    // The blue plane only: neither all planes empty nor all full.
                    std::vector<uint8_t> payload, blue(static_cast<size_t>(p.width) * p.height, 7);
                    jvq::encode_stream(version, blue.data(), blue.size(), 1, payload);
                    // This record holds no sound stream either. The frame count in the header
                    // still includes it, as bytes(-1) below counts the records.
                    writer.add_raw_record(payload);
                } else {
                    writer.add_frame(picture.data(), tone.data());
                }
            }
            ASSERT_TRUE(write_bytes(dir.file("r.jvq"), writer.bytes(-1)));
            ProcessResult first;
            Bytes first_file, first_piped;
            for (size_t k = 0; k < lists.size(); k++) {
                SCOPED_TRACE("processors " + lists[k]);
                // taskset limits the converter to the listed processors. Changing into the
                // directory first lets both commands use bare file names, so messages cannot
                // differ by path.
                const std::string pin = "cd " + q(dir.path()) + " && " + HANG_GUARD + "taskset -c " + lists[k] + " " +
                                        q(MOVRA) + " r.jvq ";
                ProcessResult to_file = run_shell(pin + "out.avi", dir.path());
                // Going through cat gives the converter a real pipe, which cannot be sought in,
                // unlike standard output redirected to a file. The status of the pipeline is not
                // compared, because a shell normally reports that of the last command, here cat.
                ProcessResult piped = run_shell(pin + "- | cat > piped.avi", dir.path());
                Bytes file = read_bytes(dir.file("out.avi")), through_pipe = read_bytes(dir.file("piped.avi"));
                EXPECT_EQ(piped.err, to_file.err);
                // File and pipe each have their own reference: their messages must agree, but
                // their bytes are compared only with an earlier run of the same kind.
                if (k == 0) {
                    first = to_file;
                    first_file = file;
                    first_piped = through_pipe;
                    // A broken record with records after it fails the run;
                    // a broken last one ends it with the frames before.
                    if (broken_at == 9 || broken_at == 22) {
                        EXPECT_EQ(first.status, 1);
                        EXPECT_TRUE(ends_with(first.err, WENT_WRONG)) << first.err;
                    } else {
                        EXPECT_EQ(first.status, 0);
                        // With record 23 broken the frames before it, 0 to 22, are kept, so the
                        // summary must say 23.
                        EXPECT_EQ(summary_frame_count(first.err), broken_at < 0 ? 24 : broken_at) << first.err;
                    }
                    // The reference is not compared with itself.
                    continue;
                }
                EXPECT_EQ(to_file.status, first.status);
                EXPECT_EQ(to_file.err, first.err);
                EXPECT_TRUE(file == first_file);
                EXPECT_TRUE(through_pipe == first_piped);
            }
        }
    }
}

// Records of the largest payload the format allows (their planes and sound,
// then bytes that no stream reads) are read ahead fewer at a time: the
// conversion is that of the same records unpadded, on one processor as on
// many, into a file and into a pipe.
TEST_F(MovraTest, RecordsOfTheLargestPayloadConvertAsTheirStreamsOnAnyProcessors) {
    const std::vector<std::string> lists = processor_lists();
    ASSERT_FALSE(lists.empty());
    for (int version : {1, 2}) {
        SCOPED_TRACE("version " + std::to_string(version));
        jvq::RecordingParams p = params(version, 320, 200, 25, 441, 2);
        jvq::RecordingWriter writer(p);
        std::vector<uint8_t> picture, tone;
        for (int i = 0; i < 10; i++) {
            jvq::make_scene_picture(jvq::Scene::NOISE, p.width, p.height, i, picture);
            jvq::make_test_tone(p, i, tone);
            writer.add_frame(picture.data(), tone.data());
        }
        const Bytes plain = writer.bytes(-1);
        // The largest payload of each version; the records follow a header of
        // 20 bytes, each a 4-byte length and then the payload.
        const uint32_t largest = version == 1 ? 2568224 : 2162752;
        const size_t header = 20;
        Bytes padded(plain.begin(), plain.begin() + header);
        // Walks the records of the plain file: each turn reads one length, copies that payload,
        // pads it and moves on by 4 + n bytes.
        for (size_t at = header; at + 4 <= plain.size();) {
            // Lengths are stored with the high byte first. The bytes are widened before the shift,
            // since a uint8_t would otherwise be promoted to int and a large one shifted by 24
            // could overflow it.
            const size_t n = size_t{plain[at]} << 24 | size_t{plain[at + 1]} << 16 | size_t{plain[at + 2]} << 8 | plain[at + 3];
            // Writes the new length in the same order: 2568224 is 0x00273020 and becomes 00 27 30
            // 20.
            for (int shift = 24; shift >= 0; shift -= 8) padded.push_back(static_cast<uint8_t>(largest >> shift));
            padded.insert(padded.end(), plain.begin() + static_cast<ptrdiff_t>(at + 4),
                          plain.begin() + static_cast<ptrdiff_t>(at + 4 + n));
            // Needs n to be no larger than largest, or the unsigned difference would wrap to a
            // huge size.
            padded.resize(padded.size() + (largest - n), 0);
            at += 4 + n;
        }
        // The exact size shows that the walk found all ten records and padded each of them:
        // 25682300 bytes for version 1 and 21627580 for version 2.
        ASSERT_EQ(padded.size(), header + 10 * (4 + size_t{largest}));
        ASSERT_TRUE(write_bytes(dir.file("plain.jvq"), plain));
        ASSERT_TRUE(write_bytes(dir.file("padded.jvq"), padded));
        const std::string in_dir = "cd " + q(dir.path()) + " && " + HANG_GUARD;
        // The reference run is the unpadded recording, without taskset.
        ProcessResult want = run_shell(in_dir + q(MOVRA) + " plain.jvq plain.avi", dir.path());
        ASSERT_EQ(want.status, 0) << want.err;
        ASSERT_EQ(run_shell(in_dir + q(MOVRA) + " plain.jvq - | cat > plain_piped.avi", dir.path()).status, 0);
        const Bytes want_file = read_bytes(dir.file("plain.avi")), want_piped = read_bytes(dir.file("plain_piped.avi"));
        for (const std::string& list : lists) {
            SCOPED_TRACE("processors " + list);
            const std::string pin = in_dir + "taskset -c " + list + " " + q(MOVRA) + " padded.jvq ";
            ProcessResult to_file = run_shell(pin + "out.avi", dir.path());
            EXPECT_EQ(to_file.status, 0);
            // The messages must match too, so neither the progress nor the final size may depend
            // on the length of the records.
            EXPECT_EQ(to_file.err, want.err);
            EXPECT_TRUE(read_bytes(dir.file("out.avi")) == want_file);
            ProcessResult piped = run_shell(pin + "- | cat > piped.avi", dir.path());
            EXPECT_EQ(piped.err, want.err);
            EXPECT_TRUE(read_bytes(dir.file("piped.avi")) == want_piped);
        }
    }
}

// A target that is the recording itself, by name or through a symbolic link, must be refused
// before it is opened for writing, since truncating it would destroy the source. The description
// is still expected first, because the source has been opened by then.
TEST_F(MovraTest, TargetsThatCannotBeCreated) {
    make_recording(dir.file("r.jvq"), params(1, 8, 6, 50, 0, 0), 2);
    Bytes before = read_bytes(dir.file("r.jvq"));
    ASSERT_EQ(symlink(dir.file("r.jvq").c_str(), dir.file("link.avi").c_str()), 0);
    for (std::string target : {dir.file("no/such/dir/out.avi"), dir.file("r.jvq"), dir.file("link.avi")}) {
        ProcessResult r = movra({dir.file("r.jvq"), target});
        EXPECT_EQ(r.status, 1) << target;
        EXPECT_EQ(r.err, "VIDEO 8x6px 50Hz - NO AUDIO\n" + CANNOT_CREATE) << target;
        EXPECT_EQ(r.out, "");
    }
    // Guards against a refusal that comes too late: the status could be right with the recording
    // already emptied.
    EXPECT_EQ(read_bytes(dir.file("r.jvq")), before);
    // Standard output appending to the recording itself is refused as well.
    ProcessResult r = run_shell(shell_quote(MOVRA) + " " + shell_quote(dir.file("r.jvq")) + " - >> " +
                                    shell_quote(dir.file("r.jvq")),
                                dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_bytes(dir.file("r.jvq")), before);
    // And so is standard output on another recording, appended to or opened
    // in place; a file of anything else takes the AVI.
    make_recording(dir.file("other.jvq"), params(2, 8, 6, 50, 0, 0), 1);
    const Bytes other = read_bytes(dir.file("other.jvq"));
    ASSERT_TRUE(write_bytes(dir.file("notes.txt"), Bytes{'n', 'o', 't', 'e', 's', '\n'}));
    // Both redirects leave existing content in place. A plain > would not do here: the shell
    // empties the file before the converter starts, and there would be no recording left to
    // recognise.
    for (const char* redirect : {" >> ", " 1<> "}) {
        SCOPED_TRACE(redirect);
        const std::string run = "cd " + q(dir.path()) + " && " + q(MOVRA) + " r.jvq -" + redirect;
        ProcessResult onto = run_shell(run + "other.jvq", dir.path());
        EXPECT_EQ(onto.status, 1);
        EXPECT_EQ(onto.err, "VIDEO 8x6px 50Hz - NO AUDIO\n" + CANNOT_CREATE);
        EXPECT_EQ(read_bytes(dir.file("other.jvq")), other);
        EXPECT_EQ(run_shell(run + "notes.txt", dir.path()).status, 0);
    }
    const Bytes notes = read_bytes(dir.file("notes.txt"));
    // The text was 6 bytes, so a longer file shows that the AVI was accepted.
    ASSERT_GT(notes.size(), 6u);
    // Appended after the text, then written over it from the start.
    EXPECT_EQ(Bytes(notes.begin(), notes.begin() + 4), (Bytes{'R', 'I', 'F', 'F'}));
}

// A target named for another container still gets the AVI, with one line of
// warning; other names get none.
TEST_F(MovraTest, ATargetNamedForAnotherContainerIsWarnedOf) {
    make_recording(dir.file("r.jvq"), params(1, 8, 6, 50, 0, 0), 2);
    const std::string described = "VIDEO 8x6px 50Hz - NO AUDIO\n";
    // The suffix is matched in any case but quoted as typed, and only the last one counts:
    // game.mp4.avi gets no warning, nor does mp4, which has no dot.
    const struct {
        const char* name;
        const char* suffix;  // null: no warning
    } cases[] = {
        {"game.mp4", ".mp4"}, {"game.MKV", ".MKV"}, {"game.Mov", ".Mov"}, {"game.webm", ".webm"},
        {"game.avi", nullptr}, {"game.mp4.avi", nullptr}, {"mp4", nullptr}, {"game.mp3", nullptr},
    };
    for (const auto& c : cases) {
        for (const std::string& code : {std::string(), std::string("FFV1")}) {
            SCOPED_TRACE(std::string(c.name) + " " + code);
            const std::string target = dir.file(c.name);
            std::vector<std::string> args = {dir.file("r.jvq"), target};
            // Without a code the argument is left out altogether; an empty one would be a fourcc
            // of the wrong length.
            if (!code.empty()) args.push_back(code);
            ProcessResult r = movra(args);
            EXPECT_EQ(r.status, 0);
            const std::string warning =
                c.suffix ? "movra: warning: " + target + " is written as an AVI, not as " + c.suffix + "\n" : "";
            EXPECT_EQ(r.err.substr(0, described.size() + warning.size()), described + warning);
            // Searches after the expected text, so a second warning fails, as does any warning for
            // a name that should get none.
            EXPECT_EQ(r.err.find("warning", described.size() + warning.size()), std::string::npos) << r.err;
            const Bytes file = read_bytes(target);
            // In a RIFF file bytes 8 to 11 hold the form type. The size is tested first so that a
            // short file fails instead of being read past its end.
            EXPECT_EQ(file.size() > 12 ? std::string(file.begin() + 8, file.begin() + 12) : "", "AVI ");
        }
    }
}

TEST_F(MovraTest, ATargetThatCannotTakeTheBytesIsNotReportedConverted) {
    // Small enough to sit in the stream's buffer until the target is closed.
    make_recording(dir.file("r.jvq"), params(1, 8, 6, 50, 0, 0), 3);
    // /dev/full can be opened but fails every write for lack of space. The error is therefore
    // WENT_WRONG and not CANNOT_CREATE, and it must replace the summary: the converter has to
    // check the final flush or close before it reports success.
    ProcessResult file = movra({dir.file("r.jvq"), "/dev/full"});
    EXPECT_EQ(file.status, 1);
    EXPECT_EQ(file.err, "VIDEO 8x6px 50Hz - NO AUDIO\n" + WENT_WRONG);
    ProcessResult piped = run_shell(shell_quote(MOVRA) + " " + shell_quote(dir.file("r.jvq")) + " - > /dev/full", dir.path());
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.err, "VIDEO 8x6px 50Hz - NO AUDIO\n" + WENT_WRONG);
}

// ffmpeg reading the AVI back, from a file and from a pipe.
struct RoundTripCase {
    // Not owned: it points into the static labels of round_trip_cases.
    const char* name;
    // samples is per channel and frame, 0 for a silent recording. In format, bit 0 means 16-bit
    // sound, bit 1 stereo, and the bits from 2 up hold the line mode.
    int version, width, height, rate, samples, format, frames;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct; without it a failure would print the raw bytes.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class MovraFfmpegTest : public ::testing::TestWithParam<RoundTripCase> {
protected:
    TempDir dir;
};

// Decodes video and sound in one run, which matters for a pipe that can be read only once. The
// input goes into the command unquoted, so callers quote a path themselves and pass "-" for
// standard input. An empty audio_out leaves the sound out, since mapping a stream that does not
// exist would make ffmpeg fail.
std::string ffmpeg_decode(const std::string& input, const std::string& video_out,
                          const std::string& audio_out, int format) {
    std::string cmd = "ffmpeg -nostdin -v error -y -i " + input + " -map 0:v -f rawvideo -pix_fmt bgr24 " +
                      shell_quote(video_out);
    if (!audio_out.empty())
        cmd += std::string(" -map 0:a ") + ((format & 1) ? "-f s16le -c:a pcm_s16le " : "-f u8 -c:a pcm_u8 ") +
               shell_quote(audio_out);
    return cmd;
}

TEST_P(MovraFfmpegTest, GivesBackThePicturesAndSound) {
    const RoundTripCase& c = GetParam();
    const std::string src = dir.file("r.jvq"), avi = dir.file("out.avi");
    Recording rec = make_recording(src, params(c.version, c.width, c.height, c.rate, c.samples, c.format), c.frames);
    ProcessResult conv = run_program({MOVRA, src, avi}, dir.path());
    ASSERT_EQ(conv.status, 0) << conv.err;

    // What ffprobe reads from the header and the chunks.
    ProcessResult probe = run_program(
        {"/usr/bin/ffprobe", "-v", "error", "-count_frames", "-show_entries",
         "stream=codec_type,codec_name,width,height,r_frame_rate,nb_read_frames,sample_rate,channels,"
         "bits_per_sample",
         "-of", "default=nw=1", avi},
        dir.path());
    ASSERT_EQ(probe.status, 0) << probe.err;
    // Searched for as one block, so it relies on the order in which ffprobe prints these fields,
    // not on the order of the request.
    std::string video = "codec_name=rawvideo\ncodec_type=video\nwidth=" + std::to_string(c.width) +
                        "\nheight=" + std::to_string(c.height) + "\nr_frame_rate=" + std::to_string(c.rate) +
                        "/1\nnb_read_frames=" + std::to_string(c.frames) + "\n";
    EXPECT_NE(probe.out.find(video), std::string::npos) << probe.out;
    if (c.samples) {
        const int bits = (c.format & 1) ? 16 : 8;
        std::string audio = std::string("codec_name=") + (bits == 16 ? "pcm_s16le" : "pcm_u8") +
                            "\ncodec_type=audio\nsample_rate=" + std::to_string(c.samples * c.rate) +
                            "\nchannels=" + ((c.format & 2) ? "2" : "1") +
                            "\nbits_per_sample=" + std::to_string(bits) + "\n";
        EXPECT_NE(probe.out.find(audio), std::string::npos) << probe.out;
    } else {
        // A silent recording must have no audio stream at all, not an empty one.
        EXPECT_EQ(probe.out.find("codec_type=audio"), std::string::npos);
    }

    // Empty names stand for silence: the decoder then skips the sound, and so does the comparison
    // loop below.
    const std::string audio_file = c.samples ? dir.file("a.pcm") : "", audio_pipe = c.samples ? dir.file("pa.pcm") : "";
    ProcessResult from_file = run_shell(ffmpeg_decode(shell_quote(avi), dir.file("v.bgr"), audio_file, c.format), dir.path());
    ASSERT_EQ(from_file.status, 0) << from_file.err;
    // The status checked here is normally ffmpeg's, the last in the pipeline; a converter that
    // stopped early shows up in the decoded sizes below.
    ProcessResult from_pipe = run_shell(shell_quote(MOVRA) + " " + shell_quote(src) + " - | " +
                                            ffmpeg_decode("-", dir.file("pv.bgr"), audio_pipe, c.format),
                                        dir.path());
    ASSERT_EQ(from_pipe.status, 0) << from_pipe.err;

    for (const std::string& v : {dir.file("v.bgr"), dir.file("pv.bgr")}) {
        Bytes decoded = read_bytes(v);
        ASSERT_EQ(decoded.size(), rec.pictures.size()) << v;
        EXPECT_TRUE(decoded == rec.pictures) << v;
    }
    for (const std::string& a : {audio_file, audio_pipe}) {
        if (a.empty()) continue;
        Bytes decoded = read_bytes(a);
        ASSERT_EQ(decoded.size(), rec.sound.size()) << a;
        EXPECT_TRUE(decoded == rec.sound) << a;
    }
}

std::vector<RoundTripCase> round_trip_cases() {
    std::vector<RoundTripCase> cases;
    // The cases keep only pointers to these strings, and GoogleTest uses them long after this
    // function has returned, hence static.
    static std::vector<std::string> labels;
    // Growing the vector would move the strings and leave earlier c_str() pointers dangling. 22
    // labels are added, well within the reserve; keep it above the number of cases.
    labels.reserve(64);
    const int formats[] = {-1, 0, 1, 2, 3};
    const char* sound_names[] = {"silent", "mono8", "mono16", "stereo8", "stereo16"};
    for (int version : {1, 2})
        for (int f = 0; f < 5; f++)
            for (int line_mode : {0, 1}) {
                labels.push_back("v" + std::to_string(version) + "_" + sound_names[f] + "_lines" +
                                 std::to_string(line_mode));
                int samples = formats[f] < 0 ? 0 : 441;
                // Stereo 16-bit sound with line mode 1 gives 3 | 4 = 7; a silent case keeps only
                // the line mode.
                int format = (formats[f] < 0 ? 0 : formats[f]) | (line_mode << 2);
                cases.push_back({labels.back().c_str(), version, 37, 21, 25, samples, format, 18});
            }
    labels.push_back("wide_v1_lines2");
    // A row of 1366 pixels is 4098 bytes and needs two bytes of padding; 3 | 8 is stereo 16-bit
    // with line mode 2.
    cases.push_back({labels.back().c_str(), 1, 1366, 4, 50, 882, 3 | 8, 3});
    labels.push_back("width1_v2_lines3");
    // The narrowest picture: 3 bytes of pixel and 1 of padding in each row. 12 is line mode 3
    // without sound.
    cases.push_back({labels.back().c_str(), 2, 1, 9, 5, 0, 12, 5});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Recordings, MovraFfmpegTest, ::testing::ValuesIn(round_trip_cases()),
                         [](const ::testing::TestParamInfo<RoundTripCase>& param_info) { return std::string(param_info.param.name); });

}  // namespace
