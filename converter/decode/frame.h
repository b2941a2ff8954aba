// One frame record's payload turned into the persistent picture and the
// frame's sound.
//
// A payload is three picture planes (blue, green, red: exclusive-or
// differences to the previous picture, top line first) and, with sound, one
// stream per byte of a sample frame; each stream starts where the one before
// it ended.
#pragma once

#include <cstdint>

#include "../recording.h"
#include "plane_decoder.h"

enum PictureOutcome {
    PICTURE_CHANGED,  // full planes, combined with the picture
    PICTURE_EMPTY,    // all three planes empty, the picture stays as it was
    PICTURE_BROKEN,   // the payload cannot be decoded
};

// The persistent picture, rows stored bottom-up (the bottom line first), in
// one of two forms: 4-byte pixels (blue, green, red, 255: opaque), as the
// codec output hands frames on, or the uncompressed AVI's own 24-bit rows
// padded with zeros to a multiple of 4 bytes, so that a frame is written
// straight from it.
enum PictureForm { PICTURE_PIXELS, PICTURE_ROWS };

// Starts a picture of 4-byte pixels black and opaque: the fourth byte of
// each of `pixels` pixels 255, the others 0. The planes never change the
// fourth byte.
void start_opaque_picture(uint8_t* bytes, int32_t pixels);

// A payload that changes much of the picture is decoded first into its
// three planes, each element stored in turn (no rows to follow), and these
// are then combined with the picture in one pass: `planes`, when given,
// holds three planes of plane_pixels elements for it, and PLANE_ROOM bytes
// beyond them. Without it, and for a payload that changes little, each
// plane is decoded straight into the picture, its runs of zeros passed over.
struct Picture {
    uint8_t* bytes;  // a black picture at first
    PictureForm form;
    int32_t width;
    int32_t height;
    uint8_t* planes;
};

// Whether a payload of `bytes` goes by way of the planes where the
// conversion decodes it on its own thread: from one byte of payload for
// every 8 elements of the three planes on; in version 2 not where nearly
// every element is a literal (a byte of payload each), whose stretches go
// into the picture as they stand in one pass.
inline bool goes_by_planes(const RecordingHeader& header, int64_t bytes) {
    const int64_t elements = 3 * int64_t{plane_pixels(header)};
    return 8 * bytes >= elements && (header.version == 1 || 10 * bytes < 9 * elements);
}
// The same where other threads decode ahead, from one byte for every 64
// elements on, in both versions: the decoding moves to them, and the
// picture takes only the one pass.
inline bool goes_by_planes_ahead(const RecordingHeader& header, int64_t bytes) {
    return 64 * bytes >= 3 * int64_t{plane_pixels(header)};
}

StreamCode stream_code_for(int32_t version);
// The run-length decoders by way of each element (plane_decoder.h), for
// tests and benchmarks; the bit-coded code has one reading, its decoders.
StreamCode stream_code_by_element_for(int32_t version);

// Decodes the three planes into the picture, combined with it by exclusive
// or; in line mode 1 each decoded row also fills the row above it. A
// payload whose planes are neither all empty nor all full is broken; the
// picture may then have taken some of it, and is not to be written. Sets
// `sound_start` unless broken.
PictureOutcome decode_picture(const RecordingHeader& header, const StreamCode& code, const uint8_t* payload,
                              const uint8_t* payload_end, const Picture& picture,
                              const uint8_t** sound_start);

// The two halves of a payload that goes by way of the planes, for the first
// to be done on another thread: the three planes decoded into `planes` (room
// as Picture's), and, for a picture that changed, the planes combined with
// the picture by exclusive or (in line mode 1 with the row above each
// decoded row too).
PictureOutcome decode_planes(const RecordingHeader& header, const StreamCode& code, const uint8_t* payload,
                             const uint8_t* payload_end, uint8_t* planes, const uint8_t** sound_start);

// decode_planes a plane at a time, so that one thread may leave the planes
// it has not begun to another: how far the decoding has come, the planes
// decoded in turn from the payload's start, and their outcome once all
// three are decoded or one is broken.
struct PlanesProgress {
    int32_t planes;        // decoded, 0 to 3
    const uint8_t* next;   // where the next one begins; after the third, the sound
    int64_t elements;      // of the planes decoded
    bool broken;           // a plane could not be decoded
};
PlanesProgress planes_not_begun(const uint8_t* payload);
// Decodes the next plane into its place in `planes`. False where the three
// are decoded already or one was broken, and where this one cannot be
// decoded, which marks the progress broken.
bool decode_next_plane(const RecordingHeader& header, const StreamCode& code, const uint8_t* payload_end,
                       uint8_t* planes, PlanesProgress* progress);
// Of three planes decoded, or one broken.
PictureOutcome planes_outcome(const RecordingHeader& header, const PlanesProgress& progress);
void xor_planes_into_picture(const RecordingHeader& header, const Picture& picture, const uint8_t* planes);

// Decodes the sound streams, interleaved, into `audio`. True when every
// stream gave its full number of sample frames.
bool decode_sound(const RecordingHeader& header, const StreamCode& code, const uint8_t* sound_start,
                  const uint8_t* payload_end, uint8_t* audio);
