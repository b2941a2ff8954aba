#include "frames_ahead.h"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

static int64_t slot_bytes(const RecordingHeader& header) {
    return int64_t{max_payload(header.version)} + 3 * int64_t{plane_pixels(header)} + PLANE_ROOM +
           AUDIO_BUFFER_SIZE;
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
    slot->payload = static_cast<uint8_t*>(malloc(static_cast<size_t>(max_payload(header.version))));
    slot->planes = static_cast<uint8_t*>(malloc(3 * static_cast<size_t>(plane_pixels(header)) + PLANE_ROOM));
    slot->audio = static_cast<uint8_t*>(malloc(AUDIO_BUFFER_SIZE));
    return slot->payload && slot->planes && slot->audio;
}

void free_frame_slot(FrameSlot* slot) {
    free(slot->payload);
    free(slot->planes);
    free(slot->audio);
    *slot = FrameSlot{};
}

static void decode_slot(const RecordingHeader& header, const StreamCode& code, FrameSlot* slot) {
    const uint8_t* end = slot->payload + slot->length;
    slot->outcome = unpack_picture(header, code, slot->payload, end, slot->planes, &slot->sound_start);
    slot->sound_whole = slot->outcome != PICTURE_BROKEN && header.audio_samples != 0 &&
                        decode_sound(header, code, slot->sound_start, end, slot->audio);
}

// A slot waits in `queued` until a thread takes it, and is in `busy` while
// a worker decodes it; `done` is told whenever a worker has finished one.
struct FramesAhead {
    RecordingHeader header;
    StreamCode code;
    std::mutex lock;
    std::condition_variable work;
    std::condition_variable done;
    std::deque<FrameSlot*> queued;
    std::vector<FrameSlot*> busy;
    bool helping = false;  // the conversion decodes queued slots while it waits
    bool stopping = false;
    std::vector<std::thread> threads;
};

static void run_worker(FramesAhead* a) {
    std::unique_lock<std::mutex> guard(a->lock);
    for (;;) {
        a->work.wait(guard, [a] { return !a->queued.empty() || a->stopping; });
        if (a->stopping) return;
        FrameSlot* slot = a->queued.front();
        a->queued.pop_front();
        a->busy.push_back(slot);
        guard.unlock();
        decode_slot(a->header, a->code, slot);
        guard.lock();
        for (size_t i = 0; i < a->busy.size(); i++) {
            if (a->busy[i] != slot) continue;
            a->busy.erase(a->busy.begin() + static_cast<ptrdiff_t>(i));
            break;
        }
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
    a->helping = plan.slots > plan.workers + 1;
    try {
        for (int32_t i = 0; i < plan.workers; i++) a->threads.emplace_back(run_worker, a);
    } catch (...) {
        if (a->threads.empty()) {
            delete a;
            return nullptr;
        }
    }
    return a;
}

void hand_frame_slot(FramesAhead* a, FrameSlot* slot) {
    {
        std::lock_guard<std::mutex> guard(a->lock);
        a->queued.push_back(slot);
    }
    a->work.notify_one();
}

static bool is_busy(const FramesAhead* a, const FrameSlot* slot) {
    for (const FrameSlot* s : a->busy)
        if (s == slot) return true;
    return false;
}

// The slot itself is decoded here if no worker has taken it; while a worker
// has it, a helping conversion decodes the ones still queued.
void finish_frame_slot(FramesAhead* a, FrameSlot* slot) {
    std::unique_lock<std::mutex> guard(a->lock);
    for (;;) {
        FrameSlot* next = nullptr;
        for (size_t i = 0; i < a->queued.size(); i++) {
            if (a->queued[i] != slot) continue;
            next = slot;
            a->queued.erase(a->queued.begin() + static_cast<ptrdiff_t>(i));
            break;
        }
        if (!next && !is_busy(a, slot)) return;
        if (!next && a->helping && !a->queued.empty()) {
            next = a->queued.front();
            a->queued.pop_front();
        }
        if (!next) {
            a->done.wait(guard, [a, slot] { return !is_busy(a, slot) || (a->helping && !a->queued.empty()); });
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
        a->queued.clear();
        a->stopping = true;
    }
    a->work.notify_all();
    for (std::thread& t : a->threads) t.join();
    delete a;
}
