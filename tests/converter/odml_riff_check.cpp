/*
 * Checks an AVI file in the OpenDML layout from its bytes alone, through a reader function that
 * hides whether they lie in memory or in a file. A recursive walk first turns the nested chunks
 * into a flat list in file order, each with its depth, and stops at the first chunk that does not
 * fit its parent. The check then takes the structure from that list, collects where the frames and
 * indexes really stand, and compares each index entry with those places. The indexes are thus
 * tested against the walked chunks, not against the layout code.
 */
#include "odml_riff_check.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A failed read is recorded with EXPECT, since ASSERT needs a function returning void; the caller
// goes on with whatever the buffer holds. The top byte is widened to unsigned before the shift, so
// that a value of 0x80 or more does not run into the sign bit of an int.
uint32_t le32_at(const ReadAt& read, uint64_t at) {
    uint8_t b[4] = {};
    EXPECT_TRUE(read(at, b, 4)) << "read at " << at;
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
}
// The low half comes first in the file. Each half is a complete read at its own offset, so the
// order in which the two calls run does not matter.
uint64_t le64_at(const ReadAt& read, uint64_t at) {
    return le32_at(read, at) | static_cast<uint64_t>(le32_at(read, at + 4)) << 32;
}
std::string id_at(const ReadAt& read, uint64_t at) {
    char b[4] = {};
    EXPECT_TRUE(read(at, b, 4)) << "read at " << at;
    return std::string(b, 4);
}

// Appends a list before the chunks inside it, the order children() depends on. On failure *why
// tells the reason, and the chunks found so far stay in the list.
bool walk(const ReadAt& read, uint64_t start, uint64_t end, int depth, std::vector<RiffChunk>* chunks,
          std::string* why) {
    uint64_t at = start;
    while (at < end) {
        // The loop condition keeps `at` below `end`, so this unsigned subtraction cannot wrap.
        if (end - at < 8) {
            *why = "a chunk head at " + std::to_string(at) + " runs past its parent";
            return false;
        }
        uint8_t head[12];
        if (!read(at, head, 8)) {
            *why = "cannot read at " + std::to_string(at);
            return false;
        }
        RiffChunk c;
        c.at = at;
        c.id = std::string(reinterpret_cast<char*>(head), 4);
        c.size = head[4] | head[5] << 8 | head[6] << 16 | static_cast<uint32_t>(head[7]) << 24;
        c.depth = depth;
        // Computed in 64 bits, so a large 32-bit size cannot wrap round and seem to fit.
        const uint64_t data_end = at + 8 + c.size;
        if (data_end > end) {
            *why = c.id + " at " + std::to_string(at) + " of size " + std::to_string(c.size) +
                   " runs past its parent's end " + std::to_string(end);
            return false;
        }
        const bool list = c.id == "RIFF" || c.id == "LIST";
        if (list) {
            // The type is part of the list's size, so a list holds at least 4 bytes. With exactly
            // 4 it is empty, and the walk below gets an empty range and succeeds.
            if (c.size < 4 || !read(at + 8, head + 8, 4)) {
                *why = "list without a type at " + std::to_string(at);
                return false;
            }
            c.type = std::string(reinterpret_cast<char*>(head + 8), 4);
        }
        chunks->push_back(c);
        if (list && !walk(read, at + 12, data_end, depth + 1, chunks, why)) return false;
        // Chunks start on even offsets, but the size leaves the pad byte out: a chunk at 0 of size
        // 7 has its data end at 15, and the next chunk starts at 16.
        at = data_end + (c.size & 1);
    }
    // Reached when the last chunk has an odd size and its pad byte would lie outside the parent;
    // `at` is then end + 1.
    if (at != end) {
        *why = "the padding of the last chunk runs past " + std::to_string(end);
        return false;
    }
    return true;
}

// The chunks directly inside the list at index `list` of `chunks`.
std::vector<size_t> children(const std::vector<RiffChunk>& chunks, size_t list) {
    std::vector<size_t> out;
    // A list's descendants follow it directly and are all deeper, so the first chunk at its own
    // depth or above ends the scan. Grandchildren are passed over by the depth test.
    for (size_t i = list + 1; i < chunks.size() && chunks[i].depth > chunks[list].depth; i++)
        if (chunks[i].depth == chunks[list].depth + 1) out.push_back(i);
    return out;
}

