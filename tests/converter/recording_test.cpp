// Header checks, the header's numbers past the end, record framing and the
// consumed-byte accounting.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "recording.h"
#include "temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The defaults form a header the reader accepts: 320 * 200 = 64000 pixels, and 882 samples of 4
// bytes, 3528 bytes of sound. A case changes only what it is about, so a refusal can be traced to
// that change.
struct HeaderFields {
    char digit = '1';
    int width = 320, height = 200, samples = 882, rate = 50, format = 3;
    int32_t frames = 0;
};

// Twenty bytes, numbers high byte first: the magic at 0 to 7 with the version digit at 3, width at
// 8, height at 10, samples at 12, frame rate at 14, sound format at 15, frame count at 16. The
// tests below cut and edit files by these offsets.
Bytes header_bytes(const HeaderFields& f) {
    Bytes b = {'J', 'V', 'Q', static_cast<uint8_t>(f.digit), '!', '\r', '\n', 0x1a};
    auto be16 = [&](int v) {
        b.push_back(static_cast<uint8_t>(v >> 8));
        b.push_back(static_cast<uint8_t>(v));
    };
    be16(f.width);
    be16(f.height);
    be16(f.samples);
    b.push_back(static_cast<uint8_t>(f.rate));
    b.push_back(static_cast<uint8_t>(f.format));
    // Shifted as unsigned so that a negative count keeps its two's complement bytes: -5 is written
    // as FF FF FF FB.
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(f.frames) >> s));
    return b;
}

// A length of zero or less writes its four bytes and no payload, which is how the tests make
// records with a bad length.
void append_record(Bytes& file, int32_t length, uint8_t fill = 0x80) {
    for (int s = 24; s >= 0; s -= 8) file.push_back(static_cast<uint8_t>(static_cast<uint32_t>(length) >> s));
    if (length > 0) file.insert(file.end(), static_cast<size_t>(length), fill);
}

class RecordingTest : public ::testing::Test {
protected:
    TempDir dir;
    RecordingSource source{};
    RecordingHeader header{};

    // Each call writes the same scratch file and fills the same source and header, so a case that
    // opened is closed before the next one.
    bool open(const Bytes& bytes) {
        std::string path = dir.file("r.jvq");
        EXPECT_TRUE(write_bytes(path, bytes));
        return open_recording(&source, &header, path.c_str());
    }
    // Also runs when a failed ASSERT leaves a test early, and after tests that closed the source
    // themselves or never got it open, so close_recording has to accept those states too.
    void TearDown() override { close_recording(&source); }
};

TEST_F(RecordingTest, AcceptsBothVersionsAndReadsEveryField) {
    for (char digit : {'1', '2'}) {
        HeaderFields f;
        f.digit = digit;
        f.width = 768;
        f.height = 544;
        f.samples = 882;
        f.rate = 50;
        f.format = 0xF3;  // unused bits stay as read
        // A negative count is no reason to refuse the header; it comes back signed.
        f.frames = -5;
        ASSERT_TRUE(open(header_bytes(f))) << digit;
        EXPECT_EQ(header.version, digit - '0');
        EXPECT_EQ(header.width, 768);
        EXPECT_EQ(header.height, 544);
        EXPECT_EQ(header.audio_samples, 882);
        EXPECT_EQ(header.frame_rate, 50);
        EXPECT_EQ(header.audio_format, 0xF3);
        EXPECT_EQ(header.frame_count, -5);
        EXPECT_EQ(source.source_size, 20);
        EXPECT_EQ(source.bytes_consumed, 20);
        // Read at its positions only: the stream's own is left at the start.
        EXPECT_EQ(ftell(source.stream), 0);
        close_recording(&source);
    }
}

