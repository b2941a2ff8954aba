// The compressors the Linux layer offers: encoders of the installed
// libavcodec that an AVI can hold, each under its usual four-character code.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace codec_layer {

struct CodecEntry {
    uint32_t fourcc;        // the code as listed and as the file carries it
    uint32_t file_tag;      // biCompression in the file: the code, or 0 (BI_RGB)
    const char* encoder;    // libavcodec encoder name
    AVPixelFormat pixel_format;
    bool full_range;        // YUV in the full range of values, as JPEG has it
    bool lossless;          // gives back the RGB picture exactly
    bool bottom_up;         // rows stored bottom-up, as an uncompressed DIB
    bool key_frames_from_keyint_min;  // the encoder takes its key frame distance from keyint_min
    bool even_sides;        // the encoder takes a picture of even sides only, as its chroma is halved
    int32_t min_pixels;     // smaller pictures do not come back as they went in
    const char* options;    // encoder options, "key=value:key=value"
    // Pictures narrower or lower than this take `small_options` instead:
    // those that `options` would not give back as they went in.
    int32_t small_below;
    const char* small_options;
    // The encoder's threads, where its output depends on how many it has:
    // that many on every machine. 0: as many as the system gives, the
    // output being the same however many that is.
    int32_t threads;
};

// The options for a picture of width × height.
const char* codec_options(const CodecEntry& entry, int width, int height);

extern const CodecEntry CODEC_TABLE[];
extern const int CODEC_TABLE_SIZE;

// Whether the installed libavcodec has the entry's encoder.
bool codec_available(const CodecEntry& entry);

// The available entries, in table order.
int available_codec_count();
const CodecEntry* available_codec(int index);

// The available entry for a code given in upper or lower case, or null.
const CodecEntry* find_available_codec(uint32_t fourcc);

}  // namespace codec_layer
