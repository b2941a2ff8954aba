// The bit-coded code of version 2 recordings.
//
// The stream is a series of groups: a literal length code L and L - 1 literal
// bytes, a kind bit K, a run length code G for a run of G + 1 elements, and
// the run's value: with K = 1 a bit (1: 0xFF, 0: 0x00); with K = 0 a bit R,
// 1 for the remembered value (0x80 at the start), 0 for an explicit byte that
// becomes the remembered value. The explicit byte 0x00 ends the stream (its
// run length is ignored) and 0xFF is not allowed. A length code writes each
// bit of v after its leading 1 behind a flag bit 1 and closes with a 0.
#include <algorithm>

#include "jvq_writer.h"
#include "stream_bits.h"

namespace jvq {
namespace {

constexpr uint32_t MAX_LENGTH_CODE = 0x7FFFFFFF;  // 30 appended bits

size_t code_bits(uint64_t v) {
    size_t appended = 0;
    while (v >> (appended + 1)) appended++;
    return 2 * appended + 1;
}

class BitcodedEncoder {
public:
    BitcodedEncoder(const uint8_t* elements, size_t stride, std::vector<uint8_t>& out,
                    const EncodeOptions& opt)
        : s_(out), elements_(elements), stride_(stride), opt_(opt) {}

    void encode(size_t count) {
        size_t i = 0;
        while (i < count) {
            const uint8_t value = elements_[i * stride_];
            size_t end = i + 1;
            while (end < count && elements_[end * stride_] == value) end++;
            if (opt_.unusual)
                unusual_stretch(value, i, end);
            else if (end - i >= 2 && worth_run(value, i, end - i))
                run(i, value, end - i, false);
            i = end;
        }
        finish(count);
    }

private:
    // Whether a run beats keeping its elements among the literals: besides
    // its own bits, a run ends the literal stretch before it, so the next
    // group needs a literal length code again.
    bool worth_run(uint8_t value, size_t at, size_t length) const {
        size_t value_bits = (value == 0x00 || value == 0xFF || value == remembered_) ? 2 : 10;
        size_t split_bits = code_bits(literal_count_at(at) + 1);
        return value_bits + code_bits(length - 1) + split_bits < 8 * length;
    }

    size_t literal_count_at(size_t position) const { return position - literal_begin_; }

    // Test mode cuts each stretch of equal elements into pieces, each a run or
    // literals, and may spell out the remembered value.
    void unusual_stretch(uint8_t value, size_t begin, size_t end) {
        size_t at = begin;
        while (at < end) {
            const size_t left = end - at;
            const uint32_t choice = pick(opt_.variant, at, 10);
            size_t piece = left;
            bool as_run;
            switch (choice % 8) {
            case 1: as_run = false; break;
            case 2: as_run = left >= 2; break;
            case 3: as_run = left >= 2; piece = std::min<size_t>(left, 2); break;
            case 4: as_run = false; piece = 1; break;
            case 5: as_run = left >= 4; if (as_run) piece = left / 2; break;
            default: as_run = left >= 2 && worth_run(value, at, left); break;
            }
            if (as_run) {
                bool spelled = value == remembered_ && value != 0x00 && value != 0xFF &&
                               (pick(opt_.variant, at, 11) & 1);
                run(at, value, piece, spelled);
            }
            at += piece;
        }
    }

    void write_literals(size_t end) {
        put_length(static_cast<uint32_t>(literal_count_at(end) + 1));
        s_.bytes(elements_ + literal_begin_ * stride_, literal_count_at(end), stride_);
    }

    // A group: the literals pending before `at`, then a run of `length`
    // elements of `value` starting there.
    void run(size_t at, uint8_t value, size_t length, bool spelled) {
        write_literals(at);
        const bool kind = value == 0x00 || value == 0xFF;
        s_.flag(kind);
        put_length(static_cast<uint32_t>(length - 1));
        if (kind) {
            s_.flag(value == 0xFF);
        } else if (value == remembered_ && !spelled) {
            s_.flag(true);
        } else {
            s_.flag(false);
            s_.byte(value);
            remembered_ = value;
        }
        literal_begin_ = at + length;
    }

    // The last group: the literals left, then the end marker.
    void finish(size_t count) {
        write_literals(count);
        s_.flag(false);
        put_length(opt_.unusual ? ignored_run_length() : 1);
        s_.flag(false);
        s_.byte(0x00);
        if (opt_.unusual) s_.fill_unused(static_cast<uint8_t>(pick(opt_.variant, count, 12)));
    }

    uint32_t ignored_run_length() const {
        static const uint32_t LENGTHS[] = {1, 2, 3, 1000, 65536, MAX_LENGTH_CODE};
        const uint32_t choice = pick(opt_.variant, literal_begin_, 13);
        const size_t n = sizeof LENGTHS / sizeof LENGTHS[0];
        if (choice % (n + 1) < n) return LENGTHS[choice % (n + 1)];
        return 1 + pick(opt_.variant, literal_begin_, 14) % MAX_LENGTH_CODE;
    }

    void put_length(uint32_t v) {
        int top = 31;
        while (!(v >> top)) top--;
        for (int b = top - 1; b >= 0; b--) {
            s_.flag(true);
            s_.flag((v >> b) & 1);
        }
        s_.flag(false);
    }

    StreamBits s_;
    const uint8_t* elements_;
    size_t stride_;
    EncodeOptions opt_;
    uint32_t remembered_ = 0x80;
    size_t literal_begin_ = 0;  // first element not yet written
};

}  // namespace

void encode_bitcoded(const uint8_t* elements, size_t count, size_t stride,
                     std::vector<uint8_t>& out, const EncodeOptions& opt) {
    BitcodedEncoder(elements, stride, out, opt).encode(count);
}

void encode_stream(int version, const uint8_t* elements, size_t count, size_t stride,
                   std::vector<uint8_t>& out, const EncodeOptions& opt) {
    if (version == 1)
        encode_rle(elements, count, stride, out, opt);
    else
        encode_bitcoded(elements, count, stride, out, opt);
}

}  // namespace jvq
