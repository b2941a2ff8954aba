#include "pipe_feeder.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "../platform.h"

// Bytes handed in and not yet written, at the most: more than a frame of
// 768 x 544 (the frames decoded ahead wait in their slots, not here).
constexpr size_t PIPE_FEEDER_BYTES = size_t{2} << 20;

// A ring of bytes: `fed` counts what came in, `written` what went out, both
// from the start, so that fed - written is what waits.
struct PipeFeeder {
    int fd;
    uint8_t* ring;
    uint64_t fed = 0;
    uint64_t written = 0;
    bool failed = false;
    bool stopping = false;
    std::mutex lock;
    std::condition_variable changed;
    std::thread thread;
};

static void write_from_ring(PipeFeeder* f) {
    std::unique_lock<std::mutex> guard(f->lock);
    for (;;) {
        f->changed.wait(guard, [f] { return f->fed > f->written || f->stopping; });
        if (f->fed == f->written) return;
        const size_t at = static_cast<size_t>(f->written % PIPE_FEEDER_BYTES);
        size_t part = static_cast<size_t>(f->fed - f->written);
        if (part > PIPE_FEEDER_BYTES - at) part = PIPE_FEEDER_BYTES - at;
        guard.unlock();
        const size_t put = write_fully(f->fd, f->ring + at, part);
        guard.lock();
        f->written += put;
        if (put != part) {
            f->failed = true;
            f->changed.notify_all();
            return;
        }
        f->changed.notify_all();
    }
}

PipeFeeder* start_pipe_feeder(int fd) {
    uint8_t* ring = static_cast<uint8_t*>(malloc(PIPE_FEEDER_BYTES));
    if (!ring) return nullptr;
    PipeFeeder* f = new (std::nothrow) PipeFeeder;
    if (!f) {
        free(ring);
        return nullptr;
    }
    f->fd = fd;
    f->ring = ring;
    try {
        f->thread = std::thread(write_from_ring, f);
    } catch (...) {
        free(ring);
        delete f;
        return nullptr;
    }
    return f;
}

bool feed_pipe(PipeFeeder* f, const uint8_t* data, size_t size) {
    std::unique_lock<std::mutex> guard(f->lock);
    while (size > 0) {
        f->changed.wait(guard, [f] { return f->fed - f->written < PIPE_FEEDER_BYTES || f->failed; });
        if (f->failed) return false;
        // The room past `fed` up to the ring's end, which the thread does
        // not read until `fed` counts it.
        const size_t at = static_cast<size_t>(f->fed % PIPE_FEEDER_BYTES);
        size_t part = PIPE_FEEDER_BYTES - static_cast<size_t>(f->fed - f->written);
        if (part > PIPE_FEEDER_BYTES - at) part = PIPE_FEEDER_BYTES - at;
        if (part > size) part = size;
        guard.unlock();
        memcpy(f->ring + at, data, part);
        guard.lock();
        f->fed += part;
        data += part;
        size -= part;
        f->changed.notify_all();
    }
    return !f->failed;
}

bool stop_pipe_feeder(PipeFeeder* f) {
    {
        std::lock_guard<std::mutex> guard(f->lock);
        f->stopping = true;
        f->changed.notify_all();
    }
    f->thread.join();
    const bool whole = !f->failed;
    free(f->ring);
    delete f;
    return whole;
}
