// One of the two stream codes as the fuzz targets see it: the converter's
// decoder with its failure mark, and the project's writer's encoder.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "decode/plane_decoder.h"
#include "fuzz_input.h"
#include "jvq_writer.h"

struct PlaneCode {
    StridedDecoder decode;
    int32_t failure;  // both the return value and the count on failure
    void (*encode)(const uint8_t* elements, size_t count, size_t stride,
                   std::vector<uint8_t>& out, const jvq::EncodeOptions& opt);
};

constexpr PlaneCode RLE_CODE = {decode_rle_strided, RLE_FAILURE, jvq::encode_rle};
constexpr PlaneCode BITCODED_CODE = {decode_bitcoded_strided, BITCODED_FAILURE, jvq::encode_bitcoded};

// An output area of `limit` elements `stride` bytes apart, starting `offset`
// bytes into an exact-size block, with guard bytes before and after and
// between the elements, all holding `canary`.
class GuardedOutput {
public:
    static constexpr size_t GUARD = 16;

    GuardedOutput(int32_t limit, int32_t stride, int32_t offset, uint8_t canary)
        : limit_(limit > 0 ? static_cast<size_t>(limit) : 0),
          stride_(static_cast<size_t>(stride)),
          offset_(static_cast<size_t>(offset)),
          canary_(canary),
          block_(GUARD + offset_ + span() + GUARD, canary) {}

    uint8_t* output() { return block_.begin() + GUARD + offset_; }
    uint8_t element(size_t k) const { return block_.begin()[GUARD + offset_ + k * stride_]; }

    // True when no byte of the block other than elements 0 to count - 1 holds
    // anything but the canary.
    bool untouched_beyond(size_t count) const {
        const uint8_t* b = block_.begin();
        const uint8_t* first = b + GUARD + offset_;
        if (!all_canary(b, first)) return false;
        const uint8_t* p = first;
        for (size_t k = 0; k < count; k++, p += stride_)
            if (!all_canary(p + 1, std::min(p + stride_, block_.end()))) return false;
        return all_canary(count ? p - stride_ + 1 : first, block_.end());
    }

private:
    bool all_canary(const uint8_t* from, const uint8_t* to) const {
        for (; from < to; from++)
            if (*from != canary_) return false;
        return true;
    }
    size_t span() const { return limit_ ? (limit_ - 1) * stride_ + 1 : 0; }

    size_t limit_, stride_, offset_;
    uint8_t canary_;
    ExactBytes block_;
};
