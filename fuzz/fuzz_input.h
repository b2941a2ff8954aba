// What every fuzz target shares: fields taken from the front of the input,
// exact-size copies (so that a read one byte past them stops the run), and
// a check that stops the run with the broken property named.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "page_end.h"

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

// Whether AddressSanitizer watches the heap: its red zones then guard
// every block's end, and its reports name the access.
#if defined(__SANITIZE_ADDRESS__)
#define FUZZ_HEAP_GUARDED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FUZZ_HEAP_GUARDED 1
#endif
#endif

// Gives back a block of ExactBytes: a heap block under the sanitizer, else a
// mapping (page_end.h).
struct ExactRelease {
    void* base = nullptr;
    size_t mapped = 0;
    void operator()(uint8_t* bytes) const {
        if (mapped)
            munmap(base, mapped);
        else
            delete[] bytes;
    }
};

// A block of exactly `size` bytes, whose end is guarded: by the sanitizer's
// red zone, or without it by an inaccessible page right after the last
// byte. A zero-sized one is still a block of its own, so even an empty
// stream has a guarded end.
struct ExactBytes {
    std::unique_ptr<uint8_t[], ExactRelease> bytes;
    size_t size = 0;

    ExactBytes() : ExactBytes(size_t{0}) {}
    ExactBytes(const uint8_t* data, size_t n) : ExactBytes(n) {
        if (n) memcpy(bytes.get(), data, n);
    }
    explicit ExactBytes(size_t n, uint8_t fill = 0) : bytes(allocate(n)), size(n) {
        memset(bytes.get(), fill, n);
    }
    uint8_t* begin() { return bytes.get(); }
    uint8_t* end() { return bytes.get() + size; }
    const uint8_t* begin() const { return bytes.get(); }
    const uint8_t* end() const { return bytes.get() + size; }

private:
    static std::unique_ptr<uint8_t[], ExactRelease> allocate(size_t n) {
#ifdef FUZZ_HEAP_GUARDED
        return std::unique_ptr<uint8_t[], ExactRelease>(new uint8_t[n]);
#else
        ExactRelease release;
        uint8_t* first = map_page_end_block(n, &release.base, &release.mapped);
        return std::unique_ptr<uint8_t[], ExactRelease>(first, release);
#endif
    }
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
