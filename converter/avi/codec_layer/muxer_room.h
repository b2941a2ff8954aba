// What libavformat's AVI muxer writes into a file besides its header and
// the chunks of the packets it was given, by which the layer claims room
// ahead: the muxer's own layout, which it does not publish, so
// tests/converter/muxer_room_test.cpp muxes a file of several RIFFs and
// holds these numbers to what it wrote.
#pragma once

#include <cstdint>

namespace codec_layer {

// For each chunk: its entries in the first RIFF's idx1 (16 bytes) and in
// a standard index of OpenDML (8).
constexpr int64_t INDEX_BYTES_PER_CHUNK = 24;
// The muxer starts a RIFF of its own once one holds this much; each costs
// the RIFF and movi heads, the idx1 head, and a standard index's head for
// every stream.
constexpr int64_t MUXER_RIFF_SIZE = int64_t{1} << 30;
constexpr int64_t RIFF_HEADS_BYTES = 32;
constexpr int64_t INDEX_HEAD_BYTES = 32;

// The length of the finished file of a header of `header_bytes` and
// `chunks` chunks of `chunk_bytes` in all (heads and pad bytes included),
// for `streams` streams; never less than the muxer writes.
inline int64_t muxer_finished_length(int64_t header_bytes, int64_t chunk_bytes, int64_t chunks, int streams) {
    const int64_t riffs = 1 + chunk_bytes / MUXER_RIFF_SIZE;
    return header_bytes + chunk_bytes + chunks * INDEX_BYTES_PER_CHUNK +
           riffs * (RIFF_HEADS_BYTES + streams * INDEX_HEAD_BYTES);
}

}  // namespace codec_layer