TEST_F(RecordingTest, RefusesBadHeaders) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    auto with = [](auto change) {
        HeaderFields f;
        change(f);
        return header_bytes(f);
    };
    const Bytes good = header_bytes({});
    Bytes lone_newline = good;
    lone_newline.erase(lone_newline.begin() + 5);  // "\r\n" becomes "\n"
    Bytes lower_magic = header_bytes({});
    lower_magic[0] = 'j';
    Bytes zero_in_magic = header_bytes({});
    zero_in_magic[4] = 0;
    // The sizes lie just past their limits: 1024 * 513 = 525312 and 65535 * 9 = 589815 pixels
    // against 524288; 16385 samples of 4 bytes = 65540 and 32769 of 2 bytes = 65538 against 65536.
    std::vector<Case> cases = {
        {"digit 0", with([](HeaderFields& f) { f.digit = '0'; })},
        {"digit 3", with([](HeaderFields& f) { f.digit = '3'; })},
        {"digit byte 0x80", with([](HeaderFields& f) { f.digit = static_cast<char>(0x80); })},
        {"lone line feed", lone_newline},
        {"lower-case magic", lower_magic},
        {"zero byte in magic", zero_in_magic},
        {"width 0", with([](HeaderFields& f) { f.width = 0; })},
        {"height 0", with([](HeaderFields& f) { f.height = 0; })},
        {"frame rate 0", with([](HeaderFields& f) { f.rate = 0; })},
        {"picture over 524288 pixels", with([](HeaderFields& f) { f.width = 1024; f.height = 513; })},
        {"widest picture too tall", with([](HeaderFields& f) { f.width = 65535; f.height = 9; })},
        {"sound over 65536 bytes", with([](HeaderFields& f) { f.format = 3; f.samples = 16385; })},
        {"16-bit mono over 65536", with([](HeaderFields& f) { f.format = 1; f.samples = 32769; })},
        {"empty file", {}},
        {"magic only", Bytes(good.begin(), good.begin() + 8)},
        {"cut inside the width", Bytes(good.begin(), good.begin() + 9)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(open(c.bytes));
        // A refused open leaves no stream behind, so the loop goes on to the next case without
        // closing.
        EXPECT_EQ(source.stream, nullptr);
    }
    EXPECT_FALSE(open_recording(&source, &header, dir.file("missing.jvq").c_str()));
}

