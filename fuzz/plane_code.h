// One of the two stream codes as the fuzz targets see it: the converter's
// decoders with their failure mark, a second reading of the code that they
// must agree with on every stream, and the project's writer's encoder. The
// run-length code's second reading is its decoders' element by element
// path, which takes no flag byte whole; the bit-coded decoders have one
// reading only, so theirs is the plain reference of bitcoded_reference.h,
// a strided decoder, which stands in for the plane and picture decoders
// too.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bitcoded_reference.h"
#include "decode/plane_decoder.h"
#include "fuzz_input.h"
#include "jvq_writer.h"

struct PlaneCode {
    StridedDecoder decode;
    int32_t failure;  // both the return value and the count on failure
    void (*encode)(const uint8_t* elements, size_t count, size_t stride,
                   std::vector<uint8_t>& out, const jvq::EncodeOptions& opt);
    StreamCode fast;        // decode is fast.decode_strided
    StreamCode by_element;  // without plane and picture decoders: the strided one stands in
};

constexpr PlaneCode RLE_CODE = {
    decode_rle_strided,
    RLE_FAILURE,
    jvq::encode_rle,
    {decode_rle_strided, decode_rle_into_picture, decode_rle_into_plane},
    {decode_rle_strided_by_element, decode_rle_into_picture_by_element, decode_rle_into_plane_by_element}};
constexpr PlaneCode BITCODED_CODE = {
    decode_bitcoded_strided,
    BITCODED_FAILURE,
    jvq::encode_bitcoded,
    {decode_bitcoded_strided, decode_bitcoded_into_picture, decode_bitcoded_into_plane},
    {bitcoded_reference::decode, nullptr, nullptr}};

// The decoders of `code` over one stream, each beside the second reading:
// the same return value, count and output bytes, the failures included
// (where the second reading is a strided one, a failed picture's bytes are
// not compared), into every place a decoder puts elements: at `stride`, into a
// plane buffer with its room past the limit, and into a picture of
// `pixel_bytes` (3 or 4) and `width` whose rows may hold fewer elements
// than the limit.
inline size_t elements_room(int32_t limit) { return limit > 0 ? static_cast<size_t>(limit) + 1 : 1; }

inline void both_readings_agree(const PlaneCode& code, const ExactBytes& stream, int32_t limit, int32_t stride,
                                uint8_t canary, int32_t pixel_bytes, int32_t width) {
    const size_t elements = limit > 0 ? static_cast<size_t>(limit) : 0;
    {
        std::vector<uint8_t> fast(elements * stride + 1, canary), slow(fast);
        int32_t fast_count = 7, slow_count = 7;
        const int32_t fast_used = code.fast.decode_strided(fast.data(), limit, stream.begin(), &fast_count, stride,
                                                           stream.end());
        const int32_t slow_used = code.by_element.decode_strided(slow.data(), limit, stream.begin(), &slow_count,
                                                                 stride, stream.end());
        FUZZ_CHECK(fast_used == slow_used);
        FUZZ_CHECK(fast_count == slow_count);
        FUZZ_CHECK(fast == slow);
    }
    if (limit < 0) return;
    {
        std::vector<uint8_t> fast(elements + PLANE_ROOM, canary), slow(fast);
        int32_t fast_count = 7, slow_count = 7;
        const int32_t fast_used =
            code.fast.decode_into_plane(fast.data(), limit, stream.begin(), &fast_count, stream.end());
        const int32_t slow_used =
            code.by_element.decode_into_plane
                ? code.by_element.decode_into_plane(slow.data(), limit, stream.begin(), &slow_count, stream.end())
                : code.by_element.decode_strided(slow.data(), limit, stream.begin(), &slow_count, 1, stream.end());
        FUZZ_CHECK(fast_used == slow_used);
        FUZZ_CHECK(fast_count == slow_count);
        // The room past the elements may differ; the elements may not.
        if (fast_used >= 2) FUZZ_CHECK(same_bytes(fast.data(), slow.data(), static_cast<size_t>(fast_count)));
    }
    {
        // The picture's rows bottom-up, as the converter stores them, with
        // one row fewer than the limit needs when the width allows.
        const int32_t rows = static_cast<int32_t>(elements / static_cast<size_t>(width));
        const ptrdiff_t row_bytes = pixel_bytes == 4 ? 4 * width : (3 * width + 3) & ~3;
        std::vector<uint8_t> fast(static_cast<size_t>(rows) * row_bytes + 1);
        for (size_t i = 0; i < fast.size(); i++) fast[i] = static_cast<uint8_t>(canary + 13 * i);
        std::vector<uint8_t> slow(fast);
        for (int32_t plane = 0; plane < 3; plane++) {
            PlaneTarget target{nullptr, (rows > 0 ? rows - 1 : 0) * row_bytes, -row_bytes, pixel_bytes, width,
                               rows};
            int32_t fast_count = 7, slow_count = 7;
            target.base = fast.data() + plane;
            const int32_t fast_used =
                code.fast.decode_into_picture(target, limit, stream.begin(), &fast_count, stream.end());
            target.base = slow.data() + plane;
            int32_t slow_used;
            if (code.by_element.decode_into_picture) {
                slow_used = code.by_element.decode_into_picture(target, limit, stream.begin(), &slow_count, stream.end());
            } else {
                // Element k is pixel k % width of decoded row k / width.
                std::vector<uint8_t> decoded(elements_room(limit));
                slow_used = code.by_element.decode_strided(decoded.data(), limit, stream.begin(), &slow_count, 1,
                                                           stream.end());
                for (int32_t k = 0; slow_used >= 2 && k < slow_count && k / width < rows; k++)
                    target.base[target.first_row + (k / width) * target.row_step + (k % width) * pixel_bytes] ^=
                        decoded[static_cast<size_t>(k)];
            }
            FUZZ_CHECK(fast_used == slow_used);
            FUZZ_CHECK(fast_count == slow_count);
            if (slow_used < 2 && !code.by_element.decode_into_picture) slow = fast;
            FUZZ_CHECK(fast == slow);
        }
    }
}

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
