// Both stream codes: worked streams, count borders, limits, strides, and
// streams cut short before their end marker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "decode/plane_decoder.h"
#include "decode/strided_xor.h"
#include "page_end.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct DecodeResult {
    int32_t used;
    int32_t count;
    Bytes elements;  // every stride-th byte of the output, `count` of them
    Bytes output;    // the whole output area
};

// Decodes from a buffer of exactly the stream's size, so that reading past
// the stream would leave the allocation.
DecodeResult run(StridedDecoder decoder, const Bytes& stream, int32_t limit, int32_t stride = 1,
                 size_t output_size = 0) {
    DecodeResult r;
    size_t size = output_size ? output_size : static_cast<size_t>(limit) * stride + 8;
    r.output.assign(size, 0xAA);
    std::vector<uint8_t> input(stream);
    r.count = -7;
    r.used = decoder(r.output.data(), limit, input.data(), &r.count, stride,
                     input.data() + input.size());
    for (int32_t k = 0; k < r.count && r.used >= 2; k++) r.elements.push_back(r.output[k * stride]);
    return r;
}

Bytes repeat(uint8_t value, size_t n) { return Bytes(n, value); }
Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Packs a string of '0' and '1' into flag bytes, bit 7 first, zero-padded.
Bytes flag_bits(const std::string& bits) {
    Bytes out((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); i++)
        if (bits[i] == '1') out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    return out;
}

// A length code: each bit of v after its leading 1 written behind a 1, then 0.
std::string length_code(uint32_t v) {
    int top = 31;
    while (!(v >> top)) top--;
    std::string bits;
    for (int b = top - 1; b >= 0; b--) bits += (v >> b) & 1 ? "11" : "10";
    return bits + "0";
}

struct StreamCase {
    const char* name;
    Bytes stream;
    int32_t limit;
    Bytes expected;  // the elements, when the stream decodes
    bool fails;
};

void check_cases(StridedDecoder decoder, int32_t failure, const std::vector<StreamCase>& cases) {
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        DecodeResult r = run(decoder, c.stream, c.limit);
        if (c.fails) {
            EXPECT_EQ(r.used, failure);
            EXPECT_EQ(r.count, failure);
            continue;
        }
        ASSERT_EQ(r.used, static_cast<int32_t>(c.stream.size()));
        ASSERT_EQ(r.count, static_cast<int32_t>(c.expected.size()));
        EXPECT_EQ(r.elements, c.expected);
        // Nothing past the elements is touched.
        for (size_t i = c.expected.size(); i < r.output.size(); i++) ASSERT_EQ(r.output[i], 0xAA);
    }
}

TEST(RlePlane, StreamsAndCountForms) {
    const Bytes e41 = {0x41, 0x41, 0, 0, 0, 0, 0};
    std::vector<StreamCase> cases = {
        {"empty 80 00", {0x80, 0x00}, 0, {}, false},
        {"empty FF 00", {0xFF, 0x00}, 0, {}, false},
        {"worked example", {0xC6, 0x41, 0x41, 0x03, 0x00}, 7, e41, false},
        {"worked example, roomy limit", {0xC6, 0x41, 0x41, 0x03, 0x00}, 100, e41, false},
        {"worked example over its limit", {0xC6, 0x41, 0x41, 0x03, 0x00}, 6, {}, true},
        {"long form of zeros", {0x3C, 0xFF, 0x03, 0x05, 0x00}, 1285, repeat(0, 1285), false},
        {"long form one over the limit", {0x3C, 0xFF, 0x03, 0x05, 0x00}, 1284, {}, true},
        {"no repeat flag after a pair's successor", {0xD8, 7, 7, 7, 0x00}, 3, repeat(7, 3), false},
        {"second pair with flag 0", {0xDA, 7, 7, 7, 7, 0x00}, 4, repeat(7, 4), false},
        {"count 0 still resets the pair", {0xF8, 7, 7, 0x00, 7, 0x00}, 3, repeat(7, 3), false},
        {"count 253", {0xF0, 5, 5, 0xFD, 0x00}, 255, repeat(5, 255), false},
        {"count 254, extra flag 0", {0xE8, 5, 5, 0xFE, 0x00}, 256, repeat(5, 256), false},
        {"count 254 + 255", {0xF8, 5, 5, 0xFE, 0xFF, 0x00}, 511, repeat(5, 511), false},
        {"count 510, both flags 0", {0xE4, 5, 5, 0xFF, 0x00}, 512, repeat(5, 512), false},
        {"count 66045", {0xFC, 5, 5, 0xFF, 0xFF, 0xFF, 0x00}, 66047, repeat(5, 66047), false},
        {"count 66045 one over the limit", {0xFC, 5, 5, 0xFF, 0xFF, 0xFF, 0x00}, 66046, {}, true},
        // The count's second flag bit needs a new flag byte, which stands
        // after the FF and h bytes already taken.
        {"flag byte between count bytes",
         {0x6F, 0x09, 0x0A, 0x07, 0x07, 0xFF, 0x02, 0xC0, 0x03, 0x00},
         1031,
         concat({0x00, 0x09, 0x0A, 0x00}, repeat(7, 2 + 510 + 512 + 3)),
         false},
        {"negative limit", {0x80, 0x00}, -1, {}, true},
        {"element past a zero limit", {0x40, 0x00}, 0, {}, true},
    };
    check_cases(decode_rle_strided, RLE_FAILURE, cases);
}

