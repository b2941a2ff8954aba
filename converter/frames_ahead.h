// Frame records decoded ahead, on other threads, while the picture takes
// the ones before them.
//
// The conversion reads a few records ahead into slots. A record that goes by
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
    uint8_t* payload;  // max_payload bytes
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
// The slots' buffers together stay below this.
constexpr int64_t FRAME_SLOTS_MEMORY = int64_t{16} << 20;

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

// Allocates the slot's buffers; false when they cannot be had.
bool allocate_frame_slot(FrameSlot* slot, const RecordingHeader& header);
void free_frame_slot(FrameSlot* slot);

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