// Joins ids and list types, as in "LIST:movi idx1", so that one string comparison checks which
// chunks are there and in what order.
std::string names(const std::vector<RiffChunk>& chunks, const std::vector<size_t>& which) {
    std::string out;
    for (size_t i : which) out += (out.empty() ? "" : " ") + chunks[i].id + (chunks[i].type.empty() ? "" : ":" + chunks[i].type);
    return out;
}

}  // namespace

// The reader holds a reference to the bytes, not a copy, so the vector must outlive it.
ReadAt read_from_bytes(const std::vector<uint8_t>& bytes) {
    return [&bytes](uint64_t at, void* out, size_t n) {
        // The offset is tested first; otherwise the subtraction could wrap and let a read past the
        // end through.
        if (at > bytes.size() || bytes.size() - at < n) return false;
        memcpy(out, bytes.data() + at, n);
        return true;
    };
}

// Each read seeks first and so moves the file's position. The file stays the caller's, who must
// keep it open while the reader is in use and close it afterwards.
ReadAt read_from_file(FILE* file) {
    return [file](uint64_t at, void* out, size_t n) {
        return fseeko(file, static_cast<off_t>(at), SEEK_SET) == 0 && fread(out, 1, n, file) == n;
    };
}

bool walk_riff(const ReadAt& read, uint64_t length, std::vector<RiffChunk>* chunks, std::string* why) {
    chunks->clear();
    return walk(read, 0, length, 0, chunks, why);
}

