// Blocks whose last byte is followed by a page that can be neither read
// nor written, so that a read or a write one byte past a block stops the
// program where the sanitizers are not there to see it: the payload ring
// of the converter has the next record's bytes there, which a decoder would
// read without a fault. Linux only (the tests and the fuzz targets).
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Where a block of `size` bytes begins, in a mapping of `*mapped` bytes at
// `*base`: its end is the start of the mapping's last page, which has no
// access.
inline uint8_t* map_page_end_block(size_t size, void** base, size_t* mapped) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t data_pages = (size + page - 1) / page;
    *mapped = (data_pages + 1) * page;
    void* at = mmap(nullptr, *mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) abort();
    uint8_t* guard = static_cast<uint8_t*>(at) + data_pages * page;
    if (mprotect(guard, page, PROT_NONE) != 0) abort();
    *base = at;
    return guard - size;
}

// `size` bytes ending at an inaccessible page, for a test's own use.
class PageEndBlock {
public:
    explicit PageEndBlock(size_t size) : size_(size) { first_ = map_page_end_block(size, &base_, &mapped_); }
    ~PageEndBlock() { munmap(base_, mapped_); }
    PageEndBlock(const PageEndBlock&) = delete;
    PageEndBlock& operator=(const PageEndBlock&) = delete;
    uint8_t* begin() { return first_; }
    uint8_t* end() { return first_ + size_; }

private:
    void* base_;
    size_t mapped_;
    uint8_t* first_;
    size_t size_;
};
