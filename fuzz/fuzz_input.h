// What every fuzz target shares: fields taken from the front of the input,
// exact-size heap copies (so that AddressSanitizer sees a read one byte past
// them), and a check that stops the run with the broken property named.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

// Each target's one entry, which libFuzzer (or the replay of the corpora in
// the tests) calls with every input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

#define FUZZ_CHECK(condition)                                                          \
    do {                                                                               \
        if (!(condition)) {                                                            \
            fprintf(stderr, "%s:%d: property does not hold: %s\n", __FILE__, __LINE__, \
                    #condition);                                                       \
            abort();                                                                   \
        }                                                                              \
    } while (0)

// A heap block of exactly `size` bytes; a zero-sized one is still a distinct
// allocation, so even an empty stream has an end that ASan guards.
struct ExactBytes {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;

    ExactBytes() : bytes(new uint8_t[0]) {}
    ExactBytes(const uint8_t* data, size_t n) : bytes(new uint8_t[n]), size(n) {
        if (n) memcpy(bytes.get(), data, n);
    }
    explicit ExactBytes(size_t n, uint8_t fill = 0) : bytes(new uint8_t[n]), size(n) {
        memset(bytes.get(), fill, n);
    }
    uint8_t* begin() { return bytes.get(); }
    uint8_t* end() { return bytes.get() + size; }
    const uint8_t* begin() const { return bytes.get(); }
    const uint8_t* end() const { return bytes.get() + size; }
};

// memcmp that also accepts the null pointer of an empty vector.
inline bool same_bytes(const uint8_t* a, const uint8_t* b, size_t n) {
    return n == 0 || memcmp(a, b, n) == 0;
}

// Fields from the front of the input, in order; past its end they read 0.
class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint32_t be16() {
        uint32_t hi = byte();
        return hi << 8 | byte();
    }
    uint32_t be32() {
        uint32_t hi = be16();
        return hi << 16 | be16();
    }
    // The next `n` bytes, or as many as are left.
    ExactBytes take(size_t n) {
        n = n < remaining() ? n : remaining();
        ExactBytes b(data_ + pos_, n);
        pos_ += n;
        return b;
    }
    ExactBytes rest() { return take(remaining()); }
    size_t remaining() const { return size_ - pos_; }
    const uint8_t* position() const { return data_ + pos_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};
