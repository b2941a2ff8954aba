// Frame records read ahead of the picture, and decoded ahead on other
// threads while the picture takes the ones before them.
//
// The read-ahead owns a few slots, used as a ring: record n of the
// recording goes to slot n modulo the slot count, and the picture takes the
// slots in the same turn, so that the output is what one thread makes. The
// records' payloads share one ring of memory that bounds how many of the
// largest fit. A record that goes by way of the planes (decode/frame.h) is
// handed to the workers, which read its payload and decode its planes and
// its sound into the slot; the others, and every record where there is no
// worker, are decoded by the conversion's thread as the picture takes
// them, with the same result. When the picture comes to a slot that no
// worker has begun, the conversion decodes it itself, and while a worker
// has it, it decodes the ones after it where the slots outnumber the
// workers by more than one; with nothing else to do, it has the worker
// leave it the planes that the worker has not begun, and goes on with them
// while the worker takes the next slot queued.
#pragma once

#include <cstdint>

#include "decode/frame.h"
#include "recording.h"

// What a slot holds. A slot goes FREE, READ, then either TAKEN directly or
// QUEUED, DECODING, DECODED and TAKEN, and back to FREE when the conversion
// gives it back. A worker that the conversion is waiting for hands the
// planes it has not begun to the conversion: DECODING, LEFT, TAKEN, and
// the conversion decodes them. Stopping or rewinding drops a READ, QUEUED,
// DECODED or LEFT slot to FREE. Each change is made where it happens only
// from the state it comes from: a change out of order is refused, and the
// call that tried it says so.
enum SlotState {
    SLOT_FREE,      // no record
    SLOT_READ,      // a record's payload, which the conversion decodes as the picture takes it
    SLOT_QUEUED,    // handed to the workers, begun by none
    SLOT_DECODING,  // its planes and sound being decoded, by a worker or by the conversion
    SLOT_DECODED,   // its planes and sound decoded (or its payload found cut short), waiting for the picture
    SLOT_LEFT,      // its first planes decoded by a worker, the rest left to the conversion
    SLOT_TAKEN,     // in the picture, until the conversion gives it back
};

struct FrameSlot {
    SlotState state;
    uint8_t* payload;        // the record's payload, in the payload ring
    int32_t length;          // of the record's payload
    int64_t consumed_after;  // the recording's bytes read up to the end of this record
    // Where the payload is still to be read from, by the thread that decodes
    // the record, at `payload_at`; null once it is read (or was read with
    // the length).
    const RecordingSource* unread_from;
    int64_t payload_at;
    // The recording ended within the payload: the records end before this
    // one.
    bool cut_short;
    uint8_t* planes;         // three planes and PLANE_ROOM
    uint8_t* audio;          // AUDIO_BUFFER_SIZE
    // How far the planes are decoded, while DECODING and once LEFT.
    PlanesProgress progress;
    // The conversion waits for this slot, DECODING: the worker is to leave
    // it the planes it has not begun.
    bool rest_wanted;
    // What decoding the record gave, once it is DECODED or TAKEN.
    PictureOutcome outcome;
    bool sound_whole;
#ifdef FRAMES_AHEAD_EVENTS
    int64_t record;  // the record in it, counted from the first
#endif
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

// The workers' threads and what they share with the conversion's thread.
struct FramesAheadWorkers;

// The read-ahead of one conversion. Records are counted from the first
// after the header; record n is in slots[n % plan.slots].
struct FramesAhead {
    RecordingHeader header;
    StreamCode code;
    FramesAheadPlan plan;  // its slots (none until set up), and the workers wanted
    FrameSlot slots[MAX_FRAME_SLOTS];
    PayloadRing payloads;  // of the records in the slots
    int64_t records_read;
    int64_t records_taken;
    int32_t waiting_length;  // of the next record, whose payload waits for room; 0: none
    bool reading;            // records may follow the ones read
    FrameSlot* taken;        // the slot in the picture, until given back
    FramesAheadWorkers* workers;  // null where none started
    bool records_cut;             // a record read ahead was cut short, and no record is taken from it on
};

// The plan's slots, their planes and sound, and the payload ring, for
// reading from the recording's first record on; no worker yet. False when
// they cannot be had; free_frames_ahead frees what was.
bool set_up_frames_ahead(FramesAhead* ahead, const RecordingHeader& header, const FramesAheadPlan& plan);

// Starts the plan's workers, threads beside the conversion's; returns how
// many started: fewer where the system gives fewer threads (none at all
// where it gives none), and then the conversion decodes more of the slots
// itself, with the same result.
int32_t start_frames_ahead_workers(FramesAhead* ahead);

// Reads records from `source` into the free slots in turn, as far as the
// slots and the payload ring have room, up to the header's frame count, and
// hands those that go by way of the planes to the workers, which read their
// payloads from `source` (open until the read-ahead is stopped). The end of
// the records, or a record cut short, ends the reading for good; a record
// whose payload a worker finds cut short ends the records taken before it.
// False, and nothing read, where the slot in turn is not free.
bool read_frames_ahead(FramesAhead* ahead, RecordingSource* source);

enum TakeOutcome {
    FRAME_TAKEN,    // *slot is the next record's, TAKEN
    FRAMES_ENDED,   // no record is left to take
    TAKE_REFUSED,   // a slot taken before is not given back, or records remain unread
};

// Puts the next record into the picture `image` of the header's size and of
// the form given: its planes, decoded ahead, combined with the picture, or
// the record decoded into the picture now, and its sound decoded. The slot
// then holds the outcome and the sound, until given back.
TakeOutcome take_frame_slot(FramesAhead* ahead, uint8_t* image, PictureForm form, FrameSlot** slot);

// Gives the slot taken back, its payload with it. False, and nothing given
// back, where `slot` is not the slot taken.
bool give_back_frame_slot(FramesAhead* ahead, FrameSlot* slot);

// Lets the workers finish the slots they have begun, ends their threads and
// drops every slot; nothing more is read.
void stop_frames_ahead(FramesAhead* ahead);

// Stops as stop_frames_ahead does, and starts the reading again from the
// first record, for a recording read again from the start.
void rewind_frames_ahead(FramesAhead* ahead);

// Stops the read-ahead and frees its buffers.
void free_frames_ahead(FramesAhead* ahead);

#ifdef FRAMES_AHEAD_EVENTS
// A build for tests tells each change of a slot's state, and each time the
// conversion begins to wait for a slot a worker decodes, with the record
// and the thread: so that a test sees who decoded what. Told under the
// workers' lock where there are workers.
enum FramesAheadEventKind {
    SLOT_CHANGED,       // from `from` to `to`
    CONVERSION_WAITS,   // for the record's slot, DECODING
};
struct FramesAheadEvent {
    FramesAheadEventKind kind;
    int64_t record;
    SlotState from, to;
    bool on_worker;  // else on the conversion's thread
};
using FramesAheadEventSeen = void (*)(void* context, const FramesAheadEvent& event);
// Every read-ahead's events from here on go to `seen`; null: none.
void watch_frames_ahead(FramesAheadEventSeen seen, void* context);
#endif
