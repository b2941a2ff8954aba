// The two stream encoders against the converter's real decoders: round trips
// of many element sequences at strides 1, 2 and 4 in normal and test mode,
// exact bytes where the best form is fixed, the forms test mode must reach,
// and what a good encoder spends on typical planes.
#include <gtest/gtest.h>

#include <bitset>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "decode/plane_decoder.h"
#include "jvq_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

enum Code { RLE, BITCODED };
const char* code_name(Code c) { return c == RLE ? "rle" : "bitcoded"; }

Bytes encode(Code code, const Bytes& elements, const jvq::EncodeOptions& opt = {}) {
    Bytes out;
    jvq::encode_stream(code == RLE ? 1 : 2, elements.data(), elements.size(), 1, out, opt);
    return out;
}

Bytes repeat(uint8_t value, size_t n) { return Bytes(n, value); }
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

struct Sequence {
    std::string name;
    Bytes elements;
};

// Runs of random lengths (mostly short, some past every count border) of
// values that each code treats specially, and of others.
Bytes random_runs(size_t total, uint32_t start) {
    std::mt19937 rng(start);
    const uint8_t special[] = {0x00, 0xFF, 0x80, 0x33, 0x07};
    Bytes out;
    while (out.size() < total) {
        uint32_t r = rng();
        uint8_t value = (r & 1) ? special[(r >> 1) % 5] : static_cast<uint8_t>(r >> 8);
        size_t length;
        switch ((r >> 16) % 8) {
        case 0: length = 200 + rng() % 70000; break;
        case 1: case 2: length = 2 + rng() % 600; break;
        default: length = 1 + rng() % 4; break;
        }
        out.insert(out.end(), length, value);
    }
    return out;
}

std::vector<Sequence> sequences() {
    std::vector<Sequence> all = {
        {"empty", {}},
        {"single 00", {0x00}},
        {"single 41", {0x41}},
        {"single FF", {0xFF}},
        {"single 80", {0x80}},
        {"pair 00", {0x00, 0x00}},
        {"pair 07", {0x07, 0x07}},
        {"pair FF", {0xFF, 0xFF}},
        {"pair 80", {0x80, 0x80}},
        {"worked 41 41 00 00 00 00 00", {0x41, 0x41, 0, 0, 0, 0, 0}},
        {"pairs of alternating values", concat({repeat(7, 2), repeat(9, 2), repeat(7, 2), repeat(0, 2),
                                                 repeat(0xFF, 2), repeat(0x80, 2), repeat(7, 3)})},
    };
    // Stretches of equal elements at every border of the count forms and of
    // a pair with its longest repeat (66,047), and far past it.
    const size_t lengths[] = {3,   4,    7,     8,     255,   256,   257,    511,    512,   513,
                              767, 768,  769,   1285,  65792, 66046, 66047,  66048,  66049, 132094,
                              132095, 200001};
    for (size_t n : lengths) {
        all.push_back({"run of " + std::to_string(n) + " x 00", repeat(0x00, n)});
        all.push_back({"run of " + std::to_string(n) + " x 07", repeat(0x07, n)});
    }
    all.push_back({"run of 70000 x FF", repeat(0xFF, 70000)});
    all.push_back({"run of 300 x 80", repeat(0x80, 300)});

    Bytes alternating_00_ff, alternating_1_2, ascending, twice, thrice;
    for (int i = 0; i < 1000; i++) alternating_00_ff.push_back(i & 1 ? 0xFF : 0x00);
    for (int i = 0; i < 1000; i++) alternating_1_2.push_back(i & 1 ? 2 : 1);
    for (int v = 0; v < 256; v++) {
        ascending.push_back(static_cast<uint8_t>(v));
        twice.insert(twice.end(), 2, static_cast<uint8_t>(v));
        thrice.insert(thrice.end(), 3, static_cast<uint8_t>(255 - v));
    }
    all.push_back({"alternating 00 FF", alternating_00_ff});
    all.push_back({"alternating 01 02", alternating_1_2});
    all.push_back({"all 256 values", ascending});
    all.push_back({"all 256 values twice", twice});
    all.push_back({"all 256 values three times, descending", thrice});

    std::mt19937 rng(12345);
    Bytes noise(5000), sparse(40000, 0);
    for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
    for (uint8_t& b : sparse)
        if (rng() % 32 == 0) b = static_cast<uint8_t>(rng());
    all.push_back({"random bytes", noise});
    all.push_back({"sparse differences", sparse});
    all.push_back({"random runs", random_runs(150000, 7)});

    // A real picture plane: the blue differences of two frames of the test scene.
    Bytes a, b, blue;
    jvq::make_test_picture(160, 100, 4, a);
    jvq::make_test_picture(160, 100, 5, b);
    for (size_t i = 0; i < a.size(); i += 3) blue.push_back(a[i] ^ b[i]);
    all.push_back({"scene differences", blue});
    return all;
}

