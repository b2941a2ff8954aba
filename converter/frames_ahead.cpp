#include "frames_ahead.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>

#include "platform.h"

static int64_t slot_bytes(const RecordingHeader& header) {
    return 3 * int64_t{plane_pixels(header)} + PLANE_ROOM + AUDIO_BUFFER_SIZE;
}

FramesAheadPlan plan_frames_ahead(const RecordingHeader& header, int32_t processors) {
    if (processors < 2) return FramesAheadPlan{1, 0};
    int64_t slots = int64_t{processors} + 1;
    if (slots > MAX_FRAME_SLOTS) slots = MAX_FRAME_SLOTS;
    const int64_t fit = FRAME_SLOTS_MEMORY / slot_bytes(header);
    if (slots > fit) slots = fit;
    if (slots < 2) return FramesAheadPlan{1, 0};
    const int64_t workers = processors - 1 < slots - 1 ? processors - 1 : slots - 1;
    return FramesAheadPlan{static_cast<int32_t>(slots), static_cast<int32_t>(workers)};
}

static int64_t granules(int64_t bytes) { return (bytes + PAYLOAD_GRANULE - 1) & ~(PAYLOAD_GRANULE - 1); }

bool allocate_payload_ring(PayloadRing* ring, const RecordingHeader& header, const FramesAheadPlan& plan) {
    *ring = PayloadRing{};
    // One slot holds one payload at a time.
    const int64_t largest = granules(max_payload(header.version));
    int64_t size = plan.slots * largest;
    if (size > FRAME_PAYLOAD_MEMORY) size = FRAME_PAYLOAD_MEMORY;
    ring->bytes = static_cast<uint8_t*>(malloc(static_cast<size_t>(size)));
    ring->size = ring->bytes ? size : 0;
    return ring->bytes != nullptr;
}

void free_payload_ring(PayloadRing* ring) {
    free(ring->bytes);
    *ring = PayloadRing{};
}

// Where a payload of `room` bytes (whole granules) goes, -1 where it does
// not fit. Held payloads that wrapped end at or before the oldest's start.
static int64_t place_for(const PayloadRing* r, int64_t room) {
    if (r->held == 0) return room <= r->size ? 0 : -1;
    const bool wrapped = r->next <= r->oldest;
    if (!wrapped && room <= r->oldest) return 0;
    const int64_t end = wrapped ? r->oldest : r->size;
    return r->next + room <= end ? r->next : -1;
}

uint8_t* payload_room(const PayloadRing* r, int32_t length) {
    const int64_t at = length < 1 ? -1 : place_for(r, granules(length));
    return at < 0 ? nullptr : r->bytes + at;
}

bool hold_payload(PayloadRing* r, const uint8_t* at, int32_t length) {
    if (!at || at != payload_room(r, length)) return false;
    if (r->held == 0) r->oldest = 0;
    r->next = (at - r->bytes) + granules(length);
    r->held++;
    return true;
}

bool give_back_oldest_payload(PayloadRing* r, const uint8_t* next_oldest) {
    if (r->held == 0 || (r->held > 1) != (next_oldest != nullptr)) return false;
    r->held--;
    if (r->held == 0) {
        r->oldest = r->next = 0;
    } else {
        r->oldest = next_oldest - r->bytes;
    }
    return true;
}

// An empty ring, as at the start: every payload given back at once.
static void empty_payload_ring(PayloadRing* r) {
    r->oldest = r->next = 0;
    r->held = 0;
}

// The workers' threads, and what guards the slots' states while they run:
// `work` is told when a slot is queued or the workers are to stop, `done`
// when a slot is decoded.
struct FramesAheadWorkers {
    std::mutex lock;
    std::condition_variable work;
    std::condition_variable done;
    bool stopping = false;
    bool refused = false;  // a worker found a slot in a state it cannot change
    std::thread threads[MAX_FRAME_SLOTS];
    int32_t count = 0;
};

// The slots' states are changed and looked at under the workers' lock where
// there are workers; where there are none, the conversion's thread alone
// uses them.
static std::unique_lock<std::mutex> lock_slots(FramesAhead* a) {
    return a->workers ? std::unique_lock<std::mutex>(a->workers->lock) : std::unique_lock<std::mutex>();
}

static int32_t started_workers(const FramesAhead* a) { return a->workers ? a->workers->count : 0; }

// The conversion decodes queued slots while it waits where the slots
// outnumber the workers started by more than one.
static bool conversion_helps(const FramesAhead* a) { return a->plan.slots > started_workers(a) + 1; }

// Which thread decodes.
enum DecodingThread { ON_WORKER, ON_CONVERSION };

#ifdef FRAMES_AHEAD_EVENTS
static FramesAheadEventSeen event_seen = nullptr;
static void* event_context = nullptr;
static thread_local DecodingThread this_thread_is = ON_CONVERSION;

