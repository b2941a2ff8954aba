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
    PICTURE_CHANGED,  // full planes, applied to the picture
    PICTURE_EMPTY,    // all three planes empty, the picture stays as it was
    PICTURE_BROKEN,   // the payload cannot be decoded
};

PlaneDecoder plane_decoder_for(int32_t version);

// Decodes the planes into `planes` (4 bytes a pixel, byte 3 untouched) and,
// unless they are all empty, applies them by exclusive or to `image`, the
// bottom-up picture of 4 bytes a pixel. Sets `sound_start` unless broken.
PictureOutcome decode_picture(const RecordingHeader& header, PlaneDecoder decoder,
                              const uint8_t* payload, const uint8_t* payload_end, uint8_t* planes,
                              uint8_t* image, const uint8_t** sound_start);

// Decodes the sound streams, interleaved, into `audio`. True when every
// stream gave its full number of sample frames.
bool decode_sound(const RecordingHeader& header, PlaneDecoder decoder, const uint8_t* sound_start,
                  const uint8_t* payload_end, uint8_t* audio);