struct Mode {
    std::string name;
    jvq::EncodeOptions opt;
};

std::vector<Mode> modes(uint32_t unusual_variants) {
    std::vector<Mode> all = {{"normal", {}}};
    for (uint32_t v = 0; v < unusual_variants; v++)
        all.push_back({"unusual " + std::to_string(v), jvq::EncodeOptions{true, v}});
    return all;
}

// Encodes the elements spread `stride` apart, decodes the stream with the
// converter's decoder of that code and checks every element, the bytes the
// decoder took and the output bytes it must leave alone.
void expect_round_trip(Code code, const Bytes& elements, size_t stride,
                       const jvq::EncodeOptions& opt) {
    // The encoder must skip the bytes between elements.
    Bytes source(elements.size() * stride, 0x5A);
    for (size_t i = 0; i < elements.size(); i++) source[i * stride] = elements[i];

    // It appends: what is already in the buffer stays.
    const Bytes prefix = {0xDE, 0xAD};
    Bytes out = prefix;
    jvq::encode_stream(code == RLE ? 1 : 2, source.data(), elements.size(), stride, out, opt);
    ASSERT_GE(out.size(), prefix.size() + 2);
    ASSERT_EQ(Bytes(out.begin(), out.begin() + 2), prefix);
    const size_t stream_size = out.size() - prefix.size();

    // Bytes after the stream must not be taken for part of it.
    Bytes input(out.begin() + prefix.size(), out.end());
    input.insert(input.end(), {0x00, 0xFF, 0x80, 0x41});

    const StridedDecoder decoder = code == RLE ? decode_rle_strided : decode_bitcoded_strided;
    const int32_t count = static_cast<int32_t>(elements.size());
    Bytes output(elements.size() * stride + 8, 0xA5);
    int32_t decoded = -7;
    int32_t used = decoder(output.data(), count, input.data(), &decoded, static_cast<int32_t>(stride),
                           input.data() + input.size());
    ASSERT_EQ(used, static_cast<int32_t>(stream_size));
    ASSERT_EQ(decoded, count);
    size_t wrong = 0, touched = 0;
    for (size_t i = 0; i < output.size(); i++) {
        if (i % stride == 0 && i / stride < elements.size())
            wrong += output[i] != elements[i / stride];
        else
            touched += output[i] != 0xA5;
    }
    EXPECT_EQ(wrong, 0u) << "elements decoded differently";
    EXPECT_EQ(touched, 0u) << "bytes between or after the elements were written";
}

TEST(StreamCodes, RoundTripThroughTheConverterDecoders) {
    const std::vector<Sequence> all = sequences();
    for (Code code : {RLE, BITCODED})
        for (const Mode& mode : modes(12))
            for (const Sequence& seq : all)
                for (size_t stride : {1, 2, 4}) {
                    SCOPED_TRACE(std::string(code_name(code)) + ", " + mode.name + ", " + seq.name +
                                 ", stride " + std::to_string(stride));
                    expect_round_trip(code, seq.elements, stride, mode.opt);
                    if (HasFatalFailure()) return;
                }
}