void watch_frames_ahead(FramesAheadEventSeen seen, void* context) {
    event_seen = seen;
    event_context = context;
}

static void tell_event(FramesAheadEventKind kind, const FrameSlot* slot, SlotState from, SlotState to) {
    if (event_seen) event_seen(event_context, FramesAheadEvent{kind, slot->record, from, to, this_thread_is == ON_WORKER});
}
#endif

// The one place a slot changes state: only from `from`, else refused.
static bool change_slot_state(FrameSlot* slot, SlotState from, SlotState to) {
    if (slot->state != from) return false;
    slot->state = to;
#ifdef FRAMES_AHEAD_EVENTS
    tell_event(SLOT_CHANGED, slot, from, to);
#endif
    return true;
}

// A slot's record dropped, whatever the slot holds but a record being
// decoded, which its thread finishes first: false for that one.
static bool drop_slot(FrameSlot* slot) {
    return change_slot_state(slot, SLOT_READ, SLOT_FREE) || change_slot_state(slot, SLOT_QUEUED, SLOT_FREE) ||
           change_slot_state(slot, SLOT_DECODED, SLOT_FREE) || change_slot_state(slot, SLOT_LEFT, SLOT_FREE) ||
           change_slot_state(slot, SLOT_TAKEN, SLOT_FREE) || slot->state == SLOT_FREE;
}

// The record's planes from where its progress stands, and its sound.
static void finish_decoding(const RecordingHeader& header, const StreamCode& code, FrameSlot* slot) {
    const uint8_t* end = slot->payload + slot->length;
    while (decode_next_plane(header, code, end, slot->planes, &slot->progress)) {
    }
    slot->outcome = planes_outcome(header, slot->progress);
    slot->sound_whole = slot->outcome != PICTURE_BROKEN && header.audio_samples != 0 &&
                        decode_sound(header, code, slot->progress.next, end, slot->audio);
}

// The queued slot of the oldest record, null where none is queued.
static FrameSlot* oldest_queued(FramesAhead* a) {
    for (int32_t k = 0; k < a->plan.slots; k++) {
        FrameSlot* slot = &a->slots[(a->records_taken + k) % a->plan.slots];
        if (slot->state == SLOT_QUEUED) return slot;
    }
    return nullptr;
}

// Decodes a queued slot on the calling thread, its payload read first, the
// lock given up meanwhile: QUEUED, DECODING, DECODED (also where the payload
// is cut short). A worker looks between planes whether the conversion waits
// for the slot, and then leaves it the planes not begun: DECODING, LEFT.
// False where a change is refused.
static bool decode_queued_slot(FramesAhead* a, FrameSlot* slot, std::unique_lock<std::mutex>* guard,
                               DecodingThread thread) {
    if (!change_slot_state(slot, SLOT_QUEUED, SLOT_DECODING)) return false;
    slot->progress = planes_not_begun(slot->payload);
    slot->rest_wanted = false;
    const RecordingSource* source = slot->unread_from;
    slot->unread_from = nullptr;
    guard->unlock();
    if (source && !read_payload_at(source, slot->payload_at, slot->payload, slot->length)) {
        guard->lock();
        slot->cut_short = true;
        const bool ended = change_slot_state(slot, SLOT_DECODING, SLOT_DECODED);
        a->workers->done.notify_all();
        return ended;
    }
    const uint8_t* end = slot->payload + slot->length;
    if (thread == ON_WORKER) {
        while (decode_next_plane(a->header, a->code, end, slot->planes, &slot->progress) &&
               slot->progress.planes < 3) {
            guard->lock();
            if (slot->rest_wanted) {
                const bool left = change_slot_state(slot, SLOT_DECODING, SLOT_LEFT);
                a->workers->done.notify_all();
                return left;
            }
            guard->unlock();
        }
    }
    finish_decoding(a->header, a->code, slot);
    guard->lock();
    const bool decoded = change_slot_state(slot, SLOT_DECODING, SLOT_DECODED);
    a->workers->done.notify_all();
    return decoded;
}

static void run_worker(FramesAhead* a) {
#ifdef FRAMES_AHEAD_EVENTS
    this_thread_is = ON_WORKER;
#endif
    FramesAheadWorkers* w = a->workers;
    std::unique_lock<std::mutex> guard(w->lock);
    for (;;) {
        w->work.wait(guard, [a, w] { return w->stopping || oldest_queued(a) != nullptr; });
        if (w->stopping) return;
        if (!decode_queued_slot(a, oldest_queued(a), &guard, ON_WORKER)) {
            w->refused = true;
            w->done.notify_all();
            return;
        }
    }
}

