// The run-length code of version 1 recordings.
//
// A zero element is one flag bit 0, any other element a flag bit 1 and its
// byte; flag bit 1 with the byte 0x00 ends the stream. Two equal elements in
// a row make a pair, which is followed by a flag bit: 0 for no repeat, 1 for
// a count of further copies (0-253 in one byte; 254 and an optional byte
// added to it; 255 and optional high and low bytes added to 510). After a
// pair nothing pairs with it, so a stretch longer than a pair and its largest
// count takes several pairs.
#include <algorithm>

#include "jvq_writer.h"
#include "stream_bits.h"

namespace jvq {
namespace {

constexpr size_t MAX_REPEAT = 66045;
constexpr int64_t NO_REPEAT = -1;  // the pair's flag bit 0

// Bits of a count of n in its shortest form.
size_t count_bits(size_t n) {
    if (n < 254) return 8;
    if (n == 254) return 9;
    if (n < 510) return 17;
    size_t rest = n - 510;
    return 10 + ((rest >> 8) ? 8 : 0) + ((rest & 255) ? 8 : 0);
}

void put_element(StreamBits& s, uint8_t value) {
    s.flag(value != 0);
    if (value != 0) s.byte(value);
}

// An optional extra byte of 0 may be left out (flag 0) or written (flag 1
// and the byte); `written_zeros` bit 0 writes the first one, bit 1 the
// second, as test mode asks.
void put_count(StreamBits& s, size_t n, uint32_t written_zeros) {
    if (n < 254) {
        s.byte(static_cast<uint8_t>(n));
        return;
    }
    if (n < 510) {
        size_t extra = n - 254;
        bool present = extra != 0 || (written_zeros & 1);
        s.byte(254);
        s.flag(present);
        if (present) s.byte(static_cast<uint8_t>(extra));
        return;
    }
    size_t high = (n - 510) >> 8, low = (n - 510) & 255;
    bool high_present = high != 0 || (written_zeros & 1);
    bool low_present = low != 0 || (written_zeros & 2);
    s.byte(255);
    s.flag(high_present);
    if (high_present) s.byte(static_cast<uint8_t>(high));
    s.flag(low_present);
    if (low_present) s.byte(static_cast<uint8_t>(low));
}

// The repeat a good encoder gives a pair of `value` with `left` more equal
// elements behind it. Zeros cost a bit each, so a few of them are cheaper as
// further pairs without a count.
int64_t best_repeat(uint8_t value, size_t left) {
    if (left == 0) return NO_REPEAT;
    size_t n = std::min(left, MAX_REPEAT);
    if (value == 0 && 1 + left + left / 2 <= 1 + count_bits(n)) return NO_REPEAT;
    return static_cast<int64_t>(n);
}

// Test mode: no repeat, an empty count, or a count at a border of its form.
int64_t unusual_repeat(uint8_t value, size_t left, uint32_t variant, size_t position) {
    static const size_t BORDERS[] = {1,   2,   253, 254, 255,   256,   509,  510,
                                     511, 765, 766, 767, 65790, 66044, 66045};
    const size_t most = std::min(left, MAX_REPEAT);
    int64_t options[4 + sizeof BORDERS / sizeof BORDERS[0]];
    size_t n = 0;
    options[n++] = NO_REPEAT;
    options[n++] = 0;
    options[n++] = best_repeat(value, left);
    if (most > 0) options[n++] = 1 + pick(variant, position, 2) % most;
    for (size_t border : BORDERS)
        if (border <= most) options[n++] = static_cast<int64_t>(border);
    return options[pick(variant, position, 1) % n];
}

}  // namespace

void encode_rle(const uint8_t* elements, size_t count, size_t stride, std::vector<uint8_t>& out,
                const EncodeOptions& opt) {
    StreamBits s(out);
    int previous = -1;  // none
    // The stretch of equal elements last measured: [.., stretch_end) of stretch_value.
    size_t stretch_end = 0;
    uint8_t stretch_value = 0;

    size_t i = 0;
    while (i < count) {
        const uint8_t value = elements[i * stride];
        put_element(s, value);
        i++;
        if (value != previous) {
            previous = value;
            continue;
        }
        if (i > stretch_end || value != stretch_value) {
            stretch_end = i;
            while (stretch_end < count && elements[stretch_end * stride] == value) stretch_end++;
            stretch_value = value;
        }
        const size_t left = stretch_end - i;
        const int64_t repeat = opt.unusual ? unusual_repeat(value, left, opt.variant, i)
                                           : best_repeat(value, left);
        s.flag(repeat != NO_REPEAT);
        if (repeat != NO_REPEAT) {
            put_count(s, static_cast<size_t>(repeat), opt.unusual ? pick(opt.variant, i, 3) : 0);
            i += static_cast<size_t>(repeat);
        }
        previous = -1;
    }
    s.flag(true);
    s.byte(0);
    if (opt.unusual) s.fill_unused(static_cast<uint8_t>(pick(opt.variant, count, 4)));
}

}  // namespace jvq