// Stride 3, as the recording writer takes blue, green and red out of BGR
// pixels, with elements that differ from their neighbours in the buffer.
TEST(StreamCodes, StrideThreeReadsOnlyItsOwnElements) {
    Bytes pixels;
    for (int i = 0; i < 3000; i++) {
        pixels.push_back(static_cast<uint8_t>(i < 1500 ? 0 : i));
        pixels.push_back(0xFF);
        pixels.push_back(static_cast<uint8_t>(i * 7));
    }
    for (Code code : {RLE, BITCODED})
        for (int plane = 0; plane < 3; plane++) {
            Bytes stream;
            jvq::encode_stream(code == RLE ? 1 : 2, pixels.data() + plane, 3000, 3, stream);
            Bytes output(3000);
            int32_t count = 0;
            StridedDecoder decoder = code == RLE ? decode_rle_strided : decode_bitcoded_strided;
            ASSERT_EQ(decoder(output.data(), 3000, stream.data(), &count, 1, stream.data() + stream.size()),
                      static_cast<int32_t>(stream.size()));
            ASSERT_EQ(count, 3000);
            for (int i = 0; i < 3000; i++) ASSERT_EQ(output[i], pixels[3 * i + plane]) << code_name(code);
        }
}

struct ExactCase {
    std::string name;
    Code code;
    Bytes elements;
    Bytes stream;
};

// Where the best form is unambiguous a good encoder writes exactly these
// bytes: the shortest stream, the worked streams, every count border, and
// flag bytes that stand between a count's data bytes.
TEST(StreamCodes, NormalModeWritesTheShortestForms) {
    Bytes five_singles = {1, 2, 3, 4, 5}, four_singles = {1, 2, 3, 4};
    const ExactCase cases[] = {
        {"empty", RLE, {}, {0x80, 0x00}},
        {"1,285 zeros", RLE, repeat(0, 1285), {0x3C, 0xFF, 0x03, 0x05, 0x00}},
        {"pair, no repeat", RLE, repeat(7, 2), {0xD0, 0x07, 0x07, 0x00}},
        {"count 253", RLE, repeat(7, 255), {0xF0, 0x07, 0x07, 0xFD, 0x00}},
        {"count 254: FE, flag 0", RLE, repeat(7, 256), {0xE8, 0x07, 0x07, 0xFE, 0x00}},
        {"count 509: FE, flag 1, FF", RLE, repeat(7, 511), {0xF8, 0x07, 0x07, 0xFE, 0xFF, 0x00}},
        {"count 510: FF, flags 0 0", RLE, repeat(7, 512), {0xE4, 0x07, 0x07, 0xFF, 0x00}},
        {"count 66,045", RLE, repeat(7, 66047), {0xFC, 0x07, 0x07, 0xFF, 0xFF, 0xFF, 0x00}},
        {"66,048: a single after the longest pair", RLE, repeat(7, 66048),
         {0xFE, 0x07, 0x07, 0xFF, 0xFF, 0xFF, 0x07, 0x00}},
        {"66,049: a second pair", RLE, repeat(7, 66049),
         {0xFE, 0x07, 0x07, 0xFF, 0xFF, 0xFF, 0x07, 0x07, 0x80, 0x00}},
        {"flag byte after the FF of a count", RLE, concat({five_singles, repeat(9, 1285)}),
         {0xFF, 0x01, 0x02, 0x03, 0x04, 0x05, 0x09, 0x09, 0xFF, 0xE0, 0x03, 0x05, 0x00}},
        {"flag byte between the high and low bytes", RLE, concat({four_singles, repeat(9, 1285)}),
         {0xFF, 0x01, 0x02, 0x03, 0x04, 0x09, 0x09, 0xFF, 0x03, 0xC0, 0x05, 0x00}},
        {"empty", BITCODED, {}, {0x00, 0x00}},
        {"remembered run, literal, FF run", BITCODED, {0x80, 0x80, 0x80, 0x05, 0xFF, 0xFF},
         {0x26, 0x50, 0x05, 0x00}},
        {"explicit run remembered across an FF run", BITCODED, {0x33, 0x33, 0xFF, 0xFF, 0x33, 0x33},
         {0x05, 0x33, 0x10, 0x00}},
        {"literals 00 FF before the end", BITCODED, {0x00, 0xFF, 0x07}, {0xA0, 0x00, 0xFF, 0x07, 0x00}},
    };
    for (const ExactCase& c : cases) {
        SCOPED_TRACE(std::string(code_name(c.code)) + ": " + c.name);
        EXPECT_EQ(encode(c.code, c.elements), c.stream);
    }
}