TEST(BitcodedPlane, StreamsAndGroups) {
    // End markers whose ignored run lengths are 1000 and the longest code.
    const Bytes long_end = concat(flag_bits("00" + length_code(1000) + "0"), {0x00});
    const Bytes top_end = concat(flag_bits("00" + length_code(0x7FFFFFFF) + "0"), {0x00});
    std::string over_code;
    for (int i = 0; i < 31; i++) over_code += "10";
    const Bytes over_top = concat(flag_bits("00" + over_code), {0x00, 0x00, 0x00});

    std::vector<StreamCase> cases = {
        {"empty 00 00", {0x00, 0x00}, 0, {}, false},
        {"worked example", {0x26, 0x50, 0x05, 0x00}, 6, {0x80, 0x80, 0x80, 0x05, 0xFF, 0xFF}, false},
        {"worked example over its limit", {0x26, 0x50, 0x05, 0x00}, 5, {}, true},
        {"remembered value survives an FF run",
         {0x05, 0x33, 0x10, 0x00}, 6, {0x33, 0x33, 0xFF, 0xFF, 0x33, 0x33}, false},
        {"literals 00 FF 07", {0xA0, 0x00, 0xFF, 0x07, 0x00}, 3, {0x00, 0xFF, 0x07}, false},
        {"literals over the limit", {0xA0, 0x00, 0xFF, 0x07, 0x00}, 2, {}, true},
        {"long ignored run at the end", long_end, 0, {}, false},
        {"30 appended bits at the end", top_end, 0, {}, false},
        {"31st continuation bit", over_top, 0, {}, true},
        {"explicit value FF", {0x00, 0xFF}, 10, {}, true},
        {"explicit value FF before an end marker", {0x00, 0xFF, 0x00}, 10, {}, true},
        {"run of zeros, K=1", concat(flag_bits("0" "1" "0" "0" "0000"), {0x00}), 2, {0, 0}, false},
        {"negative limit", {0x00, 0x00}, -1, {}, true},
    };
    check_cases(decode_bitcoded_strided, BITCODED_FAILURE, cases);
}

struct CodeUnderTest {
    const char* name;
    StridedDecoder decoder;
    int32_t failure;
    Bytes stream;  // decodes to `elements`
    Bytes elements;
};

const std::vector<CodeUnderTest>& codes() {
    static const std::vector<CodeUnderTest> all = {
        {"rle", decode_rle_strided, RLE_FAILURE, {0xC6, 0x41, 0x41, 0x03, 0x00}, {0x41, 0x41, 0, 0, 0, 0, 0}},
        {"bitcoded", decode_bitcoded_strided, BITCODED_FAILURE, {0x26, 0x50, 0x05, 0x00},
         {0x80, 0x80, 0x80, 0x05, 0xFF, 0xFF}},
    };
    return all;
}

TEST(PlaneDecoders, StrideLeavesTheBytesBetweenElements) {
    for (const CodeUnderTest& c : codes()) {
        for (int32_t stride : {1, 2, 4}) {
            SCOPED_TRACE(std::string(c.name) + " stride " + std::to_string(stride));
            int32_t n = static_cast<int32_t>(c.elements.size());
            DecodeResult r = run(c.decoder, c.stream, n, stride, n * stride + 4);
            ASSERT_EQ(r.count, n);
            for (size_t i = 0; i < r.output.size(); i++) {
                bool element = i % stride == 0 && i / stride < c.elements.size();
                EXPECT_EQ(r.output[i], element ? c.elements[i / stride] : 0xAA) << "byte " << i;
            }
        }
    }
}

