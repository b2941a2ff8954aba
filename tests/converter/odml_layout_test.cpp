// The OpenDML layout: where it takes over from the classic one, how frames
// are spread over RIFFs, and the files the writer makes, read back as nested
// chunks; small frames and lowered limits make several RIFFs of a few frames.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "avi/avi_output.h"
#include "raw_avi_files.h"
#include "odml_riff_check.h"
#include "process.h"
#include "temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

RecordingHeader make_header(int w, int h, int rate, int samples, int format, int32_t frames) {
    return RecordingHeader{1, w, h, samples, rate, format, frames};
}

uint32_t le32(const Bytes& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

uint64_t riff_length(const RiffSpan& r) { return r.end - r.start; }

// Every RIFF within the limit, each as full as the limit lets it be, the
// spans back to back, and every frame in exactly one of them.
void check_spans(const RawLayout& l, uint64_t limit) {
    ASSERT_TRUE(l.odml);
    uint64_t frames = 0, at = 0;
    for (uint32_t k = 0; k < l.riff_count; k++) {
        const RiffSpan r = riff_span(l, k);
        EXPECT_EQ(r.start, at) << k;
        EXPECT_EQ(r.first_frame, frames) << k;
        EXPECT_GE(r.frames, 1u) << k;
        EXPECT_LE(riff_length(r), limit) << k;
        // One more frame costs its chunks, an ix entry per stream and, in the
        // first RIFF, its idx1 entries.
        const uint64_t one_more = l.frame_bytes + 8 * l.streams + (k == 0 ? l.index_entry_bytes : 0);
        if (k + 1 < l.riff_count) {
            EXPECT_GT(riff_length(r) + one_more, limit) << k;
        }
        frames += r.frames;
        at = r.end;
    }
    EXPECT_EQ(frames, l.frames);
    EXPECT_EQ(raw_file_length(l), at);
    EXPECT_EQ(l.header_bytes % 512, 0u);
}

TEST(OdmlLayout, WhereTheLayoutsPart) {
    struct Case {
        const char* name;
        int width, height, samples, format;
        int32_t frames;
        bool odml;
        uint32_t riffs;  // 0: not pinned
    };
    // The classic layout holds while 524 + F (S + E) fits in 32 bits.
    const std::vector<Case> cases = {
        {"768x544 stereo, largest classic", 768, 544, 882, 3, 3416, false, 1},
        {"768x544 stereo, one frame more", 768, 544, 882, 3, 3417, true, 5},
        {"768x544 stereo, 70 seconds", 768, 544, 882, 3, 3500, true, 5},
        {"320x200 silent, largest classic", 320, 200, 0, 0, 22366, false, 1},
        {"320x200 silent, one frame more", 320, 200, 0, 0, 22367, true, 5},
        {"1x1 silent, largest classic", 1, 1, 0, 0, 153391670, false, 1},
        {"1x1 silent, one frame more", 1, 1, 0, 0, 153391671, true, 0},
        {"no frames", 768, 544, 882, 3, 0, false, 1},
        {"largest count", 1024, 512, 882, 3, 0x7FFFFFFF, true, 0},
        {"negative count: no frames", 1, 1, 65535, 0, -1, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RawLayout l = compute_raw_layout(make_header(c.width, c.height, 50, c.samples, c.format, c.frames), RAW_LAYOUT_LIMITS);
        EXPECT_EQ(l.odml, c.odml);
        if (c.riffs) {
            EXPECT_EQ(l.riff_count, c.riffs);
        }
        if (!c.odml) {
            EXPECT_EQ(l.header_bytes, 512u);
            EXPECT_EQ(raw_file_length(l), 532 + uint64_t{l.frames} * (l.frame_bytes + l.index_entry_bytes));
            continue;
        }
        check_spans(l, uint64_t{1} << 30);
    }
}

TEST(OdmlLayout, SeventySecondsAt768x544) {
    const RawLayout l = compute_raw_layout(make_header(768, 544, 50, 882, 3, 3500), RAW_LAYOUT_LIMITS);
    EXPECT_EQ(l.frame_bytes, 1256920u);
    EXPECT_EQ(l.header_bytes, 1024u);
    EXPECT_EQ(l.first_riff_frames, 854u);
    EXPECT_EQ(l.riff_frames, 854u);
    EXPECT_EQ(riff_span(l, 4).frames, 84u);
    EXPECT_EQ(raw_file_length(l), 4399304788u);
}

// Writes files through the writer with lowered limits. Each picture's first
// bytes name its frame, each sound block's bytes too.
class OdmlWriterTest : public ::testing::Test {
protected:
    RawAviFiles files;
    RawLayoutLimits limits = RAW_LAYOUT_LIMITS;

    // Into a file, or through a pipe. Each picture's first bytes name its
    // frame, each sound block's bytes too.
    Bytes write_file(const RecordingHeader& h, int frames_written, uint64_t* bytes_written,
                     RawLayout* layout = nullptr, bool through_pipe = false) {
        RawAviFiles::Written w = files.write(
            h, frames_written,
            [&h](int i, Bytes& image, Bytes& audio) {
                for (int p = 0; p < h.width * h.height; p++) {
                    image[4 * p] = static_cast<uint8_t>(i);
                    image[4 * p + 1] = static_cast<uint8_t>(i >> 8);
                    image[4 * p + 2] = static_cast<uint8_t>(p);
                }
                for (size_t a = 0; a < audio.size(); a++) audio[a] = static_cast<uint8_t>(a + 3 * i);
            },
            limits, through_pipe);
        if (layout) *layout = w.layout;
        *bytes_written = w.bytes_written;
        return w.bytes;
    }
};

struct WriterCase {
    const char* name;
    int width, height, samples, format, frames;
    RawLayoutLimits limits;
    uint32_t riffs;
    uint64_t checked_limit;  // what each RIFF must stay within
};

const std::vector<WriterCase> writer_cases = {
    {"silent, five RIFFs", 16, 8, 0, 0, 40, {1000, 4096}, 5, 4096},
    {"stereo 16-bit", 7, 5, 10, 3, 25, {1000, 1400}, 5, 1400},
    {"mono 8-bit, odd sound chunks", 5, 3, 7, 0, 30, {1000, 1400}, 3, 1400},
    {"one RIFF under the OpenDML header", 16, 8, 0, 0, 20, {1000, 1 << 20}, 1, 1 << 20},
    {"limit below one frame: a frame a RIFF", 6, 4, 3, 1, 6, {500, 300}, 6, ~uint64_t{0}},
};

TEST_F(OdmlWriterTest, FilesOverSeveralRiffs) {
    for (const WriterCase& c : writer_cases) {
        SCOPED_TRACE(c.name);
        limits = c.limits;
        const RecordingHeader h = make_header(c.width, c.height, 25, c.samples, c.format, c.frames);
        uint64_t written = 0;
        RawLayout l;
        const Bytes b = write_file(h, c.frames, &written, &l);
        ASSERT_TRUE(l.odml);
        EXPECT_EQ(l.riff_count, c.riffs);
        EXPECT_EQ(written, b.size());
        EXPECT_EQ(raw_file_length(l), b.size());

        std::vector<uint64_t> video;
        check_odml_file(read_from_bytes(b), b.size(),
                        {l.frames, static_cast<uint32_t>(c.samples), l.video_bytes, l.audio_bytes,
                         c.checked_limit, c.riffs},
                        &video);
        if (HasFatalFailure()) return;
        ASSERT_EQ(video.size(), static_cast<size_t>(c.frames));
        for (int i = 0; i < c.frames; i++) {
            // The first pixel's blue and green bytes, and the sound after the picture.
            EXPECT_EQ(b[video[i]] | b[video[i] + 1] << 8, i) << "frame " << i;
            if (!c.samples) continue;
            const size_t sound = video[i] + l.video_bytes;
            EXPECT_EQ(std::string(b.begin() + sound, b.begin() + sound + 4), "01wb");
            EXPECT_EQ(le32(b, sound + 4), l.audio_bytes);
            for (uint32_t a = 0; a < l.audio_bytes; a++)
                ASSERT_EQ(b[sound + 8 + a], static_cast<uint8_t>(a + 3 * i)) << "frame " << i;
            if (l.audio_bytes & 1) {
                EXPECT_EQ(b[sound + 8 + l.audio_bytes], 0) << "pad byte";
            }
        }
    }
}

// The heads around the frames: the header block's padding and each
// extension's RIFF and movi list.
TEST_F(OdmlWriterTest, HeaderBlockAndRiffHeads) {
    limits = {1000, 4096};
    uint64_t written = 0;
    RawLayout l;
    const Bytes b = write_file(make_header(16, 8, 25, 0, 0, 40), 40, &written, &l);
    // The header block fills 512-byte units with a JUNK chunk after hdrl.
    const uint32_t hdrl_end = 20 + le32(b, 16);
    EXPECT_EQ(std::string(b.begin() + hdrl_end, b.begin() + hdrl_end + 4), "JUNK");
    EXPECT_EQ(hdrl_end + 8 + le32(b, hdrl_end + 4), l.header_bytes);
    EXPECT_EQ(std::string(b.begin() + l.header_bytes, b.begin() + l.header_bytes + 4), "LIST");
    for (uint32_t k = 1; k < l.riff_count; k++) {
        const RiffSpan r = riff_span(l, k);
        EXPECT_EQ(std::string(b.begin() + r.start, b.begin() + r.start + 4), "RIFF");
        EXPECT_EQ(le32(b, r.start + 4), r.end - r.start - 8);
        EXPECT_EQ(std::string(b.begin() + r.start + 8, b.begin() + r.start + 16), "AVIXLIST");
        EXPECT_EQ(le32(b, r.start + 16), r.movi_end - r.movi);
        EXPECT_EQ(r.movi_end, r.end);
        EXPECT_EQ(std::string(b.begin() + r.movi, b.begin() + r.movi + 4), "movi");
    }
}

// Files of 1 to 64 RIFFs, silent and with sound, one frame to a RIFF: the
// super indexes in the header grow with the RIFFs, and its JUNK chunk fills
// the header block up to the 512-byte unit where the first movi list
// begins, whatever room the indexes leave in the last unit. Written through
// a pipe first, where a header that ran on is read without being kept, then
// into a file; ffprobe reads every frame of the first and the last file of
// each header size.
TEST_F(OdmlWriterTest, TheHeaderEndsWhereTheLayoutSaysForAnyRiffCount) {
    // A RIFF limit below a RIFF of one frame: each RIFF holds one frame.
    limits = {500, 64};
    for (int samples : {0, 3}) {
        uint32_t header_bytes_before = 0;
        for (uint32_t riffs = 1; riffs <= 64; riffs++) {
            SCOPED_TRACE(std::to_string(riffs) + (samples ? " RIFFs with sound" : " RIFFs, silent"));
            const RecordingHeader h = make_header(4, 2, 25, samples, 0, static_cast<int32_t>(riffs));
            uint64_t written = 0;
            RawLayout l;
            const Bytes b = write_file(h, static_cast<int>(riffs), &written, &l, true);
            ASSERT_EQ(l.riff_count, riffs);
            ASSERT_EQ(b.size(), raw_file_length(l));
            ASSERT_TRUE(write_file(h, static_cast<int>(riffs), &written) == b) << "the same file as through a pipe";
            EXPECT_EQ(written, b.size());

            // The hdrl list, then JUNK up to the header's end, where the
            // first movi list begins.
            const uint32_t hdrl_end = 20 + le32(b, 16);
            ASSERT_EQ(std::string(b.begin() + hdrl_end, b.begin() + hdrl_end + 4), "JUNK");
            EXPECT_EQ(hdrl_end + 8 + le32(b, hdrl_end + 4), l.header_bytes);
            EXPECT_EQ(l.header_bytes % 512, 0u);
            EXPECT_EQ(std::string(b.begin() + l.header_bytes, b.begin() + l.header_bytes + 4), "LIST");
            EXPECT_EQ(std::string(b.begin() + l.header_bytes + 8, b.begin() + l.header_bytes + 12), "movi");
            // The RIFFs follow one another to the end of the file.
            uint64_t at = 0;
            uint32_t chained = 0;
            while (at + 8 <= b.size() && std::string(b.begin() + at, b.begin() + at + 4) == "RIFF") {
                const uint32_t size = le32(b, at + 4);
                at += 8 + uint64_t{size} + (size & 1);
                chained++;
            }
            EXPECT_EQ(at, b.size());
            EXPECT_EQ(chained, riffs);
            check_odml_file(read_from_bytes(b), b.size(),
                            {riffs, static_cast<uint32_t>(samples), l.video_bytes, l.audio_bytes, ~uint64_t{0}, riffs});
            if (HasFatalFailure()) return;

            // ffprobe reads the first and the last file of each header size.
            const uint32_t next_header_bytes =
                compute_raw_layout(make_header(4, 2, 25, samples, 0, static_cast<int32_t>(riffs + 1)), limits)
                    .header_bytes;
            if (riffs > 1 && riffs < 64 && l.header_bytes == header_bytes_before && l.header_bytes == next_header_bytes)
                continue;
            header_bytes_before = l.header_bytes;
            EXPECT_EQ(probe_frames(files.dir.file("out.avi"), files.dir.path()), std::to_string(riffs) + "\n");
        }
    }
}

// A recording that ends early, into a pipe: the frames written, then the
// indexes of the RIFF that was being written as the layout gives them (the
// first RIFF's idx1 too), and nothing of the later RIFFs.
TEST_F(OdmlWriterTest, EarlyEndIntoAPipeWritesTheCurrentRiffsIndexes) {
    for (const WriterCase& c : {writer_cases[0], writer_cases[1], writer_cases[2]}) {
        SCOPED_TRACE(c.name);
        limits = c.limits;
        const RecordingHeader h = make_header(c.width, c.height, 25, c.samples, c.format, c.frames);
        uint64_t written = 0;
        RawLayout l;
        const Bytes whole = write_file(h, c.frames, &written, &l);
        EXPECT_TRUE(write_file(h, c.frames, &written, nullptr, true) == whole) << "the same file through a pipe";
        const uint32_t n0 = l.first_riff_frames, n1 = n0 + l.riff_frames;
        for (uint32_t stop : {0u, 1u, n0 - 1, n0, n0 + 1, n1, n1 + 1, l.frames - 1}) {
            SCOPED_TRACE("stops after " + std::to_string(stop));
            const Bytes part = write_file(h, static_cast<int>(stop), &written, nullptr, true);
            uint32_t k = 0;
            while (k + 1 < l.riff_count && riff_span(l, k + 1).first_frame <= stop) k++;
            const RiffSpan r = riff_span(l, k);
            const uint64_t frames_end = r.movi + 4 + uint64_t{stop - r.first_frame} * l.frame_bytes;
            Bytes expected(whole.begin(), whole.begin() + frames_end);
            expected.insert(expected.end(), whole.begin() + r.index, whole.begin() + r.end);
            EXPECT_EQ(part.size(), expected.size());
            EXPECT_TRUE(part == expected);
            EXPECT_EQ(written, part.size());
        }
    }
}

// A recording that ends early, into a file: the file is finished for the
// frames written, in the places the layout gave them, with headers and
// indexes that count exactly those frames.
TEST_F(OdmlWriterTest, EarlyEndIntoAFileIsFinishedForTheFramesWritten) {
    for (const WriterCase& c : {writer_cases[0], writer_cases[1], writer_cases[2]}) {
        SCOPED_TRACE(c.name);
        limits = c.limits;
        const RecordingHeader h = make_header(c.width, c.height, 25, c.samples, c.format, c.frames);
        uint64_t written = 0;
        RawLayout l;
        const Bytes whole = write_file(h, c.frames, &written, &l);
        const uint32_t n0 = l.first_riff_frames, n1 = n0 + l.riff_frames;
        for (uint32_t stop : {0u, 1u, n0 - 1, n0, n0 + 1, n1, n1 + 1, l.frames - 1}) {
            SCOPED_TRACE("stops after " + std::to_string(stop));
            const Bytes part = write_file(h, static_cast<int>(stop), &written);
            const RawLayout f = finished_layout(l, stop);
            EXPECT_EQ(part.size(), raw_file_length(f));
            EXPECT_EQ(written, part.size());
            check_odml_file(read_from_bytes(part), part.size(),
                            {stop, static_cast<uint32_t>(c.samples), l.video_bytes, l.audio_bytes,
                             c.checked_limit, f.riff_count});
            if (HasFatalFailure()) return;
            EXPECT_EQ(f.header_bytes, l.header_bytes);
            // The chunks stand where the complete file has them; only the
            // header block and the heads of the last RIFF were written anew.
            const RiffSpan last = riff_span(f, f.riff_count - 1);
            for (uint64_t at = l.header_bytes + 12; at < frames_end(f, stop); at++) {
                if (f.riff_count > 1 && at >= last.start && at < last.start + 24) continue;
                ASSERT_EQ(part[at], whole[at]) << "byte " << at;
            }
        }
    }
}

// The classic fields of the OpenDML header: the first RIFF's frames in the
// main header, the totals in the stream headers, as far as 32 bits hold
// them.
TEST(OdmlHeader, TotalsInTheClassicFields) {
    struct Case {
        const char* name;
        int samples, format;
        int32_t frames;
        uint32_t audio_length;
    };
    const std::vector<Case> cases = {
        {"sound length fits", 882, 3, 3500, 3500 * 882},
        {"sound length past 32 bits", 65535, 0, 70000, 0xFFFFFFFFu},
        {"silent", 0, 0, 400000000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordingHeader h = make_header(c.samples ? 768 : 1, c.samples ? 544 : 1, 50, c.samples, c.format, c.frames);
        const RawLayout l = compute_raw_layout(h, RAW_LAYOUT_LIMITS);
        ASSERT_TRUE(l.odml);
        const Bytes b = avi_header_bytes(h, l);
        ASSERT_EQ(b.size(), l.header_bytes);
        EXPECT_EQ(le32(b, 4), riff_span(l, 0).end - 8);
        EXPECT_EQ(le32(b, 48), l.first_riff_frames) << "dwTotalFrames, of the first RIFF";
        EXPECT_EQ(le32(b, 140), static_cast<uint32_t>(c.frames)) << "video dwLength";
        // The hdrl list alone is consistent nested chunks.
        const Bytes hdrl(b.begin() + 12, b.begin() + 20 + le32(b, 16));
        std::vector<RiffChunk> chunks;
        std::string why;
        ASSERT_TRUE(walk_riff(read_from_bytes(hdrl), hdrl.size(), &chunks, &why)) << why;
        std::string ids;
        for (const RiffChunk& ch : chunks) ids += ch.id + (ch.type.empty() ? "" : ":" + ch.type) + " ";
        EXPECT_EQ(ids, c.samples ? "LIST:hdrl avih LIST:strl strh strf indx LIST:strl strh strf indx LIST:odml dmlh "
                                 : "LIST:hdrl avih LIST:strl strh strf indx LIST:odml dmlh ");
        if (c.samples) {
            const size_t audio_strh = 12 + chunks[7].at + 8;
            EXPECT_EQ(std::string(b.begin() + audio_strh, b.begin() + audio_strh + 4), "auds");
            EXPECT_EQ(le32(b, audio_strh + 32), c.audio_length) << "sound dwLength";
        }
        const size_t dmlh = 12 + chunks.back().at;
        EXPECT_EQ(le32(b, dmlh + 8), static_cast<uint32_t>(c.frames)) << "dwGrandFrames";
    }
}

}  // namespace