// What a stream is made of, as far as the choice among legal forms goes.
enum RleForm {
    RLE_NO_REPEAT_BEFORE_EQUAL,  // a pair's flag 0 although the next element is equal (not 0)
    RLE_COUNT_0,
    RLE_COUNT_253,
    RLE_COUNT_254_BARE,       // FE, flag 0
    RLE_COUNT_254_ZERO_BYTE,  // FE, flag 1, 00
    RLE_COUNT_509,
    RLE_LONG_NO_BYTES,        // FF, flags 0 0
    RLE_LONG_HIGH_ONLY,
    RLE_LONG_LOW_ONLY,
    RLE_LONG_BOTH,
    RLE_LONG_ZERO_HIGH,       // flag 1 and a high byte 00
    RLE_LONG_ZERO_LOW,
    RLE_COUNT_66045,
    RLE_FLAG_BYTE_IN_COUNT,   // a flag byte read between a count's data bytes
    RLE_LEFTOVER_BITS,        // bits set after the end marker
    RLE_FORMS
};
enum BitcodedForm {
    BIT_LITERAL_00,
    BIT_LITERAL_FF,
    BIT_RUN_00,
    BIT_RUN_FF,
    BIT_RUN_REMEMBERED,
    BIT_RUN_EXPLICIT,
    BIT_RUN_SPELLED_REMEMBERED,  // R = 0 and the byte equal to the remembered value
    BIT_RUN_OF_2,
    BIT_RUNS_ADJOINING,          // a run of the value of the run before it, no literals between
    BIT_END_IGNORED_LONG,        // the end marker's run length 1,000 or more
    BIT_END_IGNORED_MAX,         // ... with all 30 appended bits
    BIT_LITERALS_BEFORE_END,
    BIT_LEFTOVER_BITS,
    BIT_FORMS
};

class FormReader {
public:
    explicit FormReader(const Bytes& s) : s_(s) {}
    bool flag() {
        mask_ >>= 1;
        if (!mask_) {
            flags_ = s_.at(pos_++);
            mask_ = 0x80;
            refills_++;
        }
        return flags_ & mask_;
    }
    uint8_t byte() { return s_.at(pos_++); }
    uint64_t length() {
        uint64_t v = 1;
        while (flag()) v = 2 * v + flag();
        return v;
    }
    size_t refills() const { return refills_; }
    bool leftover_bits() const { return (flags_ & (mask_ - 1)) != 0; }

private:
    const Bytes& s_;
    size_t pos_ = 0, refills_ = 0;
    uint8_t flags_ = 0, mask_ = 0;
};