TEST(PlaneDecoders, StreamCutBeforeItsEndMarkerFails) {
    // Every proper prefix lacks at least the end marker; the decoder must
    // report failure without reading past it.
    for (const CodeUnderTest& c : codes()) {
        for (size_t len = 0; len < c.stream.size(); len++) {
            SCOPED_TRACE(std::string(c.name) + " prefix " + std::to_string(len));
            Bytes prefix(c.stream.begin(), c.stream.begin() + len);
            DecodeResult r = run(c.decoder, prefix, 1000);
            EXPECT_EQ(r.used, c.failure);
            EXPECT_EQ(r.count, c.failure);
        }
    }
}

TEST(PlaneDecoders, EndlessStreamOfZeroFlagsFailsAtTheEnd) {
    // Zero flag bytes code zero elements forever: the payload's end stops it.
    Bytes zeros(4096, 0x00);
    DecodeResult rle = run(decode_rle_strided, zeros, 1 << 20);
    EXPECT_EQ(rle.used, RLE_FAILURE);
    // In the bit-coded code 00 00 ends a stream, so use literal-less K=1 runs.
    Bytes ones(4096, 0x44);
    DecodeResult bit = run(decode_bitcoded_strided, ones, 1 << 24);
    EXPECT_EQ(bit.used, BITCODED_FAILURE);
}

}  // namespace

namespace {

// A run-length stream written as the decoder reads it: each flag byte placed
// where its first bit is needed, the elements it codes kept beside it.
class RleStream {
public:
    void literal(uint8_t v) {
        flag(true);
        bytes.push_back(v);
        add(v, 1);
    }
    void zero() {
        flag(false);
        add(0, 1);
    }
    // A pair of `v` (two elements), then the flag bit 1 and the long count
    // form 510 + 256 h + l: FF, a flag bit 1 and h, a flag bit 1 and l.
    void pair_with_long_count(uint8_t v, uint8_t h, uint8_t l) {
        literal(v);
        literal(v);
        flag(true);
        bytes.push_back(0xFF);
        flag(true);
        bytes.push_back(h);
        flag(true);
        bytes.push_back(l);
        add(v, 510 + 256 * h + l);
    }
    void pair_without_count(uint8_t v) {
        if (v) {
            literal(v);
            literal(v);
        } else {
            zero();
            zero();
        }
        flag(false);
    }
    void end() {
        flag(true);
        bytes.push_back(0x00);
    }

    Bytes bytes;
    Bytes elements;

private:
    void flag(bool bit) {
        if (used == 8) {
            at = bytes.size();
            bytes.push_back(0);
            used = 0;
        }
        if (bit) bytes[at] |= static_cast<uint8_t>(0x80 >> used);
        used++;
    }
    void add(uint8_t v, size_t n) { elements.insert(elements.end(), n, v); }
    size_t at = 0;
    int used = 8;
};

}  // namespace

