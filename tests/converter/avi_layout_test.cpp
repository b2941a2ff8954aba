// The uncompressed AVI: header fields, chunks, padding, index, and the
// refusal of a target that is the recording itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "avi/avi_output.h"
#include "raw_avi_files.h"
#include "temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads the uncompressed AVI writer's output back and checks it byte by byte. The AviHeader tests
// look at the header block alone, at fixed offsets, against literal values. The RawWriterTest
// tests send frames of a known pattern through `write_file`, then derive sizes and offsets
// themselves, compare hashes, or compare two files with each other; the last two open targets that
// must be refused. With or without sound the header fills 512 bytes, so the 12-byte head of the
// movi list ends at 524, where the first frame's chunk begins.
uint32_t le32(const Bytes& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint32_t le16(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8; }
std::string id(const Bytes& b, size_t at) { return std::string(b.begin() + at, b.begin() + at + 4); }

// The argument order differs from the order of the members: rate comes before samples here, but
// samples before rate in RecordingHeader. The initialiser is positional, so swapping two of these
// ints would still compile.
RecordingHeader make_header(int w, int h, int rate, int samples, int format, int frames) {
    return RecordingHeader{1, w, h, samples, rate, format, frames};
}

// The layout is computed from the same header that is written, so the sizes in the block belong to
// its own picture and sound.
Bytes header_of(const RecordingHeader& h) { return avi_header_bytes(h, compute_raw_layout(h, RAW_LAYOUT_LIMITS)); }

// The sizes build on one another: 320 pixels of 3 bytes make a row of 960, 200 rows make 192000,
// and the 8-byte chunk head gives 192008 for a frame. A silent frame needs one index entry of 16
// bytes.
TEST(AviHeader, VideoOnly320x200) {
    Bytes b = header_of(make_header(320, 200, 50, 0, 0, 1000));
    RawLayout l = compute_raw_layout(make_header(320, 200, 50, 0, 0, 1000), RAW_LAYOUT_LIMITS);
    EXPECT_EQ(l.row_stride, 960u);
    EXPECT_EQ(l.video_bytes, 192000u);
    EXPECT_EQ(l.frame_bytes, 192008u);
    EXPECT_EQ(l.index_entry_bytes, 16u);
    struct Field {
        size_t at;
        uint32_t value;
    };
    // Pairs of offset and value. At 4 stands the file size less 8: 524 + 1000 * (192008 + 16) =
    // 192024524. At 36 stand the bytes per second, 192008 * 50 = 9600400. At 216 the JUNK chunk's
    // size, 292, carries the header from 220 to 512.
    for (Field f : std::vector<Field>{{4, 192024524}, {16, 192}, {28, 56}, {32, 20000}, {36, 9600400},
                                      {44, 0x10}, {48, 1000}, {56, 1}, {64, 320}, {68, 200},
                                      {92, 116}, {104, 56}, {128, 1}, {132, 50}, {140, 1000},
                                      {144, 192000}, {168, 40}, {172, 40}, {176, 320}, {180, 200},
                                      {192, 192000}, {216, 292}})
        EXPECT_EQ(le32(b, f.at), f.value) << "offset " << f.at;
    EXPECT_EQ(le16(b, 160), 320u);
    EXPECT_EQ(le16(b, 162), 200u);
    EXPECT_EQ(le16(b, 184), 1u);
    EXPECT_EQ(le16(b, 186), 24u);
    EXPECT_EQ(id(b, 0) + id(b, 8) + id(b, 12) + id(b, 20) + id(b, 24), "RIFFAVI LISThdrlavih");
    EXPECT_EQ(id(b, 88) + id(b, 96) + id(b, 100) + id(b, 108) + id(b, 112) + id(b, 164),
              "LISTstrlstrhvidsDIB strf");
    EXPECT_EQ(id(b, 212), "JUNK");
    // ASSERT stops at the first wrong byte, so a misplaced header does not report hundreds of
    // them.
    for (size_t i = 220; i < 512; i++) ASSERT_EQ(b[i], 0) << i;
}

// A sound frame of 882 samples, two channels and 2 bytes each is 882 * 4 = 3528 bytes. The frame
// grows by that and a second chunk head, 192008 + 3528 + 8 = 195544, and has two index entries.
TEST(AviHeader, StereoSound320x200) {
    Bytes b = header_of(make_header(320, 200, 50, 882, 3, 1000));
    RawLayout l = compute_raw_layout(make_header(320, 200, 50, 882, 3, 1000), RAW_LAYOUT_LIMITS);
    EXPECT_EQ(l.audio_bytes, 3528u);
    EXPECT_EQ(l.frame_bytes, 195544u);
    EXPECT_EQ(l.index_entry_bytes, 32u);
    struct Field {
        size_t at;
        uint32_t value;
    };
    // The sound's stream list sits at 212, where the silent file has JUNK. Its 92 bytes and 8-byte
    // head raise the header list from 192 to 292 and shrink JUNK by the same 100, from 292 to 192,
    // so the block still ends at 512. The sound's rate is 882 * 50 = 44100 samples or 176400 bytes
    // a second, and its length 882 * 1000 = 882000 samples.
    for (Field f : std::vector<Field>{{4, 195576524}, {16, 292}, {36, (192000 + 3528 + 16) * 50},
                                      {44, 0x110}, {56, 2}, {216, 92}, {228, 56}, {236, 0},
                                      {252, 4}, {256, 176400}, {264, 882000}, {268, 3528},
                                      {272, 0xFFFFFFFF}, {276, 4}, {292, 16}, {300, 44100},
                                      {304, 176400}, {316, 192}})
        EXPECT_EQ(le32(b, f.at), f.value) << "offset " << f.at;
    EXPECT_EQ(id(b, 212) + id(b, 220) + id(b, 224) + id(b, 232) + id(b, 288) + id(b, 312),
              "LISTstrlstrhaudsstrfJUNK");
    EXPECT_EQ(le16(b, 296), 1u);   // PCM
    EXPECT_EQ(le16(b, 298), 2u);   // channels
    EXPECT_EQ(le16(b, 308), 4u);   // block
    EXPECT_EQ(le16(b, 310), 16u);  // bits
    for (size_t i = 320; i < 512; i++) ASSERT_EQ(b[i], 0) << i;
}

TEST(AviHeader, MicrosecondsPerFrameRoundHalfUp) {
    struct Case {
        int rate;
        uint32_t usec;
    };
    // A million divided by the rate, to the nearest whole number: 60 gives 16666.67 and becomes
    // 16667, 30 gives 33333.33 and becomes 33333, 255 gives 3921.57 and becomes 3922.
    for (Case c : std::vector<Case>{{50, 20000}, {60, 16667}, {30, 33333}, {3, 333333}, {1, 1000000}, {255, 3922}})
        EXPECT_EQ(le32(header_of(make_header(8, 8, c.rate, 0, 0, 1)), 32), c.usec) << c.rate;
}

// Format 3 describes 16-bit stereo, but the sample count decides whether there is a sound stream.
// With none, the stream count is 1 and JUNK follows the video list directly.
TEST(AviHeader, SoundBitsWithoutSamplesMakeOneStream) {
    Bytes b = header_of(make_header(16, 16, 25, 0, 3, 4));
    EXPECT_EQ(le32(b, 56), 1u);
    EXPECT_EQ(id(b, 212), "JUNK");
}

// Writes F-frame files through the writer and reads them back.
class RawWriterTest : public ::testing::Test {
protected:
    // Google Test builds a new fixture for each test, so the cases looped over inside one test
    // share this object.
    RawAviFiles files;

    // A picture whose bytes name their frame, position and channel, and
    // sound that names its frame.
    Bytes write_file(const RecordingHeader& h, int frames_written, uint64_t* bytes_written) {
        RawAviFiles::Written w = files.write(h, frames_written, [&h](int i, Bytes& image, Bytes& audio) {
            // The pixel number is split over two bytes because one would repeat after 256 pixels;
            // the 321x2 picture has 642. Pixel 300 is stored as 44 and 1, so a shifted or swapped
            // row shows up.
            for (int p = 0; p < h.width * h.height; p++) {
                image[4 * p] = static_cast<uint8_t>(i);
                image[4 * p + 1] = static_cast<uint8_t>(p);
                image[4 * p + 2] = static_cast<uint8_t>(p >> 8);
                image[4 * p + 3] = 0x5A;  // never written
            }
            for (size_t a = 0; a < audio.size(); a++) audio[a] = static_cast<uint8_t>(a + i);
        });
        *bytes_written = w.bytes_written;
        return w.bytes;
    }
};

TEST_F(RawWriterTest, ChunksPaddingAndIndex) {
    struct Case {
        const char* name;
        int width, height, samples, format, frames, written;
        uint32_t stride, audio_bytes;
    };
    // The last two figures are the expected padded row and sound bytes per frame. Width 321 needs
    // 963 bytes and is padded to 964, width 1 needs 3 and gets 4. Seven samples of format 2, 8-bit
    // stereo, are 14 bytes.
    std::vector<Case> cases = {
        {"no sound", 8, 4, 0, 0, 3, 3, 24, 0},
        {"odd width 321", 321, 2, 0, 0, 2, 2, 964, 0},
        {"width 1", 1, 3, 0, 0, 2, 2, 4, 0},
        {"mono 8-bit, odd chunk", 4, 2, 881, 0, 3, 3, 12, 881},
        {"stereo 16-bit", 5, 3, 882, 3, 2, 2, 16, 3528},
        {"no frames", 4, 4, 0, 0, 0, 0, 12, 0},
        {"stops after 3 of 10", 6, 2, 7, 2, 10, 3, 20, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHeader h = make_header(c.width, c.height, 50, c.samples, c.format, c.frames);
        uint64_t written = 0;
        Bytes b = write_file(h, c.written, &written);
        // A file that ends early is finished for the frames it holds.
        const int frames = c.written;
        const bool sound = c.samples != 0;
        // p is the picture's bytes, ab2 the sound's rounded up to even, s a frame's bytes with
        // chunk heads, e its index bytes. For the mono case p = 12 * 2 = 24, ab2 = 882, s = 32 +
        // 890 = 922 and e = 32.
        const uint32_t p = c.stride * c.height;
        const uint32_t ab2 = c.audio_bytes + (c.audio_bytes & 1);
        const uint32_t s = p + 8 + (sound ? ab2 + 8 : 0);
        const uint32_t e = sound ? 32 : 16;
        const size_t movi_end = 524 + static_cast<size_t>(c.written) * s;
        // A fatal check, because the reads below index the vector without bounds checks. The mono
        // case comes to 524 + 3 * 922 + 8 + 3 * 32 = 3394 bytes.
        ASSERT_EQ(b.size(), movi_end + 8 + static_cast<size_t>(frames) * e);
        EXPECT_EQ(written, b.size());
        EXPECT_EQ(le32(b, 4), 524 + frames * (s + e));
        EXPECT_EQ(le32(b, 48), static_cast<uint32_t>(frames)) << "dwTotalFrames";
        EXPECT_EQ(le32(b, 140), static_cast<uint32_t>(frames)) << "video dwLength";
        if (sound) {
            EXPECT_EQ(le32(b, 264), frames * static_cast<uint32_t>(c.samples)) << "sound dwLength";
        }
        EXPECT_EQ(id(b, 512) + id(b, 520), "LISTmovi");
        // The list's size counts the four letters "movi" as well as the frames, but not its own
        // 8-byte head.
        EXPECT_EQ(le32(b, 516), 4 + frames * s);

        for (int i = 0; i < c.written; i++) {
            size_t at = 524 + i * static_cast<size_t>(s);
            ASSERT_EQ(id(b, at), "00db");
            ASSERT_EQ(le32(b, at + 4), p);
            for (int y = 0; y < c.height; y++) {
                for (uint32_t x = 0; x < c.stride; x++) {
                    // x counts bytes of the stored row, so x / 3 is the pixel and x % 3 its
                    // channel. Past 3 * width the byte is padding and must be 0.
                    size_t pix = static_cast<size_t>(y) * c.width + x / 3;
                    uint8_t want = 0;
                    if (x < 3u * c.width) {
                        uint8_t bgr[3] = {static_cast<uint8_t>(i), static_cast<uint8_t>(pix),
                                          static_cast<uint8_t>(pix >> 8)};
                        want = bgr[x % 3];
                    }
                    ASSERT_EQ(b[at + 8 + y * c.stride + x], want) << "frame " << i << " row " << y << " byte " << x;
                }
            }
            if (!sound) continue;
            at += 8 + p;
            ASSERT_EQ(id(b, at), "01wb");
            // The chunk states the sound's true size, 881 in the odd case, while the next chunk
            // starts after the padded 882.
            ASSERT_EQ(le32(b, at + 4), c.audio_bytes);
            for (uint32_t a = 0; a < c.audio_bytes; a++) ASSERT_EQ(b[at + 8 + a], static_cast<uint8_t>(a + i));
            if (c.audio_bytes & 1) {
                EXPECT_EQ(b[at + 8 + c.audio_bytes], 0);
            }
        }

        ASSERT_EQ(id(b, movi_end), "idx1");
        EXPECT_EQ(le32(b, movi_end + 4), frames * e);
        size_t entry = movi_end + 8;
        for (int i = 0; i < frames; i++) {
            EXPECT_EQ(id(b, entry), "00db");
            EXPECT_EQ(le32(b, entry + 4), 0x10u);
            // Index offsets count from the word "movi", not from the start of the file, so the
            // first frame is at 4. In the mono case the second frame's picture is at 4 + 922 = 926
            // and its sound at 926 + 24 + 8 = 958.
            EXPECT_EQ(le32(b, entry + 8), 4 + i * s);
            EXPECT_EQ(le32(b, entry + 12), p);
            entry += 16;
            if (!sound) continue;
            EXPECT_EQ(id(b, entry), "01wb");
            EXPECT_EQ(le32(b, entry + 8), 4 + i * s + p + 8);
            EXPECT_EQ(le32(b, entry + 12), c.audio_bytes);
            entry += 16;
        }
    }
}

// FNV-1a over the whole file: enough to notice any changed byte.
uint64_t fnv1a(const Bytes& b) {
    uint64_t h = 0xcbf29ce484222325ull;
    // The product is meant to overflow: unsigned arithmetic wraps modulo 2 to the 64th, which the
    // hash relies on.
    for (uint8_t c : b) h = (h ^ c) * 0x100000001b3ull;
    return h;
}

// Outputs within the classic layout's 32-bit sizes, pinned byte for byte.
TEST_F(RawWriterTest, ClassicLayoutBytesArePinned) {
    struct Case {
        const char* name;
        int width, height, rate, samples, format, frames, written;
        uint64_t length, hash;
    };
    // The lengths follow from the layout: an empty file has 532 bytes, and three silent 8x4 frames
    // add 3 * (96 + 8 + 16) = 360, making 892. The hashes also depend on the pattern in
    // `write_file`, so changing that pattern changes them even if the writer stays the same.
    std::vector<Case> cases = {
        {"no sound", 8, 4, 50, 0, 0, 3, 3, 892, 0xd4c49e2430a686f1ull},
        {"odd width 321", 321, 2, 25, 0, 0, 2, 2, 4436, 0x81545cf1d484455eull},
        {"mono 8-bit, odd chunk", 4, 2, 50, 881, 0, 3, 3, 3394, 0xd5e9b631ab6a9c8eull},
        {"stereo 16-bit", 5, 3, 60, 882, 3, 2, 2, 7780, 0x9b78157341e2c65eull},
        {"mono 16-bit at 3 a second", 12, 7, 3, 100, 1, 16, 16, 8532, 0xac0f29193ce43150ull},
        {"no frames", 4, 4, 50, 0, 0, 0, 0, 532, 0xf8f1686e1c83d10full},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t written = 0;
        Bytes b = write_file(make_header(c.width, c.height, c.rate, c.samples, c.format, c.frames),
                             c.written, &written);
        EXPECT_EQ(b.size(), c.length);
        EXPECT_EQ(fnv1a(b), c.hash);
    }
}

// A file that ends before the header's count, or whose count is negative,
// is the file of a recording of exactly the frames written.
TEST_F(RawWriterTest, EarlyEndGivesTheFileOfTheFramesWritten) {
    struct Case {
        const char* name;
        int width, height, samples, format;
        int32_t frames;
        int written;
    };
    std::vector<Case> cases = {
        {"stops after 3 of 10", 6, 2, 7, 2, 10, 3},
        {"count far above what is written", 6, 2, 7, 2, 100000, 2},
        {"none of 5", 5, 3, 882, 3, 5, 0},
        // The run converts no frames of a negative count.
        {"negative count", 6, 2, 7, 2, -1, 0},
        {"negative count, silent", 320, 200, 0, 0, -5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t written = 0, exact_written = 0;
        // The two files differ only in the frame count their headers announce: `exact` names the
        // number really written. Equal bytes therefore show that the announced count leaves no
        // trace in sizes, lengths or index.
        const Bytes early = write_file(make_header(c.width, c.height, 50, c.samples, c.format, c.frames),
                                       c.written, &written);
        const Bytes exact = write_file(make_header(c.width, c.height, 50, c.samples, c.format, c.written),
                                       c.written, &exact_written);
        EXPECT_EQ(early.size(), exact.size());
        EXPECT_TRUE(early == exact);
        EXPECT_EQ(written, early.size());
    }
}

TEST_F(RawWriterTest, RefusesTheRecordingAsTarget) {
    const TempDir& dir = files.dir;
    // The fixture's directory must already hold this file, since `link` fails on a missing source.
    // Its three bytes are compared at the end.
    std::string src = dir.file("source.jvq");
    ASSERT_EQ(link(src.c_str(), dir.file("hard.avi").c_str()), 0);
    ASSERT_EQ(symlink(src.c_str(), dir.file("soft.avi").c_str()), 0);
    RecordingHeader h = make_header(4, 4, 50, 0, 0, 1);
    // Four ways to name one file: its own path, a hard link, a symbolic link and a path with "/./"
    // in it. Comparing the names as text would catch just the first.
    for (std::string name : {src, dir.file("hard.avi"), dir.file("soft.avi"), dir.path() + "/./source.jvq"}) {
        RawOutput out{};
        EXPECT_EQ(files.open(&out, name, h), TARGET_REFUSED) << name;
        EXPECT_FALSE(writer_is_open(&out.target));
    }
    // The contents must survive too: a target opened for writing before the check would already
    // have been emptied.
    EXPECT_EQ(read_bytes(src), (Bytes{1, 2, 3}));
}

// A missing parent directory gives the same TARGET_REFUSED as the recording itself. The calls
// after it show that an output which never opened can still be closed and queried: its length is 0
// and it does not count as failed.
TEST_F(RawWriterTest, UncreatableTargetFails) {
    AviOutput out{};
    RecordingHeader h = make_header(4, 4, 50, 0, 0, 1);
    EXPECT_EQ(files.open(&out.raw, files.dir.file("no/such/dir.avi"), h), TARGET_REFUSED);
    close_target(&out);  // nothing open, nothing happens
    EXPECT_EQ(finished_length(&out), 0u);
    EXPECT_FALSE(target_failed(&out));
}

}  // namespace
