// The end check of codec mode, on small AVI files made here as the libraries
// lay them out: one RIFF with idx1, or an OpenDML file of two RIFFs with a
// super index and a standard index in each; and each of them broken in one
// way that a reader would meet.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "avi/codec_file_check.h"
#include "temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put64(Bytes& b, uint64_t v) {
    put32(b, static_cast<uint32_t>(v));
    put32(b, static_cast<uint32_t>(v >> 32));
}
void set32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(const Bytes& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Where the builder put what a case breaks.
struct Layout {
    std::vector<size_t> frames;  // each video chunk's head
    size_t strh = 0;             // the video stream header's data
    size_t idx1 = 0;             // idx1's head
    size_t super_index = 0;      // the super index's data
    std::vector<size_t> standard_indexes;  // each ix00's head
    size_t second_riff = 0;
};

// A chunk opened at `at` (its size settled by close_chunk).
size_t open_chunk(Bytes& b, const char* id, const char* type = nullptr) {
    const size_t at = b.size();
    b.insert(b.end(), id, id + 4);
    put32(b, 0);
    if (type) b.insert(b.end(), type, type + 4);
    return at;
}
void close_chunk(Bytes& b, size_t at) {
    set32(b, at + 4, static_cast<uint32_t>(b.size() - at - 8));
    if (b.size() & 1) b.push_back(0);
}
void chunk(Bytes& b, const char* id, const Bytes& data) {
    const size_t at = open_chunk(b, id);
    b.insert(b.end(), data.begin(), data.end());
    close_chunk(b, at);
}

// Frames of a few bytes each (of odd sizes too) with sound between them;
// `odml` puts the last `second` of them into a second RIFF, indexed by a
// super index and a standard index per RIFF, as OpenDML writers do.
Bytes make_avi(int frames, bool odml, int second, Layout* l) {
    Bytes b;
    const size_t riff = open_chunk(b, "RIFF", "AVI ");
    const size_t hdrl = open_chunk(b, "LIST", "hdrl");
    chunk(b, "avih", Bytes(56, 0));
    const size_t strl = open_chunk(b, "LIST", "strl");
    Bytes strh(56, 0);
    memcpy(strh.data(), "vids", 4);
    set32(strh, 32, static_cast<uint32_t>(frames));
    l->strh = b.size() + 8;
    chunk(b, "strh", strh);
    chunk(b, "strf", Bytes(40, 0));
    if (odml) {
        Bytes indx = {4, 0, 0, 0};
        put32(indx, 2);
        indx.insert(indx.end(), {'0', '0', 'd', 'c'});
        indx.resize(24 + 2 * 16, 0);
        l->super_index = b.size() + 8;
        chunk(b, "indx", indx);
    }
    close_chunk(b, strl);
    const size_t sound = open_chunk(b, "LIST", "strl");
    Bytes auds(56, 0);
    memcpy(auds.data(), "auds", 4);
    chunk(b, "strh", auds);
    close_chunk(b, sound);
    close_chunk(b, hdrl);

    const int first = odml ? frames - second : frames;
    size_t movi = open_chunk(b, "LIST", "movi");
    const size_t movi_type = movi + 8;
    Bytes idx1;
    auto put_frames = [&](int from, int to, size_t super_entry) {
        const size_t movi_start = b.size();
        for (int i = from; i < to; i++) {
            l->frames.push_back(b.size());
            const Bytes data(11 + i % 2, static_cast<uint8_t>(i));
            if (from == 0 || !odml) {
                idx1.insert(idx1.end(), {'0', '0', 'd', 'c', 0x10, 0, 0, 0});
                put32(idx1, static_cast<uint32_t>(b.size() - movi_type));
                put32(idx1, static_cast<uint32_t>(data.size()));
            }
            chunk(b, "00dc", data);
            chunk(b, "01wb", Bytes(4, 9));
        }
        if (!odml) return;
        // The standard index, its entries from a base at the RIFF's movi.
        l->standard_indexes.push_back(b.size());
        Bytes ix = {2, 0, 0, 1};
        put32(ix, static_cast<uint32_t>(to - from));
        ix.insert(ix.end(), {'0', '0', 'd', 'c'});
        put64(ix, movi_start);
        put32(ix, 0);
        for (int i = from; i < to; i++) {
            const size_t at = l->frames[i];
            put32(ix, static_cast<uint32_t>(at + 8 - movi_start));
            put32(ix, get32(b, at + 4));
        }
        const size_t ix_at = b.size();
        chunk(b, "ix00", ix);
        const size_t entry = l->super_index + 24 + 16 * super_entry;
        Bytes e;
        put64(e, ix_at);
        put32(e, static_cast<uint32_t>(b.size() - ix_at));
        put32(e, static_cast<uint32_t>(to - from));
        memcpy(b.data() + entry, e.data(), 16);
    };
    put_frames(0, first, 0);
    close_chunk(b, movi);
    chunk(b, "idx1", idx1);
    l->idx1 = b.size() - idx1.size() - 8;
    close_chunk(b, riff);
    if (odml) {
        l->second_riff = b.size();
        const size_t avix = open_chunk(b, "RIFF", "AVIX");
        movi = open_chunk(b, "LIST", "movi");
        put_frames(first, frames, 1);
        close_chunk(b, movi);
        close_chunk(b, avix);
    }
    return b;
}

struct Checked {
    CodecFileState state;
    std::string why;
};

Checked check(const TempDir& dir, const Bytes& file, int64_t frames, bool zeros_may_follow = true) {
    const std::string name = dir.file("c.avi");
    FILE* out = fopen(name.c_str(), "wb");
    EXPECT_TRUE(out && fwrite(file.data(), 1, file.size(), out) == file.size());
    if (out) fclose(out);
    FILE* in = fopen(name.c_str(), "rb");
    char why[160] = "";
    const CodecFileState state = in ? read_codec_file(in, frames, zeros_may_follow, why, sizeof why) : CODEC_FILE_BROKEN;
    if (in) fclose(in);
    return {state, why};
}

using Change = void (*)(Bytes&, const Layout&);

struct Case {
    const char* label;
    bool odml;
    int64_t frames;  // written, -1: as the header says
    Change change;
    const char* why;  // empty: the file is whole
};

void nothing(Bytes&, const Layout&) {}

const Case CASES[] = {
    {"one RIFF", false, 5, nothing, ""},
    {"one RIFF, counted by its header", false, -1, nothing, ""},
    {"two RIFFs of OpenDML", true, 5, nothing, ""},
    {"zero bytes after the last RIFF", false, 5, [](Bytes& b, const Layout&) { b.insert(b.end(), 3, 0); }, ""},
    {"frames after the last RIFF", false, 5,
     [](Bytes& b, const Layout&) {
         const Bytes frame = {'0', '0', 'd', 'c', 2, 0, 0, 0, 7, 7};
         b.insert(b.end(), frame.begin(), frame.end());
     },
     "bytes follow its last RIFF, at byte "},
    {"more frames written than held", false, 6, nothing, "holds 5 of the 6 frames written"},
    {"a header that counts more than it holds", false, -1,
     [](Bytes& b, const Layout& l) { set32(b, l.strh + 32, 8); }, "its header counts 8 frames, but it holds 5"},
    {"a RIFF size never settled", false, 5, [](Bytes& b, const Layout&) { set32(b, 4, 0xFFFFFFFFu); },
     "the size of the RIFF at byte 0 was never settled"},
    {"a RIFF size wrapped short", false, 5,
     [](Bytes& b, const Layout& l) { set32(b, 4, static_cast<uint32_t>(l.frames[2] - 8)); },
     "the LIST chunk at byte "},
    {"frame data where a chunk head should be", false, 5,
     [](Bytes& b, const Layout& l) {
         memset(b.data() + l.frames[1], 0, 4);
         set32(b, l.frames[1] + 4, 0x7FFFFFFFu);
     },
     "the ???? chunk at byte "},
    {"a file cut in its last frame", false, 5, [](Bytes& b, const Layout& l) { b.resize(l.frames[4] + 9); },
     "the RIFF at byte 0 runs past the end of the file"},
    {"an empty chunk for a frame", false, 5,
     [](Bytes& b, const Layout& l) {
         // As a lost frame leaves it: a chunk head without a byte, its room
         // taken by a JUNK chunk.
         const size_t at = l.frames[2];
         const uint32_t size = get32(b, at + 4);
         set32(b, at + 4, 0);
         memcpy(b.data() + at + 8, "JUNK", 4);
         set32(b, at + 12, ((size + 1) & ~1u) - 8);
     },
     "frame 3 is an empty chunk"},
    {"idx1 over frame data", false, 5,
     [](Bytes& b, const Layout& l) { set32(b, l.idx1 + 8 + 16 * 3 + 8, get32(b, l.idx1 + 8 + 16 * 3 + 8) + 40); },
     "the idx1 entry of frame 4 points to no frame"},
    {"idx1 of fewer frames", false, 5,
     [](Bytes& b, const Layout& l) { memcpy(b.data() + l.idx1 + 8 + 16 * 4, "JUNK", 4); },
     "its idx1 index lists 4 of the 5 frames of its first RIFF"},
    {"no index", false, 5, [](Bytes& b, const Layout& l) { memcpy(b.data() + l.idx1, "JUNK", 4); }, "it has no index"},
    {"a super index entry that misses", true, 5,
     [](Bytes& b, const Layout& l) { set32(b, l.super_index + 24 + 16, 12); },
     "its super index entry 2 points to no standard index"},
    {"a standard index entry that misses", true, 5,
     [](Bytes& b, const Layout& l) { set32(b, l.standard_indexes[1] + 32, 1); },
     "the standard index entry of frame 4 points to no frame"},
    {"the second RIFF in no index", true, 5,
     [](Bytes& b, const Layout& l) { set32(b, l.super_index + 4, 1); },
     "its OpenDML index lists 3 of its 5 frames"},
    {"a second RIFF cut in its head", true, 5, [](Bytes& b, const Layout& l) { b.resize(l.second_riff + 6); },
     "it ends within a RIFF's head"},
    {"not an AVI", false, 5, [](Bytes& b, const Layout&) { memcpy(b.data() + 8, "WAVE", 4); },
     "it does not begin as an AVI"},
};

TEST(CodecFileCheck, ReadsTheFileAsAReaderDoes) {
    TempDir dir;
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.label);
        Layout layout;
        Bytes file = make_avi(5, c.odml, 2, &layout);
        c.change(file, layout);
        const Checked got = check(dir, file, c.frames);
        const CodecFileState state = c.why[0] == '\0' ? CODEC_FILE_WHOLE
                                     : strncmp(c.why, "holds", 5) == 0 ? CODEC_FILE_SHORT
                                                                      : CODEC_FILE_BROKEN;
        EXPECT_EQ(got.state, state) << got.why;
        EXPECT_EQ(got.why.substr(0, strlen(c.why)), c.why);
    }
}

// Where the library cuts the room it claimed ahead back off (the Linux
// layer), zeros after the last RIFF are that room left over, a file whose
// length was never set back: no whole file. Without them it is whole.
TEST(CodecFileCheck, ZerosAfterTheLastRiffAreTheFilesWhereNoLibraryLeavesThem) {
    TempDir dir;
    Layout layout;
    Bytes file = make_avi(5, false, 2, &layout);
    EXPECT_EQ(check(dir, file, 5, false).state, CODEC_FILE_WHOLE);
    file.insert(file.end(), 4096, 0);
    const Checked got = check(dir, file, 5, false);
    EXPECT_EQ(got.state, CODEC_FILE_BROKEN);
    EXPECT_EQ(got.why, "bytes follow its last RIFF, at byte " + std::to_string(file.size() - 4096));
}

}  // namespace
