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

bool allocate_frame_slot(FrameSlot* slot, const RecordingHeader& header) {
    *slot = FrameSlot{};
    slot->planes = static_cast<uint8_t*>(malloc(3 * static_cast<size_t>(plane_pixels(header)) + PLANE_ROOM));
    slot->audio = static_cast<uint8_t*>(malloc(AUDIO_BUFFER_SIZE));
    return slot->planes && slot->audio;
}

void free_frame_slot(FrameSlot* slot) {
    free(slot->planes);
    free(slot->audio);
    *slot = FrameSlot{};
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

static void decode_slot(const RecordingHeader& header, const StreamCode& code, FrameSlot* slot) {
    const uint8_t* end = slot->payload + slot->length;
    slot->outcome = decode_planes(header, code, slot->payload, end, slot->planes, &slot->sound_start);
    slot->sound_whole = slot->outcome != PICTURE_BROKEN && header.audio_samples != 0 &&
                        decode_sound(header, code, slot->sound_start, end, slot->audio);
}

// A slot waits in `queued` (oldest first) until a thread takes it, and is in
// `busy` while a worker decodes it; `done` is told whenever a worker has
// finished one. There are never more of either than slots.
struct FramesAhead {
    RecordingHeader header;
    StreamCode code;
    std::mutex lock;
    std::condition_variable work;
    std::condition_variable done;
    FrameSlot* queued[MAX_FRAME_SLOTS];
    int32_t queued_count = 0;
    FrameSlot* busy[MAX_FRAME_SLOTS];
    int32_t busy_count = 0;
    bool helping = false;  // the conversion decodes queued slots while it waits
    bool stopping = false;
    std::thread threads[MAX_FRAME_SLOTS];
    int32_t thread_count = 0;
};

static void remove_at(FrameSlot** slots, int32_t* count, int32_t i) {
    for (; i + 1 < *count; i++) slots[i] = slots[i + 1];
    (*count)--;
}

static int32_t index_of(FrameSlot* const* slots, int32_t count, const FrameSlot* slot) {
    for (int32_t i = 0; i < count; i++)
        if (slots[i] == slot) return i;
    return -1;
}

static void run_worker(FramesAhead* a) {
    block_interrupts_in_this_thread();
    std::unique_lock<std::mutex> guard(a->lock);
    for (;;) {
        a->work.wait(guard, [a] { return a->queued_count > 0 || a->stopping; });
        if (a->stopping) return;
        FrameSlot* slot = a->queued[0];
        remove_at(a->queued, &a->queued_count, 0);
        a->busy[a->busy_count++] = slot;
        guard.unlock();
        decode_slot(a->header, a->code, slot);
        guard.lock();
        remove_at(a->busy, &a->busy_count, index_of(a->busy, a->busy_count, slot));
        a->done.notify_all();
    }
}

FramesAhead* start_frames_ahead(const FramesAheadPlan& plan, const RecordingHeader& header,
                                const StreamCode& code) {
    if (plan.workers < 1) return nullptr;
    FramesAhead* a = new (std::nothrow) FramesAhead;
    if (!a) return nullptr;
    a->header = header;
    a->code = code;
    const int32_t workers = plan.workers < MAX_FRAME_SLOTS ? plan.workers : MAX_FRAME_SLOTS - 1;
    a->helping = plan.slots > workers + 1;
    // A thread that cannot be had leaves the work to the ones that could.
    try {
        for (; a->thread_count < workers; a->thread_count++) a->threads[a->thread_count] = std::thread(run_worker, a);
    } catch (...) {
    }
    if (a->thread_count == 0) {
        delete a;
        return nullptr;
    }
    return a;
}

void hand_frame_slot(FramesAhead* a, FrameSlot* slot) {
    {
        std::lock_guard<std::mutex> guard(a->lock);
        a->queued[a->queued_count++] = slot;
    }
    a->work.notify_one();
}

// The slot itself is decoded here if no worker has taken it; while a worker
// has it, a helping conversion decodes the ones still queued.
void finish_frame_slot(FramesAhead* a, FrameSlot* slot) {
    std::unique_lock<std::mutex> guard(a->lock);
    for (;;) {
        FrameSlot* next = nullptr;
        const int32_t queued_at = index_of(a->queued, a->queued_count, slot);
        if (queued_at >= 0) {
            next = slot;
            remove_at(a->queued, &a->queued_count, queued_at);
        } else if (index_of(a->busy, a->busy_count, slot) < 0) {
            return;
        } else if (a->helping && a->queued_count > 0) {
            next = a->queued[0];
            remove_at(a->queued, &a->queued_count, 0);
        }
        if (!next) {
            a->done.wait(guard, [a, slot] {
                return index_of(a->busy, a->busy_count, slot) < 0 || (a->helping && a->queued_count > 0);
            });
            continue;
        }
        guard.unlock();
        decode_slot(a->header, a->code, next);
        guard.lock();
        if (next == slot) return;
    }
}

void stop_frames_ahead(FramesAhead* a) {
    if (!a) return;
    {
        std::lock_guard<std::mutex> guard(a->lock);
        a->queued_count = 0;
        a->stopping = true;
    }
    a->work.notify_all();
    for (int32_t i = 0; i < a->thread_count; i++) a->threads[i].join();
    delete a;
}