// Where the run-length decoder takes a flag byte at a time, each way a byte
// can end: inside a repeat count, with the end marker among its bits, between
// the two elements of a pair (of literals and of zeros). Behind 0 to 7
// leading literals each lands at every bit of a flag byte; bytes after the
// end marker let the whole-byte steps run up to it. Both readings give the
// elements, the bytes up to the end marker and nothing beyond; with a limit
// one short both fail.
TEST(RlePlane, FlagByteStepsAgreeWithTheElementPath) {
    struct Case {
        const char* name;
        void (*body)(RleStream&);
    };
    const Case cases[] = {
        {"a flag byte that ends inside a count",
         [](RleStream& s) {
             for (int k = 0; k < 9; k++) s.literal(static_cast<uint8_t>(0x20 + k));
             s.pair_with_long_count(0x77, 1, 2);
             for (int k = 0; k < 17; k++) s.literal(static_cast<uint8_t>(0x40 + k));
         }},
        {"an end marker in the middle of a flag byte",
         [](RleStream& s) {
             for (int k = 0; k < 19; k++) s.literal(static_cast<uint8_t>(0x60 + k));
         }},
        {"a pair across two flag bytes",
         [](RleStream& s) {
             for (int k = 0; k < 9; k++) s.literal(static_cast<uint8_t>(0x20 + k));
             s.pair_without_count(0x55);
             for (int k = 0; k < 9; k++) s.literal(static_cast<uint8_t>(0x30 + k));
             s.pair_without_count(0x00);
             s.literal(0x33);
             for (int k = 0; k < 12; k++) s.literal(static_cast<uint8_t>(0x90 + k));
         }},
    };
    for (const Case& c : cases) {
        for (int shift = 0; shift < 8; shift++) {
            SCOPED_TRACE(std::string(c.name) + ", behind " + std::to_string(shift));
            RleStream s;
            for (int k = 0; k < shift; k++) s.literal(static_cast<uint8_t>(0xA0 + k));
            c.body(s);
            s.end();
            const Bytes stream = concat(s.bytes, repeat(0xC3, 16));
            const int32_t n = static_cast<int32_t>(s.elements.size());
            for (StridedDecoder decoder : {decode_rle_strided, decode_rle_strided_by_element}) {
                DecodeResult r = run(decoder, stream, n + 5);
                ASSERT_EQ(r.used, static_cast<int32_t>(s.bytes.size()));
                ASSERT_EQ(r.count, n);
                EXPECT_EQ(r.elements, s.elements);
                for (size_t i = s.elements.size(); i < r.output.size(); i++) ASSERT_EQ(r.output[i], 0xAA);
                DecodeResult tight = run(decoder, stream, n - 1);
                EXPECT_EQ(tight.used, RLE_FAILURE);
                EXPECT_EQ(tight.count, RLE_FAILURE);
            }
        }
    }
}

namespace {

// Every decoder of a code with its stream copied to end right at an
// inaccessible page: a read one byte past the stream stops the test.
struct AtPageEnd {
    int32_t used[3];
    int32_t count[3];
};

AtPageEnd decode_at_page_end(const StreamCode& code, const Bytes& stream, int32_t limit) {
    PageEndBlock input(stream.size());
    std::copy(stream.begin(), stream.end(), input.begin());
    AtPageEnd r;
    Bytes strided(static_cast<size_t>(limit) + 1), plane(static_cast<size_t>(limit) + PLANE_ROOM);
    r.used[0] = code.decode_strided(strided.data(), limit, input.begin(), &r.count[0], 1, input.end());
    r.used[1] = code.decode_into_plane(plane.data(), limit, input.begin(), &r.count[1], input.end());
    // One row of the limit's pixels, 24-bit, and its red plane: the last
    // byte of the row is the last before the page.
    PageEndBlock picture(3 * static_cast<size_t>(limit));
    std::fill(picture.begin(), picture.end(), 0);
    const PlaneTarget target{picture.begin() + 2, 0, 0, 3, limit, 1};
    r.used[2] = code.decode_into_picture(target, limit, input.begin(), &r.count[2], input.end());
    return r;
}

}  // namespace