TEST_F(RecordingTest, AcceptsHeadersAtTheLimits) {
    struct Case {
        const char* name;
        HeaderFields f;
    };
    auto with = [](auto change) {
        HeaderFields f;
        change(f);
        return f;
    };
    // The accepted side of the same borders: 1024 * 512 is exactly 524288 pixels, 65535 * 8 =
    // 524280 is the tallest picture at that width, and 16384 * 4 is exactly 65536 bytes of sound.
    std::vector<Case> cases = {
        {"524288 pixels", with([](HeaderFields& f) { f.width = 1024; f.height = 512; })},
        {"widest picture", with([](HeaderFields& f) { f.width = 65535; f.height = 8; })},
        {"16384 stereo 16-bit samples", with([](HeaderFields& f) { f.format = 3; f.samples = 16384; })},
        {"65535 mono 8-bit samples", with([](HeaderFields& f) { f.format = 0; f.samples = 65535; })},
        {"no sound", with([](HeaderFields& f) { f.samples = 0; })},
        {"frame rate 255", with([](HeaderFields& f) { f.rate = 255; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(open(header_bytes(c.f)));
        close_recording(&source);
    }
}

TEST_F(RecordingTest, HeaderCutAfterTheFrameRateStillOpens) {
    Bytes cut = header_bytes({});
    cut.resize(15);
    ASSERT_TRUE(open(cut));
    EXPECT_EQ(header.audio_format, -1);
    // All four bytes are missing, each counting as -1 at its place: -(16777216 + 65536 + 256 + 1).
    EXPECT_EQ(header.frame_count, -16843009);
    EXPECT_EQ(source.source_size, 15);
    // The header counts as its full 20 bytes even when cut, so bytes_consumed can exceed
    // source_size.
    EXPECT_EQ(source.bytes_consumed, 20);
}

// The header's numbers where the file ends within them: each byte past the
// end takes part as -1. The frame count, the last field, shows it for a
// 32-bit number cut anywhere; the sound's 16-bit sample count, cut, comes
// out negative and refuses the header.
TEST_F(RecordingTest, NumbersPastTheEnd) {
    struct Case {
        Bytes count_bytes;  // what is left of the frame count
        int32_t frame_count;
    };
    // With one byte left, 0x12 keeps its place and the three missing ones subtract 0x10000 + 0x100
    // + 1 = 0x10101. The complete counts show that nothing is subtracted then, and that a set top
    // bit gives a negative number.
    const std::vector<Case> cases = {
        {{}, -16843009},
        {{0x12}, 0x12000000 - 0x10101},
        {{0x12, 0x34, 0x56, 0x78}, 0x12345678},
        {{0x80, 0x00, 0x00, 0x01}, static_cast<int32_t>(0x80000001u)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count_bytes.size());
        Bytes file = header_bytes({});
        // Keeps everything up to the sound format at 15, so only the frame count varies.
        file.resize(16);
        file.insert(file.end(), c.count_bytes.begin(), c.count_bytes.end());
        ASSERT_TRUE(open(file));
        EXPECT_EQ(header.frame_count, c.frame_count);
        close_recording(&source);
    }
    // Twelve bytes leave nothing of the sample count, which becomes -256 - 1 = -257. The frame
    // rate at 14 is missing at both cuts.
    for (size_t cut : {12, 13}) {
        SCOPED_TRACE(cut);
        Bytes file = header_bytes({});
        file.resize(cut);
        EXPECT_FALSE(open(file));
    }
}

TEST_F(RecordingTest, RecordsAndTheirAccounting) {
    struct Case {
        const char* name;
        char digit;
        std::vector<int32_t> lengths;  // records in the file
        int cut;                       // bytes removed from the end
        std::vector<int32_t> read;     // what read_frame_record returns, in turn
        int64_t consumed;
    };
    const int32_t v1 = MAX_PAYLOAD_V1, v2 = MAX_PAYLOAD_V2;
    // A record that is read adds 4 plus its length to the header's 20. One that is refused adds
    // nothing, not even its length field: after {4, 0, 4} the total stays at 20 + 8 = 28, and the
    // third record is not reached.
    std::vector<Case> cases = {
        {"two records then the end", '1', {3, 5}, 0, {3, 5, 0}, 20 + 7 + 9},
        {"version 1 maximum", '1', {v1}, 0, {v1, 0}, 20 + 4 + v1},
        {"version 1 maximum + 1", '1', {v1 + 1}, 0, {0}, 20},
        {"version 2 maximum", '2', {v2}, 0, {v2, 0}, 20 + 4 + v2},
        {"version 2 maximum + 1", '2', {v2 + 1}, 0, {0}, 20},
        {"zero length", '1', {4, 0, 4}, 0, {4, 0}, 28},
        {"negative length", '1', {-1}, 0, {0}, 20},
        {"payload cut short", '1', {4, 6}, 1, {4, 0}, 28},
        {"length cut short", '1', {4}, -2, {4, 0}, 28},
    };
    // One buffer serves both versions, so MAX_PAYLOAD_V2 must fit in it as well.
    std::vector<uint8_t> payload(MAX_PAYLOAD_V1 + 16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeaderFields f;
        f.digit = c.digit;
        Bytes file = header_bytes(f);
        for (int32_t len : c.lengths) append_record(file, len);
        if (c.cut > 0) file.resize(file.size() - c.cut);
        if (c.cut < 0) file.insert(file.end(), {0x00, 0x00});  // half a length field
        ASSERT_TRUE(open(file));
        EXPECT_EQ(source.source_size, static_cast<int64_t>(file.size()));
        for (int32_t expected : c.read) EXPECT_EQ(read_frame_record(&source, header, payload.data()), expected);
        EXPECT_EQ(source.bytes_consumed, c.consumed);
        close_recording(&source);
    }
}

}  // namespace