// An ASSERT that fails here only leaves this function, so a caller that goes on to use the results
// must test HasFatalFailure(). Offsets of picture data, past the chunk heads, are appended to
// video_chunks, which is not cleared first and may be null.
void check_odml_file(const ReadAt& read, uint64_t length, const OdmlExpect& e,
                     std::vector<uint64_t>* video_chunks) {
    std::vector<RiffChunk> c;
    std::string why;
    ASSERT_TRUE(walk_riff(read, length, &c, &why)) << why;
    const bool sound = e.samples != 0;
    const uint32_t streams = sound ? 2 : 1;

    std::vector<size_t> riffs;
    for (size_t i = 0; i < c.size(); i++)
        if (c[i].depth == 0) riffs.push_back(i);
    ASSERT_GE(riffs.size(), 1u);
    if (e.riffs) {
        EXPECT_EQ(riffs.size(), e.riffs);
    }
    for (size_t k = 0; k < riffs.size(); k++) {
        const RiffChunk& r = c[riffs[k]];
        ASSERT_EQ(r.id + r.type, k == 0 ? "RIFFAVI " : "RIFFAVIX") << "RIFF " << k;
        // A chunk's size leaves out its own 8-byte head, while the limit is for the whole RIFF.
        EXPECT_LE(8 + uint64_t{r.size}, e.riff_limit) << "RIFF " << k;
    }

    // The first RIFF: the header list, the padding, the movi list, idx1.
    const std::vector<size_t> top = children(c, riffs[0]);
    // Fatal on a mismatch, because the code below takes the movi list and idx1 by position, as
    // top[2] and top[3].
    ASSERT_EQ(names(c, top), "LIST:hdrl JUNK LIST:movi idx1");
    const std::vector<size_t> hdrl = children(c, top[0]);
    ASSERT_EQ(names(c, hdrl), sound ? "avih LIST:strl LIST:strl LIST:odml" : "avih LIST:strl LIST:odml");
    const uint64_t avih = c[hdrl[0]].at + 8;
    EXPECT_EQ(c[hdrl[0]].size, 56u);
    EXPECT_EQ(le32_at(read, avih + 24), streams) << "dwStreams";
    EXPECT_EQ(c[top[2]].at % 512, 0u) << "the first movi list starts on a 512-byte unit";

    const std::vector<size_t> odml = children(c, hdrl.back());
    ASSERT_EQ(names(c, odml), "dmlh");
    ASSERT_EQ(c[odml[0]].size, 248u);
    EXPECT_EQ(le32_at(read, c[odml[0]].at + 8), e.frames) << "dwGrandFrames";
    // The chunk has 62 words of 32 bits: the frame count just checked, and 61 that must be zero.
    for (uint32_t at = 4; at < 248; at += 4) EXPECT_EQ(le32_at(read, c[odml[0]].at + 8 + at), 0u);

    // Each RIFF's movi list: the frames' chunks in order, then the standard
    // indexes. movi_base is the list type's offset, from which the indexes
    // count.
    struct RiffFrames {
        uint64_t movi_base;
        std::vector<uint64_t> chunk[2];  // offsets of the "00db" and "01wb" chunks
        uint64_t index[2];               // offsets of "ix00" and "ix01"
        uint32_t index_size[2];
    };
    std::vector<RiffFrames> rf(riffs.size());
    uint32_t frames_seen = 0;
    for (size_t k = 0; k < riffs.size(); k++) {
        const std::vector<size_t> in_riff = children(c, riffs[k]);
        const size_t movi = k == 0 ? top[2] : in_riff.at(0);
        if (k > 0) {
            ASSERT_EQ(names(c, in_riff), "LIST:movi") << "RIFF " << k;
        }
        ASSERT_EQ(c[movi].type, "movi");
        rf[k].movi_base = c[movi].at + 8;
        const std::vector<size_t> in_movi = children(c, movi);
        ASSERT_GE(in_movi.size(), streams);
        // The last chunk of each stream is its index. With sound, five frames give 12 chunks: ten
        // of pictures and sound in turn, then ix00 and ix01.
        const size_t frame_chunks = in_movi.size() - streams;
        ASSERT_EQ(frame_chunks % streams, 0u);
        for (size_t j = 0; j < frame_chunks; j++) {
            const RiffChunk& fc = c[in_movi[j]];
            const bool audio = sound && j % 2 == 1;
            ASSERT_EQ(fc.id, audio ? "01wb" : "00db") << "RIFF " << k << " chunk " << j;
            ASSERT_EQ(fc.size, audio ? e.audio_bytes : e.video_bytes);
            // The bool serves as the stream number: 0 for pictures, 1 for sound.
            rf[k].chunk[audio].push_back(fc.at);
            if (!audio && video_chunks) video_chunks->push_back(fc.at + 8);
        }
        for (uint32_t s = 0; s < streams; s++) {
            const RiffChunk& ix = c[in_movi[frame_chunks + s]];
            ASSERT_EQ(ix.id, s ? "ix01" : "ix00") << "RIFF " << k;
            rf[k].index[s] = ix.at;
            rf[k].index_size[s] = ix.size;
        }
        frames_seen += static_cast<uint32_t>(rf[k].chunk[0].size());
    }
    EXPECT_EQ(frames_seen, e.frames);
    // A reader of the classic layout sees the first RIFF, and its count.
    EXPECT_EQ(le32_at(read, avih + 16), rf[0].chunk[0].size()) << "dwTotalFrames";

    // The stream headers, their lengths and the super indexes.
    const char* stream_ids[2] = {"00db", "01wb"};
    for (uint32_t s = 0; s < streams; s++) {
        const std::vector<size_t> strl = children(c, hdrl[1 + s]);
        ASSERT_EQ(names(c, strl), "strh strf indx") << "stream " << s;
        // Multiplied in 64 bits, as the header field is expected to stop at its largest value:
        // 70000 frames of 65535 samples make 4587450000, past 32 bits, so 0xFFFFFFFF is stored.
        const uint64_t stream_length = s ? uint64_t{e.frames} * e.samples : e.frames;
        EXPECT_EQ(le32_at(read, c[strl[0]].at + 8 + 32), stream_length > 0xFFFFFFFFu ? 0xFFFFFFFFu : stream_length)
            << "dwLength of stream " << s;

        // Room for at least every RIFF there is; the slots not in use are
        // zero.
        const uint64_t indx = c[strl[2]].at + 8;
        const uint32_t indx_size = c[strl[2]].size;
        // A 24-byte head, then 16 bytes for each RIFF: five RIFFs need at least 104 bytes.
        ASSERT_GE(indx_size, 24 + 16 * riffs.size());
        ASSERT_EQ((indx_size - 24) % 16, 0u);
        for (uint64_t at = 24 + 16 * riffs.size(); at < indx_size; at += 4)
            ASSERT_EQ(le32_at(read, indx + at), 0u) << "an unused super index slot";
        EXPECT_EQ(le32_at(read, indx), 4u) << "wLongsPerEntry 4, sub-type 0, index of indexes";
        EXPECT_EQ(le32_at(read, indx + 4), riffs.size()) << "nEntriesInUse";
        EXPECT_EQ(id_at(read, indx + 8), stream_ids[s]);
        for (int w = 0; w < 3; w++) EXPECT_EQ(le32_at(read, indx + 12 + 4 * w), 0u);
        uint64_t duration = 0;
        for (size_t k = 0; k < riffs.size(); k++) {
            const uint64_t entry = indx + 24 + 16 * k;
            const uint32_t frames = static_cast<uint32_t>(rf[k].chunk[0].size());
            // A super index entry points at the head of the ix chunk, and its size counts that
            // head, hence the 8 added below.
            EXPECT_EQ(le64_at(read, entry), rf[k].index[s]) << "qwOffset, RIFF " << k;
            EXPECT_EQ(le32_at(read, entry + 8), rf[k].index_size[s] + 8) << "dwSize, RIFF " << k;
            EXPECT_EQ(le32_at(read, entry + 12), s ? frames * e.samples : frames) << "dwDuration, RIFF " << k;
            duration += le32_at(read, entry + 12);
        }
        EXPECT_EQ(duration, s ? uint64_t{e.frames} * e.samples : e.frames);

        // The standard index of each RIFF names that RIFF's chunks.
        for (size_t k = 0; k < riffs.size(); k++) {
            const uint64_t ix = rf[k].index[s] + 8;
            const std::vector<uint64_t>& chunks = rf[k].chunk[s];
            ASSERT_EQ(rf[k].index_size[s], 24 + 8 * chunks.size());
            EXPECT_EQ(le32_at(read, ix), 2u | 1u << 24) << "wLongsPerEntry 2, sub-type 0, index of chunks";
            EXPECT_EQ(le32_at(read, ix + 4), chunks.size()) << "nEntriesInUse";
            EXPECT_EQ(id_at(read, ix + 8), stream_ids[s]);
            const uint64_t base = le64_at(read, ix + 12);
            EXPECT_EQ(base, rf[k].movi_base) << "qwBaseOffset, RIFF " << k;
            EXPECT_EQ(le32_at(read, ix + 20), 0u);
            for (size_t j = 0; j < chunks.size(); j++) {
                const uint32_t offset = le32_at(read, ix + 24 + 8 * j);
                const uint32_t size = le32_at(read, ix + 28 + 8 * j);
                // Entries point at a chunk's data, past its head. The first picture follows the
                // 4-byte list type, so its offset is 4 + 8 = 12.
                ASSERT_EQ(base + offset, chunks[j] + 8) << "RIFF " << k << " entry " << j;
                ASSERT_EQ(size, s ? e.audio_bytes : e.video_bytes) << "key frame, whole size";
            }
        }
    }

    // idx1 covers the first RIFF's frames, from its movi list's type.
    const RiffChunk& idx1 = c[top[3]];
    const size_t first_frames = rf[0].chunk[0].size();
    ASSERT_EQ(idx1.size, first_frames * streams * 16);
    for (size_t j = 0; j < first_frames * streams; j++) {
        const uint64_t entry = idx1.at + 8 + 16 * j;
        const uint32_t s = static_cast<uint32_t>(j % streams);
        // Entries alternate between the streams: with sound, entry 5 is stream 1 of frame 2.
        const uint64_t chunk = rf[0].chunk[s][j / streams];
        ASSERT_EQ(id_at(read, entry), stream_ids[s]) << "idx1 entry " << j;
        ASSERT_EQ(le32_at(read, entry + 4), 0x10u);
        // Unlike the standard indexes, idx1 points at the chunk's head, so the first picture's
        // offset is 4 here, not 12.
        ASSERT_EQ(le32_at(read, entry + 8), chunk - rf[0].movi_base);
        ASSERT_EQ(le32_at(read, entry + 12), s ? e.audio_bytes : e.video_bytes);
    }
}