std::bitset<RLE_FORMS> rle_forms(const Bytes& stream) {
    std::bitset<RLE_FORMS> f;
    FormReader r(stream);
    int previous = -1, unrepeated = -1;
    for (;;) {
        int v = 0;
        if (r.flag()) {
            v = r.byte();
            if (v == 0) break;
        }
        if (unrepeated > 0 && v == unrepeated) f.set(RLE_NO_REPEAT_BEFORE_EQUAL);
        unrepeated = -1;
        if (v != previous) {
            previous = v;
            continue;
        }
        previous = -1;
        if (!r.flag()) {
            unrepeated = v;
            continue;
        }
        const size_t refills = r.refills();
        const uint8_t c = r.byte();
        if (c == 0) f.set(RLE_COUNT_0);
        if (c == 253) f.set(RLE_COUNT_253);
        if (c == 254) {
            if (!r.flag()) {
                f.set(RLE_COUNT_254_BARE);
            } else {
                uint8_t e = r.byte();
                if (e == 0) f.set(RLE_COUNT_254_ZERO_BYTE);
                if (e == 255) f.set(RLE_COUNT_509);
            }
        }
        if (c == 255) {
            const bool has_high = r.flag();
            const int high = has_high ? r.byte() : 0;
            const bool has_low = r.flag();
            const int low = has_low ? r.byte() : 0;
            f.set(has_high ? (has_low ? RLE_LONG_BOTH : RLE_LONG_HIGH_ONLY)
                           : (has_low ? RLE_LONG_LOW_ONLY : RLE_LONG_NO_BYTES));
            if (has_high && high == 0) f.set(RLE_LONG_ZERO_HIGH);
            if (has_low && low == 0) f.set(RLE_LONG_ZERO_LOW);
            if (high == 255 && low == 255) f.set(RLE_COUNT_66045);
        }
        if (r.refills() != refills) f.set(RLE_FLAG_BYTE_IN_COUNT);
    }
    if (r.leftover_bits()) f.set(RLE_LEFTOVER_BITS);
    return f;
}

std::bitset<BIT_FORMS> bitcoded_forms(const Bytes& stream) {
    std::bitset<BIT_FORMS> f;
    FormReader r(stream);
    int remembered = 0x80, last_run = -1;
    for (;;) {
        const uint64_t literals = r.length() - 1;
        for (uint64_t i = 0; i < literals; i++) {
            uint8_t b = r.byte();
            if (b == 0x00) f.set(BIT_LITERAL_00);
            if (b == 0xFF) f.set(BIT_LITERAL_FF);
        }
        const bool kind = r.flag();
        const uint64_t run_code = r.length();
        int value;
        if (kind) {
            value = r.flag() ? 0xFF : 0x00;
            f.set(value ? BIT_RUN_FF : BIT_RUN_00);
        } else if (r.flag()) {
            value = remembered;
            f.set(BIT_RUN_REMEMBERED);
        } else {
            value = r.byte();
            if (value == 0) {
                if (run_code >= 1000) f.set(BIT_END_IGNORED_LONG);
                if (run_code == 0x7FFFFFFF) f.set(BIT_END_IGNORED_MAX);
                if (literals > 0) f.set(BIT_LITERALS_BEFORE_END);
                break;
            }
            if (value == remembered) f.set(BIT_RUN_SPELLED_REMEMBERED);
            f.set(BIT_RUN_EXPLICIT);
            remembered = value;
        }
        if (run_code == 1) f.set(BIT_RUN_OF_2);
        if (literals == 0 && value == last_run) f.set(BIT_RUNS_ADJOINING);
        last_run = value;
    }
    if (r.leftover_bits()) f.set(BIT_LEFTOVER_BITS);
    return f;
}

// Inputs with room for every form: long stretches past all count borders,
// short runs of every kind of value, lone 00 and FF.
std::vector<Bytes> census_inputs() {
    return {random_runs(400000, 1), random_runs(60000, 2),
            concat({repeat(0x80, 9), {0x00, 0x41, 0xFF}, repeat(0x33, 4), repeat(0xFF, 3),
                    repeat(0x33, 2), {0x12, 0x00}, repeat(0x07, 70000)})};
}

