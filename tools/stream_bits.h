// Flag bits and data bytes of a stream, written the way both decoders read
// them: a flag byte stands where its first bit is needed, after every data
// byte written before that moment, and gives its bits from bit 7 down.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace jvq {

class StreamBits {
public:
    explicit StreamBits(std::vector<uint8_t>& out) : out_(out) {}

    void flag(bool bit) {
        if (mask_ == 0) {
            flag_at_ = out_.size();
            out_.push_back(0);
            mask_ = 0x80;
        }
        if (bit) out_[flag_at_] |= mask_;
        mask_ >>= 1;
    }
    void byte(uint8_t value) { out_.push_back(value); }
    void bytes(const uint8_t* elements, size_t count, size_t stride) {
        if (stride == 1) {
            out_.insert(out_.end(), elements, elements + count);
        } else {
            for (size_t i = 0; i < count; i++) out_.push_back(elements[i * stride]);
        }
    }
    // The bits of the last flag byte left after the end marker mean nothing
    // to a decoder; test mode fills them.
    void fill_unused(uint8_t bits) {
        if (mask_ != 0) out_[flag_at_] |= static_cast<uint8_t>(bits & (2 * mask_ - 1));
        mask_ = 0;
    }

private:
    std::vector<uint8_t>& out_;
    size_t flag_at_ = 0;
    uint8_t mask_ = 0;  // the next bit of the current flag byte, 0 when it is used up
};

// Test mode's choices: a well-mixed value from the variant, a position in the
// stream and a purpose, so that every choice is reproducible.
inline uint32_t pick(uint32_t variant, uint64_t position, uint32_t purpose) {
    uint64_t x = (static_cast<uint64_t>(variant) << 32 | purpose) ^
                 (position * 0x9E3779B97F4A7C15ull) ^ 0x632BE59BD9B4E019ull;
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return static_cast<uint32_t>(x >> 16);
}

}  // namespace jvq
