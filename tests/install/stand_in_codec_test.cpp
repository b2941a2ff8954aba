// The converter beside stand-in layers whose compressor takes the picture:
// one whose compressing stream cannot be made, so that no frame can be
// written and the run fails, also when its one record was read to the end
// of the recording; and one that writes the finished file of the test's
// choosing, which the converter checks for RIFFs that are not whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "install_helpers.h"
#include "process.h"
#include "temp_dir.h"
#include "test_recordings.h"

namespace {

TEST(StandInCodec, AFrameThatCannotBeCompressedFailsTheRun) {
    TempDir dir;
    const std::string movra = dir.file("beside/movra");
    copy_file_to(BUILT_MOVRA, movra);
    copy_file_to(stand_in_layer("no_compressing_stream"), dir.file("beside/" + LAYER_NAME));
    const struct {
        const char* label;
        int samples;
        int records;
    } cases[] = {
        {"one record without sound", 0, 1},
        {"one record with sound", 441, 1},
        {"three records with sound", 441, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        make_recording(dir.file("r.jvq"), params(1, 16, 8, 50, c.samples, c.samples ? 3 : 0), c.records);
        ProcessResult r = run_program({movra, dir.file("r.jvq"), dir.file("r.avi"), "XTST"}, dir.path());
        EXPECT_EQ(r.status, 1) << r.err;
        const std::string failed = "error: something went wrong!\n";
        EXPECT_TRUE(r.err.size() >= failed.size() && r.err.compare(r.err.size() - failed.size(), failed.size(), failed) == 0)
            << r.err;
    }
}

void put_le32(std::vector<uint8_t>& bytes, uint32_t value) {
    for (int i = 0; i < 4; i++) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void put_chunk(std::vector<uint8_t>& bytes, const char* id, const std::vector<uint8_t>& data) {
    bytes.insert(bytes.end(), id, id + 4);
    put_le32(bytes, static_cast<uint32_t>(data.size()));
    bytes.insert(bytes.end(), data.begin(), data.end());
}

// A RIFF of `type` holding a movi list and then `data` bytes of filler,
// with the pad byte that follows a chunk of odd size. The first RIFF's data
// begins with a header list whose video stream header counts `frames`
// frames, its movi list holds three frames, and its idx1 lists them.
std::vector<uint8_t> whole_riff(const char* type, uint32_t data, uint32_t frames = 3) {
    std::vector<uint8_t> body(type, type + 4);
    std::vector<uint8_t> movi = {'m', 'o', 'v', 'i'};
    if (memcmp(type, "AVI ", 4) == 0) {
        // LIST hdrl { LIST strl { strh: vids, ..., dwLength } }
        const uint8_t list[4] = {'L', 'I', 'S', 'T'};
        body.insert(body.end(), list, list + 4);
        put_le32(body, 4 + 12 + 8 + 56);
        body.insert(body.end(), {'h', 'd', 'r', 'l'});
        body.insert(body.end(), list, list + 4);
        put_le32(body, 4 + 8 + 56);
        body.insert(body.end(), {'s', 't', 'r', 'l', 's', 't', 'r', 'h'});
        put_le32(body, 56);
        std::vector<uint8_t> header(56, 0);
        memcpy(header.data(), "vids", 4);
        for (int i = 0; i < 4; i++) header[32 + i] = static_cast<uint8_t>(frames >> (8 * i));
        body.insert(body.end(), header.begin(), header.end());
        std::vector<uint8_t> index;
        for (uint32_t i = 0; i < 3; i++) {
            index.insert(index.end(), {'0', '0', 'd', 'c', 0x10, 0, 0, 0});
            put_le32(index, static_cast<uint32_t>(movi.size()));
            put_le32(index, 2);
            put_chunk(movi, "00dc", {static_cast<uint8_t>(i), 0});
        }
        put_chunk(body, "LIST", movi);
        put_chunk(body, "idx1", index);
    } else {
        put_chunk(body, "LIST", movi);
    }
    std::vector<uint8_t> filler;
    for (uint32_t i = 0; i < data; i++) filler.push_back(static_cast<uint8_t>(0x41 + i % 26));
    put_chunk(body, "JUNK", filler);
    std::vector<uint8_t> riff = {'R', 'I', 'F', 'F'};
    put_le32(riff, static_cast<uint32_t>(body.size()));
    riff.insert(riff.end(), body.begin(), body.end());
    if (body.size() & 1) riff.push_back(0);
    return riff;
}

std::vector<uint8_t> joined(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<uint8_t> cut(std::vector<uint8_t> bytes, size_t drop) {
    bytes.resize(bytes.size() - drop);
    return bytes;
}

// What the library leaves when it finishes the file: a RIFF 'AVI ' and any
// RIFF 'AVIX' after it, each whole, make a finished file when its header
// counts every frame written; a file cut inside a RIFF or its pad byte,
// that ends in an extension's head, or that goes on after its last RIFF, is
// a failed write.
TEST(StandInCodec, TheFinishedFileHoldsEveryRiffWhole) {
    TempDir dir;
    const std::string movra = dir.file("beside/movra");
    copy_file_to(BUILT_MOVRA, movra);
    copy_file_to(stand_in_layer("file_on_release"), dir.file("beside/" + LAYER_NAME));
    make_recording(dir.file("r.jvq"), params(1, 16, 8, 50, 441, 3), 3);
    const std::vector<uint8_t> first = whole_riff("AVI ", 8), odd = whole_riff("AVI ", 5);
    const std::vector<uint8_t> extension = whole_riff("AVIX", 8), odd_extension = whole_riff("AVIX", 7);
    const struct {
        const char* label;
        std::vector<uint8_t> file;
        bool whole;
    } cases[] = {
        {"one RIFF", first, true},
        {"an odd RIFF and its pad byte", odd, true},
        {"an AVIX after the first RIFF", joined(first, extension), true},
        {"odd RIFFs, each with its pad byte", joined(odd, odd_extension), true},
        // Zeros there are room the layer claimed and never cut back.
        {"zero bytes after the last RIFF", joined(first, {0, 0, 0}), false},
        {"nothing", {}, false},
        {"the only RIFF one byte short", cut(first, 1), false},
        {"the AVIX one byte short", cut(joined(first, extension), 1), false},
        {"the AVIX's head and nothing more", cut(joined(first, extension), extension.size() - 12), false},
        {"an AVIX one byte short after an odd RIFF's pad byte", cut(joined(odd, extension), 1), false},
        {"an odd last RIFF without its pad byte", cut(odd, 1), false},
        {"an AVIX cut inside its head", cut(joined(first, extension), extension.size() - 8), false},
        {"the first bytes of an AVIX's head", cut(joined(first, extension), extension.size() - 2), false},
        {"a header that counts fewer frames than were written", whole_riff("AVI ", 8, 2), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(write_bytes(dir.file("r.avi.release"), c.file));
        ProcessResult r = run_program({movra, dir.file("r.jvq"), dir.file("r.avi"), "XTST"}, dir.path());
        EXPECT_EQ(read_bytes(dir.file("r.avi")), c.file) << "the stand-in wrote the file on release";
        if (c.whole) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.err.find("\n3 frames (0 unused), "), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.status, 1) << r.err;
            const std::string failed = "error: something went wrong!\n";
            EXPECT_TRUE(r.err.size() >= failed.size() &&
                        r.err.compare(r.err.size() - failed.size(), failed.size(), failed) == 0)
                << r.err;
        }
    }
}

}  // namespace