TEST(StreamCodes, UnusualModeReachesEveryLegalForm) {
    std::bitset<RLE_FORMS> rle;
    std::bitset<BIT_FORMS> bitcoded;
    for (const Bytes& input : census_inputs())
        for (uint32_t variant = 0; variant < 48; variant++) {
            const jvq::EncodeOptions opt{true, variant};
            rle |= rle_forms(encode(RLE, input, opt));
            bitcoded |= bitcoded_forms(encode(BITCODED, input, opt));
            // Empty streams vary only in their unused bits.
            rle |= rle_forms(encode(RLE, {}, opt));
            bitcoded |= bitcoded_forms(encode(BITCODED, {}, opt));
        }
    for (int form = 0; form < RLE_FORMS; form++) EXPECT_TRUE(rle[form]) << "rle form " << form;
    for (int form = 0; form < BIT_FORMS; form++) EXPECT_TRUE(bitcoded[form]) << "bitcoded form " << form;
}

TEST(StreamCodes, NormalModeAvoidsTheWastefulForms) {
    for (const Bytes& input : census_inputs()) {
        const std::bitset<RLE_FORMS> rle = rle_forms(encode(RLE, input));
        for (RleForm form : {RLE_NO_REPEAT_BEFORE_EQUAL, RLE_COUNT_0, RLE_COUNT_254_ZERO_BYTE,
                             RLE_LONG_ZERO_HIGH, RLE_LONG_ZERO_LOW, RLE_LEFTOVER_BITS})
            EXPECT_FALSE(rle[form]) << "rle form " << form;
        const std::bitset<BIT_FORMS> bitcoded = bitcoded_forms(encode(BITCODED, input));
        for (BitcodedForm form : {BIT_RUN_SPELLED_REMEMBERED, BIT_RUNS_ADJOINING,
                                  BIT_END_IGNORED_LONG, BIT_LEFTOVER_BITS})
            EXPECT_FALSE(bitcoded[form]) << "bitcoded form " << form;
    }
    // Runs of the remembered value cost a bit where spelling it costs a byte.
    const Bytes repeated = concat({repeat(0x80, 9), repeat(0x33, 4), repeat(0xFF, 3), repeat(0x33, 2)});
    const std::bitset<BIT_FORMS> bitcoded = bitcoded_forms(encode(BITCODED, repeated));
    EXPECT_TRUE(bitcoded[BIT_RUN_REMEMBERED]);
    EXPECT_FALSE(bitcoded[BIT_RUN_SPELLED_REMEMBERED]);
}

TEST(StreamCodes, TestModeIsReproducibleAndDependsOnTheVariant) {
    const Bytes input = random_runs(50000, 3);
    for (Code code : {RLE, BITCODED}) {
        EXPECT_EQ(encode(code, input, {true, 5}), encode(code, input, {true, 5})) << code_name(code);
        EXPECT_NE(encode(code, input, {true, 5}), encode(code, input, {true, 6})) << code_name(code);
        EXPECT_EQ(encode(code, input, {false, 5}), encode(code, input)) << code_name(code);
    }
}

// A frame of the largest picture that has not changed costs a few bytes per
// plane; a plane of noise costs little more than its bytes.
TEST(StreamCodes, NormalModeCompressesLikeAGoodEncoder) {
    const Bytes still = repeat(0, 524288);
    EXPECT_LE(encode(RLE, still).size(), 40u);
    EXPECT_LE(encode(BITCODED, still).size(), 12u);

    std::mt19937 rng(99);
    Bytes noise(100000);
    for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
    EXPECT_LE(encode(RLE, noise).size(), noise.size() * 9 / 8 + 1000);
    EXPECT_LE(encode(BITCODED, noise).size(), noise.size() + noise.size() / 100);

    // The moving scene: the differences are zero outside the box and the band.
    Bytes a, b, blue;
    jvq::make_test_picture(320, 200, 10, a);
    jvq::make_test_picture(320, 200, 11, b);
    size_t changed = 0;
    for (size_t i = 0; i < a.size(); i += 3) {
        blue.push_back(a[i] ^ b[i]);
        changed += blue.back() != 0;
    }
    ASSERT_LT(changed, blue.size() / 4);
    for (Code code : {RLE, BITCODED})
        EXPECT_LE(encode(code, blue).size(), changed * 9 / 8 + blue.size() / 200) << code_name(code);
}

}  // namespace