static bool allocate_frame_slot(FrameSlot* slot, const RecordingHeader& header) {
    *slot = FrameSlot{};
    slot->planes = static_cast<uint8_t*>(malloc(3 * static_cast<size_t>(plane_pixels(header)) + PLANE_ROOM));
    slot->audio = static_cast<uint8_t*>(malloc(AUDIO_BUFFER_SIZE));
    return slot->planes && slot->audio;
}

bool set_up_frames_ahead(FramesAhead* a, const RecordingHeader& header, const FramesAheadPlan& plan) {
    *a = FramesAhead{};
    a->header = header;
    a->code = stream_code_for(header.version);
    a->reading = true;
    if (plan.slots < 1 || plan.slots > MAX_FRAME_SLOTS) return false;
    a->plan = plan;
    for (int32_t i = 0; i < plan.slots; i++)
        if (!allocate_frame_slot(&a->slots[i], header)) return false;
    return allocate_payload_ring(&a->payloads, header, plan);
}

// A thread the system refuses (a limit on tasks, or no memory for it) is
// reported by std::thread as an exception: here as false.
static bool start_worker(std::thread* thread, FramesAhead* a) {
    try {
        *thread = std::thread(run_worker, a);
        return true;
    } catch (...) {
        return false;
    }
}

int32_t start_frames_ahead_workers(FramesAhead* a) {
    if (a->workers || a->plan.slots == 0) return started_workers(a);
    const int32_t wanted = a->plan.workers < a->plan.slots ? a->plan.workers : a->plan.slots - 1;
    if (wanted < 1) return 0;
    FramesAheadWorkers* w = new (std::nothrow) FramesAheadWorkers;
    if (!w) return 0;
    a->workers = w;
    begin_starting_threads();
    while (w->count < wanted && start_worker(&w->threads[w->count], a)) w->count++;
    end_starting_threads();
    if (w->count == 0) {
        delete w;
        a->workers = nullptr;
    }
    return started_workers(a);
}

bool read_frames_ahead(FramesAhead* a, RecordingSource* source) {
    const RecordingHeader& h = a->header;
    while (a->reading && a->records_read - a->records_taken < a->plan.slots) {
        if (a->records_read >= h.frame_count) {
            a->reading = false;
            break;
        }
        FrameSlot* slot = &a->slots[a->records_read % a->plan.slots];
        {
            std::unique_lock<std::mutex> guard = lock_slots(a);
            if (slot->state != SLOT_FREE) return false;
        }
        // Only the conversion's thread uses a free slot.
        if (a->waiting_length == 0) a->waiting_length = read_record_length(source, h);
        if (a->waiting_length == 0) {
            a->reading = false;
            break;
        }
        uint8_t* payload = payload_room(&a->payloads, a->waiting_length);
        if (!payload) break;  // until the oldest is given back
        const int32_t length = a->waiting_length;
        a->waiting_length = 0;
        // A worker reads the payload of a record it decodes.
        const bool ahead = a->workers && goes_by_planes_ahead(h, length);
        slot->unread_from = ahead ? source : nullptr;
        slot->payload_at = ahead ? pass_record_payload(source, length) : 0;
        slot->cut_short = false;
        if ((!ahead && !read_record_payload(source, payload, length)) || !hold_payload(&a->payloads, payload, length)) {
            a->reading = false;
            break;
        }
        slot->payload = payload;
        slot->length = length;
        slot->consumed_after = source->bytes_consumed;
#ifdef FRAMES_AHEAD_EVENTS
        slot->record = a->records_read;
#endif
        {
            std::unique_lock<std::mutex> guard = lock_slots(a);
            if (!change_slot_state(slot, SLOT_FREE, SLOT_READ)) return false;
            if (ahead && !change_slot_state(slot, SLOT_READ, SLOT_QUEUED)) return false;
            a->records_read++;
        }
        if (ahead) a->workers->work.notify_one();
    }
    return true;
}

// The slot, taken, put into the picture: decoded now where it was only
// read, its planes combined with the picture where they were decoded ahead,
// the planes a worker left decoded first.
static void put_into_picture(FramesAhead* a, FrameSlot* slot, SlotState was, const Picture& picture) {
    const RecordingHeader& h = a->header;
    if (was == SLOT_LEFT) finish_decoding(h, a->code, slot);
    if (was == SLOT_DECODED || was == SLOT_LEFT) {
        if (slot->outcome == PICTURE_CHANGED) xor_planes_into_picture(h, picture, slot->planes);
        return;
    }
    const uint8_t* end = slot->payload + slot->length;
    const uint8_t* sound_start;
    slot->outcome = decode_picture(h, a->code, slot->payload, end, picture, &sound_start);
    slot->sound_whole = slot->outcome != PICTURE_BROKEN && h.audio_samples != 0 &&
                        decode_sound(h, a->code, sound_start, end, slot->audio);
}

