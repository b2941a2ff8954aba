// The Linux layer's compressor table and manager, its file and stream
// operations where they refuse, and the usage text's list of codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "avi/codec_layer/codec_table.h"
#include "avi/codec_output.h"
#include "avi/codec_layer/vfw_linux.h"
#include "command_line.h"
#include "temp_dir.h"

using namespace codec_layer;

namespace {

// Checks the codec table, the compressor manager and the AVI file and stream calls against one
// another, so that lookup, enumeration and usage text have to agree on the codecs this machine
// offers. The helpers turn a code into its four characters, lowest byte first, gather the
// available codes in table order and capture what a print function writes. Expected lists are
// built from the table at run time, so they follow the encoders present. The last test takes one
// file through refusals, an accepted write and the releases, and its steps depend on their order.
std::string code_text(uint32_t code) {
    std::string s;
    for (int i = 0; i < 4; i++) s += static_cast<char>((code >> (8 * i)) & 0xFF);
    return s;
}

// Keeps table order, which the manager's numbering is checked against: index j there has to be the
// j-th available entry, not the j-th entry of the table.
std::vector<uint32_t> available_table_codes() {
    std::vector<uint32_t> codes;
    for (int i = 0; i < CODEC_TABLE_SIZE; i++)
        if (codec_available(CODEC_TABLE[i])) codes.push_back(CODEC_TABLE[i].fourcc);
    return codes;
}

template <typename Print>
std::string printed(Print print) {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    print(out);
    // The stream has to be closed before text and size are read, as open_memstream brings them up
    // to date only on a flush or close. The buffer is then the caller's to free.
    fclose(out);
    std::string result(text, size);
    free(text);
    return result;
}

TEST(CodecTable, CodesBuiltIntoLibavcodecAreAllAvailable) {
    std::vector<std::string> listed;
    for (uint32_t code : available_table_codes()) listed.push_back(code_text(code));
    // XVID and H264 need libxvid and libx264, which Debian's build has too;
    // the rest are libavcodec's own.
    for (const char* code : {"DIB ", "MJPG", "FFV1", "HFYU", "FFVH", "MPNG", "ZMBV", "ULRG", "ULY0",
                             "ULY2", "ULY4", "MAGY", "FMP4"})
        EXPECT_NE(std::find(listed.begin(), listed.end(), code), listed.end()) << code;
}

TEST(CodecTable, CodesAreDistinctAndMatchInEitherCase) {
    for (int i = 0; i < CODEC_TABLE_SIZE; i++) {
        const CodecEntry& e = CODEC_TABLE[i];
        SCOPED_TRACE(code_text(e.fourcc));
        for (int j = i + 1; j < CODEC_TABLE_SIZE; j++) EXPECT_NE(e.fourcc, CODEC_TABLE[j].fourcc);
        if (!codec_available(e)) {
            // An entry whose encoder is absent must stay hidden even from a lookup by its exact
            // code.
            EXPECT_EQ(find_available_codec(e.fourcc), nullptr);
            continue;
        }
        // For "MJPG" these become "mjpg" and "mJPG". Digits and spaces have no lower case, so "DIB
        // " still has to match with its space.
        std::string lower = code_text(e.fourcc), mixed = lower;
        for (char& c : lower) c = static_cast<char>(tolower(c));
        mixed[0] = static_cast<char>(tolower(mixed[0]));
        EXPECT_EQ(find_available_codec(e.fourcc), &e);
        EXPECT_EQ(find_available_codec(mmioFOURCC(lower[0], lower[1], lower[2], lower[3])), &e);
        EXPECT_EQ(find_available_codec(mmioFOURCC(mixed[0], mixed[1], mixed[2], mixed[3])), &e);
    }
    // Near misses as well as strangers: "DIB\0" ends in a zero byte where the table's code has a
    // space. The characters are passed one by one, so that zero takes part in the comparison.
    for (const char* unknown : {"ABCD", "MJP ", "DIB\0", "dibs", "H265"})
        EXPECT_EQ(find_available_codec(mmioFOURCC(unknown[0], unknown[1], unknown[2], unknown[3])),
                  nullptr)
            << unknown;
}

TEST(CompressorManager, CountThenEachCodeThenNoMore) {
    const std::vector<uint32_t> codes = available_table_codes();
    ICINFO info;
    memset(&info, 0, sizeof info);
    // This index asks for the number of compressors, which comes back in fccHandler, the field
    // that otherwise carries a code.
    EXPECT_TRUE(ICInfo(0, 0xFFFFFFFFu, &info));
    EXPECT_EQ(info.fccHandler, codes.size());
    for (size_t j = 0; j < codes.size(); j++) {
        EXPECT_TRUE(ICInfo(0, static_cast<DWORD>(j), &info));
        EXPECT_EQ(code_text(info.fccHandler), code_text(codes[j]));
        EXPECT_TRUE(ICInfo(mmioFOURCC('v', 'i', 'd', 'c'), static_cast<DWORD>(j), &info));
    }
    // Past the end, and for a type that has no compressors, the record
    // keeps what it held.
    info.fccHandler = 0x12345678;
    // Indexes start at 0, so the count itself is the first one past the end.
    EXPECT_FALSE(ICInfo(0, static_cast<DWORD>(codes.size()), &info));
    EXPECT_FALSE(ICInfo(mmioFOURCC('a', 'u', 'd', 'c'), 0, &info));
    EXPECT_EQ(info.fccHandler, 0x12345678u);
}

// What the compressor manager lists is what the usage text ends with.
TEST(UsageText, EndsWithTheAvailableCodesOfTheTable) {
    const std::vector<uint32_t> codes = available_table_codes();
    uint32_t installed[1024];
    const int32_t count = installed_codes(installed, 1024);
    // Comparing whole vectors checks the count too: one code too many or too few makes them
    // differ.
    EXPECT_EQ(std::vector<uint32_t>(installed, installed + count), codes);
    const std::string usage = printed([&](FILE* out) { print_usage(out, installed, count); });
    const std::string head = "MOVRA " + std::string(MOVRA_VERSION) +
                             "\n\nusage: movra source.jvq [target.avi [fourcc]]\n"
                             "       movra source.jvq - | ffmpeg [filters] -i - [options] target\n\n";
    ASSERT_EQ(usage.substr(0, head.size()), head);
    // The 21 characters are the 17 of the line break and label and the 4 of the first code, so
    // "DIB " has to be the first available entry.
    EXPECT_EQ(usage.substr(head.size(), 21), "\n- fourcc codes: DIB ");
}

// The records have the widths of the platform's published layouts.
TEST(LayerRecords, Sizes) {
    EXPECT_EQ(sizeof(AVISTREAMINFOA), 140u);
    EXPECT_EQ(sizeof(BITMAPINFOHEADER), 40u);
    // The fields add up to 18 bytes, but default alignment would pad the record to 20, so this
    // holds only for a packed one.
    EXPECT_EQ(sizeof(WAVEFORMATEX), 18u);
    EXPECT_EQ(sizeof(RECT), 16u);
}

class LayerTest : public ::testing::Test {
protected:
    TempDir dir;
    void SetUp() override { AVIFileInit(); }
    void TearDown() override { AVIFileExit(); }
};

TEST_F(LayerTest, RefusalsLeaveHandlesEmpty) {
    // A non-null start value shows that the refused open clears the handle itself. The later
    // handles start at 1 for the same reason.
    PAVIFILE file = reinterpret_cast<PAVIFILE>(1);
    EXPECT_NE(AVIFileOpenA(&file, dir.file("no/such/dir/x.avi").c_str(), OF_CREATE | OF_WRITE,
                           nullptr),
              0);
    EXPECT_EQ(file, nullptr);
    EXPECT_NE(AVIFileOpenA(&file, dir.file("x.avi").c_str(), 0, nullptr), 0);  // reading
    EXPECT_EQ(file, nullptr);

    ASSERT_EQ(AVIFileOpenA(&file, dir.file("x.avi").c_str(), OF_CREATE | OF_WRITE, nullptr), 0);
    AVISTREAMINFOA info;
    memset(&info, 0, sizeof info);
    info.fccType = mmioFOURCC('t', 'x', 't', 's');
    info.dwScale = 1;
    info.dwRate = 25;
    PAVISTREAM stream = reinterpret_cast<PAVISTREAM>(1);
    EXPECT_NE(AVIFileCreateStreamA(file, &stream, &info), 0);
    EXPECT_EQ(stream, nullptr);

    // The same record is accepted once it describes video. Its 16 x 8 frame is the size the
    // formats below are measured against.
    info.fccType = streamtypeVIDEO;
    info.rcFrame.right = 16;
    info.rcFrame.bottom = 8;
    ASSERT_EQ(AVIFileCreateStreamA(file, &stream, &info), 0);
    AVICOMPRESSOPTIONS options;
    memset(&options, 0, sizeof options);
    PAVISTREAM compressed = reinterpret_cast<PAVISTREAM>(1);
    for (const char* code : {"ABCD", "\0\0\0\0"}) {
        options.fccHandler = mmioFOURCC(code[0], code[1], code[2], code[3]);
        EXPECT_NE(AVIMakeCompressedStream(&compressed, stream, &options, nullptr), 0);
        EXPECT_EQ(compressed, nullptr);
    }
    // A format that is not a 24- or 32-bit DIB of the stream's size.
    options.fccHandler = mmioFOURCC('F', 'F', 'V', '1');
    ASSERT_EQ(AVIMakeCompressedStream(&compressed, stream, &options, nullptr), 0);
    BITMAPINFOHEADER format;
    memset(&format, 0, sizeof format);
    format.biSize = 40;
    format.biWidth = 16;
    // One row too many at an accepted depth, then the right height at a wrong depth, so each
    // refusal has a single cause.
    format.biHeight = 9;
    format.biPlanes = 1;
    format.biBitCount = 32;
    EXPECT_NE(AVIStreamSetFormat(compressed, 0, &format, sizeof format), 0);
    format.biHeight = 8;
    format.biBitCount = 16;
    EXPECT_NE(AVIStreamSetFormat(compressed, 0, &format, sizeof format), 0);
    // Nothing can be written before a format is taken.
    uint8_t frame[16 * 8 * 4] = {};
    EXPECT_NE(AVIStreamWrite(compressed, 0, 1, frame, sizeof frame, 0, nullptr, nullptr), 0);
    format.biBitCount = 32;
    EXPECT_EQ(AVIStreamSetFormat(compressed, 0, &format, sizeof format), 0);
    // One byte less than the 16 * 8 * 4 = 512 a frame needs. The refusal leaves position 0 free,
    // as the next write uses it and succeeds.
    EXPECT_NE(AVIStreamWrite(compressed, 0, 1, frame, sizeof frame - 1, 0, nullptr, nullptr), 0);
    LONG samples = -1, bytes = -1;
    EXPECT_EQ(AVIStreamWrite(compressed, 0, 1, frame, sizeof frame, 0, &samples, &bytes), 0);
    EXPECT_EQ(samples, 1);
    // Streams come before the first write.
    PAVISTREAM late = reinterpret_cast<PAVISTREAM>(1);
    // The record is the one accepted earlier, so only the write in between can cause this refusal.
    EXPECT_NE(AVIFileCreateStreamA(file, &late, &info), 0);
    EXPECT_EQ(late, nullptr);

    // The file is finished when the last of it and its streams is given up,
    // in whatever order.
    EXPECT_EQ(AVIFileRelease(file), 2u);
    EXPECT_EQ(AVIStreamRelease(stream), 1u);  // the compressing stream still fills it
    EXPECT_EQ(AVIStreamRelease(compressed), 0u);
    std::vector<uint8_t> bytes_on_disk = read_bytes(dir.file("x.avi"));
    // Stops the test on a shorter file, where the iterators below would run past the end. Bytes 4
    // to 7 hold the RIFF size and are not compared.
    ASSERT_GT(bytes_on_disk.size(), 12u);
    EXPECT_EQ(std::string(bytes_on_disk.begin(), bytes_on_disk.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(bytes_on_disk.begin() + 8, bytes_on_disk.begin() + 12), "AVI ");
}

}  // namespace
