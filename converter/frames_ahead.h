// Frame records decoded ahead, on other threads, while the picture takes
// the ones before them.
//
// The conversion reads a few records ahead into slots, their payloads in
// one ring that bounds how many of the largest fit. A record that goes by
// way of the planes (decode/frame.h) is handed to the workers, which decode
// its planes and its sound into the slot; the picture then takes the slots
// in the order of the records, so that the output is what one thread makes.
// When the conversion comes to a slot that no worker has begun, it decodes
// it itself, and while a worker has it, it decodes the ones after it.
#pragma once

#include <cstdint>

#include "decode/frame.h"
#include "recording.h"

struct FrameSlot {
    uint8_t* payload;  // the record's payload, in the payload ring
    uint8_t* planes;   // three planes and PLANE_ROOM
    uint8_t* audio;    // AUDIO_BUFFER_SIZE
    int32_t length;    // of the record's payload
    int64_t consumed_after;  // the recording's bytes read up to the end of this record
    bool ahead;              // handed to the workers
    // What decoding the slot gave when it went ahead.
    PictureOutcome outcome;
    const uint8_t* sound_start;
    bool sound_whole;
};

// At most this many records are read ahead of the picture.
constexpr int32_t MAX_FRAME_SLOTS = 4;
// The slots' planes and sound together stay below this.
constexpr int64_t FRAME_SLOTS_MEMORY = int64_t{6} << 20;
// The payloads of the records in the slots share one ring of at most this
// many bytes: for each slot the three planes of a record of the largest
// picture at a byte an element, and one plane more beside them for the
// codes' flag bits and the sound, 13 planes of MAX_PIXELS bytes (6.5 MiB).
// A ring for fewer slots holds that many of the largest payloads; records
// of the largest payloads are read ahead fewer at a time, two where the
// slots are more.
constexpr int64_t FRAME_PAYLOAD_MEMORY = (3 * int64_t{MAX_FRAME_SLOTS} + 1) * MAX_PIXELS;
// Payloads take whole granules of the ring, so that a payload a little
// longer than the one given back before it still finds its place.
constexpr int64_t PAYLOAD_GRANULE = int64_t{1} << 16;
static_assert(FRAME_PAYLOAD_MEMORY >= 2 * ((MAX_PAYLOAD_V1 + PAYLOAD_GRANULE - 1) / PAYLOAD_GRANULE * PAYLOAD_GRANULE),
              "two of the largest payloads fit the ring");

// How a conversion reads ahead: `slots` records at most, and `workers`
// threads beside its own, one for each other processor. Each decodes a
// slot while the conversion takes the one before; where the slots outnumber
// the workers by more than one, the conversion decodes too while it waits.
// One slot and no workers when there is one processor.
struct FramesAheadPlan {
    int32_t slots;
    int32_t workers;
};
FramesAheadPlan plan_frames_ahead(const RecordingHeader& header, int32_t processors);

// Allocates the slot's planes and sound buffer; false when they cannot be
// had.
bool allocate_frame_slot(FrameSlot* slot, const RecordingHeader& header);
void free_frame_slot(FrameSlot* slot);

// The payloads of the records in the slots, in one ring, given back in the
// order they were read: held payloads lie from `oldest` to `next`, past the
// ring's end on from its start where they wrapped. A payload goes at the
// start of the ring where it fits before the oldest held, else right after
// the newest, so that the ring stays as short as the records need; each
// lies whole in it.
struct PayloadRing {
    uint8_t* bytes;
    int64_t size;
    int64_t oldest;  // where the oldest payload held begins
    int64_t next;    // where the newest one ends
    int32_t held;
};

// A ring for the plan's slots; false when it cannot be had.
bool allocate_payload_ring(PayloadRing* ring, const RecordingHeader& header, const FramesAheadPlan& plan);
void free_payload_ring(PayloadRing* ring);
// Room for a payload of `length` bytes (1 to max_payload), the ring left as
// it is; null when there is none until the oldest is given back. An empty
// ring always has room.
uint8_t* payload_room(const PayloadRing* ring, int32_t length);
// The payload read into that room is held, the newest; false, and nothing
// held, where `at` is not the room payload_room gives for it.
bool hold_payload(PayloadRing* ring, const uint8_t* at, int32_t length);
// Gives the oldest payload back; `next_oldest` is the one held after it,
// null where it was the only one. False, and nothing given back, where none
// is held or `next_oldest` says otherwise.
bool give_back_oldest_payload(PayloadRing* ring, const uint8_t* next_oldest);

struct FramesAhead;

// Starts the plan's workers; null when there are none or none can be had,
// and the conversion then decodes every slot itself.
FramesAhead* start_frames_ahead(const FramesAheadPlan& plan, const RecordingHeader& header,
                                const StreamCode& code);

// Hands a slot over; the caller leaves it alone until finish_frame_slot.
void hand_frame_slot(FramesAhead* ahead, FrameSlot* slot);

// Returns once the slot is decoded: decodes it here if no worker has begun
// it, and, where the plan has the conversion decode too, while waiting for
// a worker decodes the slots still queued.
void finish_frame_slot(FramesAhead* ahead, FrameSlot* slot);

// Lets the workers finish the slot each has begun, drops the rest, and ends
// the threads. The pool is gone afterwards.
void stop_frames_ahead(FramesAhead* ahead);