TakeOutcome take_frame_slot(FramesAhead* a, uint8_t* image, PictureForm form, FrameSlot** taken) {
    *taken = nullptr;
    if (a->taken || a->plan.slots == 0) return TAKE_REFUSED;
    if (a->records_cut) return FRAMES_ENDED;
    if (a->records_taken == a->records_read) return a->reading ? TAKE_REFUSED : FRAMES_ENDED;
    FrameSlot* slot = &a->slots[a->records_taken % a->plan.slots];
    std::unique_lock<std::mutex> guard = lock_slots(a);
    // A slot no worker has begun is decoded here; while a worker has it, a
    // helping conversion decodes the ones queued after it.
    for (;;) {
        if (a->workers && a->workers->refused) return TAKE_REFUSED;
        const SlotState was = slot->state;
        if (was == SLOT_DECODED && slot->cut_short) {
            // The records end before it; those read after it are dropped
            // when the read-ahead stops.
            a->records_cut = true;
            a->reading = false;
            return FRAMES_ENDED;
        }
        if (was == SLOT_READ || was == SLOT_DECODED || was == SLOT_LEFT) {
            if (!change_slot_state(slot, was, SLOT_TAKEN)) return TAKE_REFUSED;
            a->records_taken++;
            a->taken = slot;
            if (guard.owns_lock()) guard.unlock();
            const Picture picture = {image, form, a->header.width, a->header.height, slot->planes};
            put_into_picture(a, slot, was, picture);
            *taken = slot;
            return FRAME_TAKEN;
        }
        // Queued and decoding slots are there only where workers are.
        if (was == SLOT_QUEUED) {
            if (!decode_queued_slot(a, slot, &guard, ON_CONVERSION)) return TAKE_REFUSED;
            continue;
        }
        if (was != SLOT_DECODING) return TAKE_REFUSED;
        const bool helping = conversion_helps(a);
        FrameSlot* later = helping ? oldest_queued(a) : nullptr;
        if (later) {
            if (!decode_queued_slot(a, later, &guard, ON_CONVERSION)) return TAKE_REFUSED;
            continue;
        }
        // Nothing else to do: the worker leaves the planes it has not
        // begun to this thread.
        slot->rest_wanted = true;
#ifdef FRAMES_AHEAD_EVENTS
        tell_event(CONVERSION_WAITS, slot, SLOT_DECODING, SLOT_DECODING);
#endif
        a->workers->done.wait(guard, [a, slot, helping] {
            return slot->state != SLOT_DECODING || a->workers->refused || (helping && oldest_queued(a) != nullptr);
        });
    }
}

bool give_back_frame_slot(FramesAhead* a, FrameSlot* slot) {
    if (!slot || slot != a->taken) return false;
    std::unique_lock<std::mutex> guard = lock_slots(a);
    // The payload after it is the next record's, where that is read.
    const FrameSlot* next = &a->slots[a->records_taken % a->plan.slots];
    const uint8_t* next_oldest = a->records_taken < a->records_read ? next->payload : nullptr;
    if (!give_back_oldest_payload(&a->payloads, next_oldest)) return false;
    if (!change_slot_state(slot, SLOT_TAKEN, SLOT_FREE)) return false;
    a->taken = nullptr;
    return true;
}

void stop_frames_ahead(FramesAhead* a) {
    FramesAheadWorkers* w = a->workers;
    if (w) {
        {
            std::lock_guard<std::mutex> guard(w->lock);
            w->stopping = true;
            // The queued slots are dropped; a worker finishes the one it has.
            for (int32_t i = 0; i < a->plan.slots; i++) change_slot_state(&a->slots[i], SLOT_QUEUED, SLOT_FREE);
        }
        w->work.notify_all();
        for (int32_t i = 0; i < w->count; i++) w->threads[i].join();
        delete w;
        a->workers = nullptr;
    }
    // No thread but the conversion's is left, and no slot is being decoded.
    for (int32_t i = 0; i < a->plan.slots; i++) drop_slot(&a->slots[i]);
    a->taken = nullptr;
    a->reading = false;
    empty_payload_ring(&a->payloads);
}

void rewind_frames_ahead(FramesAhead* a) {
    stop_frames_ahead(a);
    a->records_read = a->records_taken = 0;
    a->waiting_length = 0;
    a->records_cut = false;
    a->reading = true;
}

void free_frames_ahead(FramesAhead* a) {
    stop_frames_ahead(a);
    for (int32_t i = 0; i < MAX_FRAME_SLOTS; i++) {
        free(a->slots[i].planes);
        free(a->slots[i].audio);
    }
    free_payload_ring(&a->payloads);
    *a = FramesAhead{};
}