// Streams that end where a decoder's fast path would read one byte past
// them, as a record's payload at the end of its buffer does: each must fail
// where it is cut, or decode, without a byte beyond it; and a count in the
// whole-byte steps held to the limit.
TEST(PlaneDecoders, StreamsEndingAtAnInaccessiblePage) {
    const StreamCode rle = {decode_rle_strided, decode_rle_into_picture, decode_rle_into_plane};
    const StreamCode bitcoded = {decode_bitcoded_strided, decode_bitcoded_into_picture, decode_bitcoded_into_plane};
    // Eight literals whose last two make a pair, its long repeat count in the
    // next flag byte and the two bytes after it: 13 bytes from the flag
    // byte on, which the steps of a whole flag byte take unchecked; the
    // next flag bit is the end marker's. Cut after 12, the count's last byte
    // is missing.
    const Bytes pair_and_long_count = {0xFF, 1, 2, 3, 4, 5, 6, 7, 7, 0xF0, 0xFF, 0x00, 0x05};
    // Thirty literals and the end marker: the literals begin 31 bytes before
    // the end, one short of the room a short stretch's copy takes.
    const Bytes thirty_literals = concat(concat(flag_bits(length_code(31) + "0" + "0" + "0"), repeat(0x5A, 30)), {0x00});
    struct Case {
        const char* name;
        const StreamCode& code;
        Bytes stream;
        int32_t limit;
        int32_t used;  // or the failure
        int32_t count;
    };
    for (const Case& c : {
             Case{"a pair's long count without the end marker", rle, pair_and_long_count, 1000, RLE_FAILURE, RLE_FAILURE},
             Case{"a pair's long count cut after 12 bytes", rle, Bytes(pair_and_long_count.begin(),
                                                                       pair_and_long_count.end() - 1),
                  1000, RLE_FAILURE, RLE_FAILURE},
             Case{"the same, then the end marker", rle, concat(pair_and_long_count, {0x00}), 1000, 14, 8 + 515},
             // A pair and its long count inside one flag byte, then the end
             // marker, with bytes after it to keep the whole-byte steps on:
             // 2 + 255 elements, one over a limit of 256.
             Case{"a pair's long count at the limit", rle, concat({0xF8, 0x41, 0x41, 0xFE, 0x01, 0x00}, repeat(0x55, 8)),
                  257, 6, 257},
             Case{"a pair's long count one over the limit", rle,
                  concat({0xF8, 0x41, 0x41, 0xFE, 0x01, 0x00}, repeat(0x55, 8)), 256, RLE_FAILURE, RLE_FAILURE},
             Case{"thirty literals at the end", bitcoded, thirty_literals, 64, 33, 30},
             // The picture's row ends with the 24th: its last eight go the
             // plain way, within the row.
             Case{"twenty-four literals into a row of 24", bitcoded,
                  concat(concat(flag_bits(length_code(25) + "000"), repeat(0x5A, 24)), {0x00}), 24, 27, 24},
             Case{"thirty literals cut before the end marker", bitcoded,
                  Bytes(thirty_literals.begin(), thirty_literals.end() - 1), 64, BITCODED_FAILURE, BITCODED_FAILURE},
         }) {
        SCOPED_TRACE(c.name);
        const AtPageEnd r = decode_at_page_end(c.code, c.stream, c.limit);
        for (int k = 0; k < 3; k++) {
            SCOPED_TRACE(k == 0 ? "strided" : k == 1 ? "into a plane" : "into a picture");
            EXPECT_EQ(r.used[k], c.used);
            EXPECT_EQ(r.count[k], c.count);
        }
    }
}

// The stores of a colour, in 24-bit rows and in 4-byte pixels, with the
// colour's last byte the last before an inaccessible page, at every length:
// each word stays within the room, and the bytes come out as the plain loop
// gives them.
TEST(StridedXor, ColourStoresEndWithinTheRoom) {
    for (int32_t n = 1; n <= 40; n++) {
        SCOPED_TRACE(n);
        Bytes src(static_cast<size_t>(n));
        for (int32_t k = 0; k < n; k++) src[k] = static_cast<uint8_t>(37 * k + 1);
        const size_t span = 3 * static_cast<size_t>(n - 1) + 1;
        Bytes expected(span);
        for (size_t i = 0; i < span; i++) expected[i] = static_cast<uint8_t>(i);
        Bytes with_value(expected);
        for (int32_t k = 0; k < n; k++) {
            expected[3 * k] ^= src[k];
            with_value[3 * k] ^= 0xA5;
        }
        const EveryThirdKernel kernels[] = {xor_bytes_every_third_plain, xor_bytes_every_third_vector};
        for (EveryThirdKernel kernel : kernels) {
            PageEndBlock dst(span);
            for (size_t i = 0; i < span; i++) dst.begin()[i] = static_cast<uint8_t>(i);
            kernel(dst.begin(), src.data(), n, n);
            EXPECT_TRUE(std::equal(dst.begin(), dst.end(), expected.begin()));
        }
        PageEndBlock dst(span);
        for (size_t i = 0; i < span; i++) dst.begin()[i] = static_cast<uint8_t>(i);
        xor_value_strided(dst.begin(), 0xA5, n, 3, n);
        EXPECT_TRUE(std::equal(dst.begin(), dst.end(), with_value.begin()));
        // A colour of 4-byte pixels, its last byte the last before the page.
        const size_t span4 = 4 * static_cast<size_t>(n - 1) + 1;
        PageEndBlock pixels(span4);
        Bytes expected4(span4);
        for (size_t i = 0; i < span4; i++) pixels.begin()[i] = expected4[i] = static_cast<uint8_t>(i);
        for (int32_t k = 0; k < n; k++) expected4[4 * k] ^= 0xA5;
        xor_value_strided(pixels.begin(), 0xA5, n, 4, n);
        EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), expected4.begin()));
    }
}
