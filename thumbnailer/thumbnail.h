// The picture a thumbnail shows of a recording: a frame about a third of
// the way in, decoded by the converter's own reader and decoders, and made
// smaller to fit the size a thumbnail is asked for.
#pragma once

#include <cstdint>

#include "decode/frame.h"
#include "recording.h"

// The work a thumbnail may take, whatever the recording claims: the
// records decoded and the payload bytes read. Where either runs out before
// the frame a third of the way in, the picture stands where it came to.
constexpr int32_t THUMBNAIL_MAX_FRAMES = 2000;
constexpr int64_t THUMBNAIL_MAX_PAYLOAD_BYTES = int64_t{512} << 20;

// A picture shows the recording when at least one of this many of its
// pixels differs from its top left one: a black or empty screen, or one of
// the border's colour alone, does not.
constexpr int32_t SHOWN_PIXELS_FRACTION = 256;

enum ThumbnailOutcome {
    THUMBNAIL_CHOSEN,
    THUMBNAIL_NOT_A_RECORDING,  // refused when opened: no recording, or beyond the limits
    THUMBNAIL_NO_FRAME,         // the header counts no frame
    THUMBNAIL_DAMAGED,          // a record cut short, or one that does not decode
    THUMBNAIL_NO_MEMORY,
};

// The buffers of one thumbnail, allocated once for the recording's header.
struct ThumbnailFrame {
    RecordingHeader header;
    uint8_t* payload;  // max_payload(version) bytes
    uint8_t* image;    // the picture, 4 bytes a pixel, bottom line first
    uint8_t* planes;   // three planes and PLANE_ROOM
    uint8_t* audio;    // one frame's sound, decoded to check it
    int32_t frame;     // the frame the picture shows, counted from 0
    int32_t frames_decoded;
};

// The frame to show: frame_count / 3, or, where that picture shows nothing,
// the first one after it that does, within the work above; where none does,
// the last one decoded. Every record up to it must be whole and decode
// (picture and sound), as a conversion would write it.
ThumbnailOutcome choose_thumbnail_frame(const char* path, ThumbnailFrame* frame);
void release_thumbnail_frame(ThumbnailFrame* frame);

// Whether the picture of `width` x `height` 4-byte pixels shows something.
bool picture_shows_something(const uint8_t* image, int32_t width, int32_t height);

// The size of a thumbnail no larger than `size` on either side, of the
// picture's proportions; a picture within it keeps its own size.
void thumbnail_size(int32_t width, int32_t height, int32_t size, int32_t* out_width, int32_t* out_height);

// The picture (4-byte pixels, bottom line first) as top-down RGB rows of
// `out_width` x `out_height`, each pixel the average of the picture's
// pixels it covers, each weighed by the part of it covered.
void scale_picture_to_rgb(const uint8_t* image, int32_t width, int32_t height, uint8_t* rgb, int32_t out_width,
                          int32_t out_height);
