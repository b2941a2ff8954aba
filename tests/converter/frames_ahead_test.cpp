// The read-ahead: how many records and threads a conversion takes for its
// picture size and processors, the payload ring, and the records read into
// the slots and taken in turn through the read-ahead's own calls, decoded
// by the workers, by the conversion's own thread and by both, with no
// worker at all and with fewer threads than planned, giving what one thread
// gives, each record decoded where it is meant to be; read again from the
// start; and the calls it refuses out of turn. The read-ahead is built here
// so that it tells its events (FRAMES_AHEAD_EVENTS).
#include <gtest/gtest.h>
#include <dirent.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "frames_ahead.h"
#include "jvq_writer.h"
#include "temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

RecordingHeader header_of(int32_t version, int32_t width, int32_t height, int32_t samples, int32_t format) {
    return RecordingHeader{version, width, height, samples, 25, format, 12};
}

TEST(FramesAhead, PlansByProcessorsAndMemory) {
    const struct {
        const char* name;
        RecordingHeader header;
        int32_t processors, slots, workers;
    } cases[] = {
        // Four slots of this size fit the memory they may take.
        {"768x544 v1, one processor", header_of(1, 768, 544, 0, 0), 1, 1, 0},
        {"768x544 v1, two", header_of(1, 768, 544, 0, 0), 2, 3, 1},
        {"768x544 v1, three", header_of(1, 768, 544, 0, 0), 3, 4, 2},
        {"768x544 v1, four", header_of(1, 768, 544, 0, 0), 4, 4, 3},
        {"768x544 v2, fifteen", header_of(2, 768, 544, 0, 0), 15, 4, 3},
        // Small pictures: as many slots as allowed.
        {"8x6 v2, three", header_of(2, 8, 6, 0, 0), 3, 4, 2},
        {"8x6 v2, fifteen", header_of(2, 8, 6, 0, 0), 15, 4, 3},
        // The largest picture: three slots.
        {"1024x512 v1, four", header_of(1, 1024, 512, 0, 0), 4, 3, 2},
    };
    for (const auto& c : cases) {
        const FramesAheadPlan plan = plan_frames_ahead(c.header, c.processors);
        EXPECT_EQ(plan.slots, c.slots) << c.name;
        EXPECT_EQ(plan.workers, c.workers) << c.name;
        EXPECT_LE(plan.slots, MAX_FRAME_SLOTS) << c.name;
    }
}

// The payload ring: as many of the largest payloads as there are slots,
// within its memory; payloads in whole granules, at the ring's start where
// they fit before the oldest held, else right after the newest, given back
// oldest first; and what it refuses.
TEST(FramesAhead, PayloadsShareOneRing) {
    const RecordingHeader v1 = header_of(1, 768, 544, 0, 0);
    // The largest payload in whole granules.
    const int64_t largest = (MAX_PAYLOAD_V1 + PAYLOAD_GRANULE - 1) / PAYLOAD_GRANULE * PAYLOAD_GRANULE;
    const struct {
        const char* name;
        FramesAheadPlan plan;
        int64_t size;
    } sizes[] = {
        {"one slot", FramesAheadPlan{1, 0}, largest},
        {"two slots", FramesAheadPlan{2, 1}, 2 * largest},
        {"four slots", FramesAheadPlan{4, 3}, FRAME_PAYLOAD_MEMORY},
    };
    for (const auto& c : sizes) {
        PayloadRing r;
        ASSERT_TRUE(allocate_payload_ring(&r, v1, c.plan)) << c.name;
        EXPECT_EQ(r.size, c.size) << c.name;
        free_payload_ring(&r);
    }

    PayloadRing r;
    ASSERT_TRUE(allocate_payload_ring(&r, v1, FramesAheadPlan{4, 3}));
    ASSERT_EQ(r.size, int64_t{13} << 19);
    const int32_t mib = 1 << 20;
    std::deque<const uint8_t*> held;  // oldest first
    // Each step claims a payload (a length) or gives the oldest back (0),
    // and where a claim lands: its offset in MiB, or -1 for no room.
    const struct {
        int32_t length;
        double at;
    } steps[] = {
        {2 * mib, 0},     {2 * mib, 2},      // 0-2, 2-4
        {3 * mib, -1},                       // 2.5 MiB left after them: no room
        {mib, 4},         {0, 0},            // 4-5; 0-2 given back
        {3 * mib, -1},    {2 * mib, 0},      // 2 MiB before the oldest: 0-2, the ring wraps
        {1, -1},                             // 2-4, 4-5, 0-2: no gap left
        {0, 0},           {3 * mib / 2, 2},  // 4-5, 0-2, and 2-3.5 up to the oldest
        {0, 0},           {3 * mib, 3.5},    // 0-2, 2-3.5, and 3.5-6.5 to the ring's end
        {mib, -1},        {0, 0},            // no room; 2-3.5 and 3.5-6.5 held
        {mib, 0},         {mib, 1},          // 0-1 and 1-2 before the oldest: four held
        {1, -1},          {0, 0},            // none; 3.5-6.5, 0-1, 1-2
        {0, 0},           {0, 0},            // 1-2
        {2 * mib, 2},     {0, 0},            // after the newest; then only 2-4
        {0, 0},           {1, 0},            // empty: one byte at 0 takes a granule
        {mib, 1.0 / 16},                     // right after it
    };
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; i++) {
        SCOPED_TRACE("step " + std::to_string(i));
        if (steps[i].length == 0) {
            ASSERT_FALSE(held.empty());
            held.pop_front();
            ASSERT_TRUE(give_back_oldest_payload(&r, held.empty() ? nullptr : held.front()));
            continue;
        }
        uint8_t* at = payload_room(&r, steps[i].length);
        if (steps[i].at < 0) {
            EXPECT_EQ(at, nullptr);
            continue;
        }
        ASSERT_EQ(at, r.bytes + static_cast<int64_t>(steps[i].at * mib));
        ASSERT_TRUE(hold_payload(&r, at, steps[i].length));
        held.push_back(at);
    }

    // Two held (0-1/16 and 1/16-17/16 MiB): what does not follow the ring
    // is refused, and changes nothing.
    EXPECT_FALSE(hold_payload(&r, r.bytes, mib)) << "a place that is not the room";
    EXPECT_FALSE(hold_payload(&r, nullptr, mib)) << "no place";
    EXPECT_FALSE(give_back_oldest_payload(&r, nullptr)) << "another still held";
    EXPECT_EQ(r.held, 2);
    ASSERT_TRUE(give_back_oldest_payload(&r, held[1]));
    EXPECT_FALSE(give_back_oldest_payload(&r, held[1])) << "none held after the last";
    ASSERT_TRUE(give_back_oldest_payload(&r, nullptr));
    EXPECT_FALSE(give_back_oldest_payload(&r, nullptr)) << "none held";
    EXPECT_EQ(payload_room(&r, MAX_PAYLOAD_V1), r.bytes) << "an empty ring has room at its start";
    free_payload_ring(&r);
}

// 16 records of 320 x 200 with sound: most of them noise, which the workers
// decode; records 3 and 9 change a few pixels and record 11 none, which the
// conversion decodes as it takes them. With `broken_at`, that record's
// payload is cut in half, its length with it. Another scene and size may
// be asked for in place of the noise.
Bytes recording_bytes(int32_t version, int broken_at = -1, jvq::Scene scene = jvq::Scene::NOISE,
                      int32_t width = 320, int32_t height = 200) {
    jvq::RecordingParams p;
    p.version = version;
    p.width = width;
    p.height = height;
    p.frame_rate = 25;
    p.audio_samples = 441;
    p.audio_format = 3;
    jvq::RecordingWriter writer(p);
    std::vector<uint8_t> picture, tone;
    for (int i = 0; i < 16; i++) {
        jvq::make_test_tone(p, i, tone);
        if (i == 11) {
            writer.add_empty_frame(tone.data());
            continue;
        }
        if (i == 3 || i == 9) {
            for (size_t at = 7; at < picture.size(); at += 9973) picture[at] ^= 0x5A;
        } else {
            jvq::make_scene_picture(scene, p.width, p.height, i, picture);
        }
        writer.add_frame(picture.data(), tone.data());
    }
    Bytes file = writer.bytes(-1);
    if (broken_at < 0) return file;
    // The records follow the header, each a 4-byte length and the payload.
    Bytes cut(file.begin(), file.begin() + RECORDING_HEADER_SIZE);
    int record = 0;
    for (size_t at = RECORDING_HEADER_SIZE; at + 4 <= file.size(); record++) {
        const size_t n = size_t{file[at]} << 24 | size_t{file[at + 1]} << 16 | size_t{file[at + 2]} << 8 | file[at + 3];
        const size_t keep = record == broken_at ? n / 2 : n;
        for (int shift = 24; shift >= 0; shift -= 8) cut.push_back(static_cast<uint8_t>(keep >> shift));
        cut.insert(cut.end(), file.begin() + static_cast<ptrdiff_t>(at + 4), file.begin() + static_cast<ptrdiff_t>(at + 4 + keep));
        at += 4 + n;
    }
    return cut;
}

// The recording ended halfway into the payload of record `record`.
Bytes ended_within_record(const Bytes& file, int record) {
    size_t at = RECORDING_HEADER_SIZE;
    for (int k = 0; k < record; k++)
        at += 4 + (size_t{file[at]} << 24 | size_t{file[at + 1]} << 16 | size_t{file[at + 2]} << 8 | file[at + 3]);
    const size_t n = size_t{file[at]} << 24 | size_t{file[at + 1]} << 16 | size_t{file[at + 2]} << 8 | file[at + 3];
    return Bytes(file.begin(), file.begin() + static_cast<ptrdiff_t>(at + 4 + n / 2));
}

// What taking one record gave: the picture after it, its sound, and the
// recording's bytes read up to its end.
struct Frame {
    PictureOutcome outcome;
    bool sound_whole;
    Bytes picture;
    Bytes audio;
    int64_t consumed;
};

size_t picture_bytes(const RecordingHeader& h, PictureForm form) {
    return form == PICTURE_PIXELS ? 4 * static_cast<size_t>(h.width) * h.height
                                  : ((3 * static_cast<size_t>(h.width) + 3) & ~size_t{3}) * h.height;
}

void start_picture(Bytes& image, const RecordingHeader& h, PictureForm form) {
    image.assign(PICTURE_BUFFER_SIZE, 0);
    if (form == PICTURE_PIXELS) start_opaque_picture(image.data(), h.width * h.height);
}

Frame frame_of(const RecordingHeader& h, PictureForm form, PictureOutcome outcome, bool sound_whole,
               const uint8_t* image, const uint8_t* audio, int64_t consumed) {
    return Frame{outcome, sound_whole, Bytes(image, image + picture_bytes(h, form)),
                 Bytes(audio, audio + audio_frame_bytes(h) * static_cast<size_t>(h.audio_samples)), consumed};
}

// The records one at a time on this thread, straight into the picture,
// until the first broken one.
std::vector<Frame> frames_one_by_one(const std::string& path, PictureForm form) {
    RecordingSource source{};
    RecordingHeader h;
    std::vector<Frame> frames;
    if (!open_recording(&source, &h, path.c_str())) return frames;
    Bytes payload(static_cast<size_t>(max_payload(h.version))), image, audio(AUDIO_BUFFER_SIZE);
    start_picture(image, h, form);
    const StreamCode code = stream_code_for(h.version);
    const Picture picture = {image.data(), form, h.width, h.height, nullptr};
    for (int32_t i = 0; i < h.frame_count; i++) {
        const int32_t length = read_frame_record(&source, h, payload.data());
        if (length == 0) break;
        const uint8_t* end = payload.data() + length;
        const uint8_t* sound_start = nullptr;
        const PictureOutcome outcome = decode_picture(h, code, payload.data(), end, picture, &sound_start);
        const bool sound_whole = outcome != PICTURE_BROKEN && decode_sound(h, code, sound_start, end, audio.data());
        frames.push_back(frame_of(h, form, outcome, sound_whole, image.data(), audio.data(), source.bytes_consumed));
        if (outcome == PICTURE_BROKEN) break;
    }
    close_recording(&source);
    return frames;
}

// The read-ahead's events while it lives, in the order told.
class Events {
public:
    Events() { watch_frames_ahead(&Events::note, this); }
    ~Events() { watch_frames_ahead(nullptr, nullptr); }
    Events(const Events&) = delete;
    Events& operator=(const Events&) = delete;

    std::vector<FramesAheadEvent> all() {
        std::lock_guard<std::mutex> guard(lock_);
        return seen_;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(lock_);
        seen_.clear();
    }
    // Until `done` holds of the events told so far.
    template <typename Done>
    void wait_until(Done done) {
        std::unique_lock<std::mutex> guard(lock_);
        told_.wait(guard, [&] { return done(seen_); });
    }

private:
    static void note(void* context, const FramesAheadEvent& event) {
        Events* e = static_cast<Events*>(context);
        {
            std::lock_guard<std::mutex> guard(e->lock_);
            e->seen_.push_back(event);
        }
        e->told_.notify_all();
    }
    std::mutex lock_;
    std::condition_variable told_;
    std::vector<FramesAheadEvent> seen_;
};

// Where one record went, from the events.
struct Route {
    bool queued = false;             // handed to the workers
    bool begun_by_worker = false;    // QUEUED to DECODING on a worker
    bool begun_by_conversion = false;
    bool decoded_by_worker = false;  // DECODING to DECODED on a worker
    bool left = false;               // DECODING to LEFT
    bool left_by_worker = false;
    bool waited_before_left = false; // the conversion waited for it before it was left
    bool waited = false;
    SlotState taken_from = SLOT_FREE;  // FREE: not taken
};

std::map<int64_t, Route> routes_of(const std::vector<FramesAheadEvent>& events) {
    std::map<int64_t, Route> routes;
    for (const FramesAheadEvent& e : events) {
        Route& r = routes[e.record];
        if (e.kind == CONVERSION_WAITS) {
            r.waited = true;
            continue;
        }
        if (e.to == SLOT_QUEUED) r.queued = true;
        if (e.from == SLOT_QUEUED && e.to == SLOT_DECODING) (e.on_worker ? r.begun_by_worker : r.begun_by_conversion) = true;
        if (e.from == SLOT_DECODING && e.to == SLOT_DECODED && e.on_worker) r.decoded_by_worker = true;
        if (e.from == SLOT_DECODING && e.to == SLOT_LEFT) {
            r.left = true;
            r.left_by_worker = e.on_worker;
            r.waited_before_left = r.waited;
        }
        if (e.to == SLOT_TAKEN) r.taken_from = e.from;
    }
    return routes;
}

// A recording opened and read ahead by the plan, the workers started.
struct ReadAhead {
    Events events;
    RecordingSource source{};
    RecordingHeader header{};
    FramesAhead ahead{};
    Bytes image;
    PictureForm form;
    int32_t workers = -1;

    ReadAhead(const std::string& path, const FramesAheadPlan& plan, PictureForm picture_form) : form(picture_form) {
        if (!open_recording(&source, &header, path.c_str())) return;
        start_picture(image, header, form);
        if (set_up_frames_ahead(&ahead, header, plan)) workers = start_frames_ahead_workers(&ahead);
    }
    ~ReadAhead() {
        free_frames_ahead(&ahead);
        close_recording(&source);
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    TakeOutcome take(FrameSlot** slot) { return take_frame_slot(&ahead, image.data(), form, slot); }

    // The conversion's turn: read ahead, take, give back, until the records
    // end or one is broken; `*end` is how the last take ended.
    std::vector<Frame> take_the_rest(TakeOutcome* end) {
        std::vector<Frame> frames;
        while ((*end = take_one(&frames)) == FRAME_TAKEN && frames.back().outcome != PICTURE_BROKEN) {
        }
        // Stopped with records read ahead, where a broken one ended it.
        stop_frames_ahead(&ahead);
        return frames;
    }

    // One turn of it: the frame taken joins `frames`. TAKE_REFUSED where the
    // reading ahead is refused.
    TakeOutcome take_one(std::vector<Frame>* frames) {
        FrameSlot* slot = nullptr;
        if (!read_frames_ahead(&ahead, &source)) return TAKE_REFUSED;
        const TakeOutcome taken = take(&slot);
        if (taken != FRAME_TAKEN) return taken;
        frames->push_back(frame_of(header, form, slot->outcome, slot->sound_whole, image.data(), slot->audio,
                                   slot->consumed_after));
        EXPECT_TRUE(give_back_frame_slot(&ahead, slot));
        return taken;
    }
};

void expect_same_frames(const std::vector<Frame>& got, const std::vector<Frame>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        SCOPED_TRACE("record " + std::to_string(i));
        ASSERT_EQ(got[i].outcome, want[i].outcome);
        ASSERT_EQ(got[i].consumed, want[i].consumed);
        // A broken picture may hold some of it, and is never written.
        if (want[i].outcome == PICTURE_BROKEN) continue;
        ASSERT_TRUE(got[i].picture == want[i].picture);
        ASSERT_EQ(got[i].sound_whole, want[i].sound_whole);
        ASSERT_TRUE(got[i].audio == want[i].audio);
    }
}

// The records taken went where they are meant to: where there are workers,
// those that change much of the picture (all but 3, 9 and 11) by way of
// the workers and the others straight into the picture, as they are taken;
// where there are none, every one straight into the picture. A worker
// leaves the planes it has not begun only to a conversion that waits for
// them.
void expect_decoded_where_meant(const std::vector<FramesAheadEvent>& events, size_t taken, bool workers) {
    std::map<int64_t, Route> routes = routes_of(events);
    for (int64_t record = 0; record < static_cast<int64_t>(taken); record++) {
        SCOPED_TRACE("record " + std::to_string(record));
        const Route& r = routes[record];
        const bool sparse = record == 3 || record == 9 || record == 11;
        EXPECT_EQ(r.queued, workers && !sparse);
        EXPECT_EQ(r.taken_from == SLOT_READ, !r.queued);
        if (r.left) {
            EXPECT_TRUE(r.left_by_worker);
            EXPECT_TRUE(r.waited_before_left) << "a worker left planes to a conversion that did not wait";
            EXPECT_EQ(r.taken_from, SLOT_LEFT);
        }
        if (r.decoded_by_worker) {
            EXPECT_EQ(r.taken_from, SLOT_DECODED);
        }
    }
}

// Every record, in both forms of the picture, through plans of one slot and
// no worker, of several slots and no worker (as when no thread can be had),
// and of one to three workers, fewer or as many as the slots after the
// first: what one thread gives, to the end of the records, to a broken
// record, where the conversion stops with records still read ahead, or to
// a record that the recording ends within, which a worker reads (record
// 12, noise) or the conversion does (record 11, no change).
TEST(FramesAhead, SlotsDecodeAsOneThreadDecodes) {
    TempDir dir;
    const std::string path = dir.file("r.jvq");
    const FramesAheadPlan plans[] = {{1, 0}, {4, 0}, {2, 1}, {3, 1}, {3, 2}, {4, 3}};
    enum Ending { WHOLE, BROKEN, ENDS_WITHIN_NOISE, ENDS_WITHIN_EMPTY };
    const char* const ending_names[] = {"whole", "broken", "ends within noise", "ends within no change"};
    for (int32_t version : {1, 2}) {
        for (Ending ending : {WHOLE, BROKEN, ENDS_WITHIN_NOISE, ENDS_WITHIN_EMPTY}) {
            Bytes file = recording_bytes(version, ending == BROKEN ? 12 : -1);
            if (ending == ENDS_WITHIN_NOISE) file = ended_within_record(file, 12);
            if (ending == ENDS_WITHIN_EMPTY) file = ended_within_record(file, 11);
            ASSERT_TRUE(write_bytes(path, file));
            const size_t frames_want[] = {16, 13, 12, 11};
            for (PictureForm form : {PICTURE_ROWS, PICTURE_PIXELS}) {
                const std::vector<Frame> want = frames_one_by_one(path, form);
                ASSERT_EQ(want.size(), frames_want[ending]);
                ASSERT_EQ(want[3].outcome, PICTURE_CHANGED);
                if (ending != ENDS_WITHIN_EMPTY) {
                    ASSERT_EQ(want[11].outcome, PICTURE_EMPTY);
                }
                for (const FramesAheadPlan& plan : plans) {
                    SCOPED_TRACE("version " + std::to_string(version) + ", " + ending_names[ending] +
                                 (form == PICTURE_ROWS ? ", rows, " : ", pixels, ") + std::to_string(plan.slots) +
                                 " slots, " + std::to_string(plan.workers) + " workers");
                    ReadAhead r(path, plan, form);
                    ASSERT_EQ(r.workers, plan.workers);
                    TakeOutcome end;
                    expect_same_frames(r.take_the_rest(&end), want);
                    // A broken record is the last taken; after the last
                    // whole one the records end, and stay ended.
                    EXPECT_EQ(end, ending == BROKEN ? FRAME_TAKEN : FRAMES_ENDED);
                    expect_decoded_where_meant(r.events.all(), want.size(), plan.workers > 0);
                    if (ending == WHOLE) {
                        EXPECT_EQ(want.back().consumed, static_cast<int64_t>(file.size()));
                    }
                    FrameSlot* slot = nullptr;
                    if (ending != BROKEN) {
                        EXPECT_EQ(r.take(&slot), FRAMES_ENDED);
                    }
                }
            }
        }
    }
}

// A recording cut short within a record (12, noise) after it was opened,
// before any record is taken or after five, while records are read ahead:
// the records end before the one cut, with the frames one thread gives for
// a recording that ends there, on every plan, whichever thread reads the
// payload found cut short.
TEST(FramesAhead, ARecordingCutShortWhileReadEndsBeforeTheRecordCut) {
    TempDir dir;
    const std::string path = dir.file("r.jvq");
    const std::string cut_path = dir.file("cut.jvq");
    const FramesAheadPlan plans[] = {{1, 0}, {4, 0}, {2, 1}, {3, 2}, {4, 3}};
    for (int32_t version : {1, 2}) {
        const Bytes file = recording_bytes(version);
        const Bytes cut = ended_within_record(file, 12);
        ASSERT_TRUE(write_bytes(cut_path, cut));
        const std::vector<Frame> want = frames_one_by_one(cut_path, PICTURE_ROWS);
        ASSERT_EQ(want.size(), 12u);
        for (int taken_first : {0, 5}) {
            for (const FramesAheadPlan& plan : plans) {
                SCOPED_TRACE("version " + std::to_string(version) + ", cut after " + std::to_string(taken_first) +
                             " taken, " + std::to_string(plan.slots) + " slots, " + std::to_string(plan.workers) +
                             " workers");
                ASSERT_TRUE(write_bytes(path, file));
                ReadAhead r(path, plan, PICTURE_ROWS);
                ASSERT_EQ(r.workers, plan.workers);
                std::vector<Frame> got;
                for (int i = 0; i < taken_first; i++) ASSERT_EQ(r.take_one(&got), FRAME_TAKEN);
                ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(cut.size())), 0);
                TakeOutcome end;
                const std::vector<Frame> rest = r.take_the_rest(&end);
                got.insert(got.end(), rest.begin(), rest.end());
                expect_same_frames(got, want);
                EXPECT_EQ(end, FRAMES_ENDED);
                FrameSlot* slot = nullptr;
                EXPECT_EQ(r.take(&slot), FRAMES_ENDED);
            }
        }
    }
}

// A conversion that waits for a slot a worker is decoding has the worker
// leave it the planes not begun, and decodes them itself: the same frames,
// broken records too, however many it took that way. Whether it waits
// depends on the threads' timing, so the records are of a scrolling
// picture at 768 x 544, which take the decoders long beside combining
// them, and each plan runs until some records went that way, or 50 times;
// on one processor the conversion decodes every slot before a worker
// begins it, and none goes that way.
TEST(FramesAhead, AWaitingConversionDecodesThePlanesAWorkerLeft) {
    cpu_set_t cpus;
    const bool one_processor = sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) < 2;
    TempDir dir;
    const std::string path = dir.file("r.jvq");
    for (int32_t version : {1, 2}) {
        for (int broken_at : {-1, 12}) {
            ASSERT_TRUE(write_bytes(path, recording_bytes(version, broken_at, jvq::Scene::SCROLL, 768, 544)));
            const std::vector<Frame> want = frames_one_by_one(path, PICTURE_ROWS);
            for (const FramesAheadPlan& plan : {FramesAheadPlan{2, 1}, FramesAheadPlan{3, 2}, FramesAheadPlan{4, 3}}) {
                SCOPED_TRACE("version " + std::to_string(version) + (broken_at < 0 ? "" : ", broken") + ", " +
                             std::to_string(plan.workers) + " workers");
                int64_t left = 0;
                for (int run = 0; run < (one_processor ? 1 : 50) && left == 0; run++) {
                    ReadAhead r(path, plan, PICTURE_ROWS);
                    ASSERT_EQ(r.workers, plan.workers);
                    TakeOutcome end;
                    expect_same_frames(r.take_the_rest(&end), want);
                    EXPECT_EQ(end, broken_at < 0 ? FRAMES_ENDED : FRAME_TAKEN);
                    for (const auto& route : routes_of(r.events.all())) {
                        const Route& rr = route.second;
                        left += rr.taken_from == SLOT_LEFT;
                        if (rr.left) {
                            EXPECT_TRUE(rr.waited_before_left) << "record " << route.first;
                        }
                    }
                }
                if (!one_processor) {
                    EXPECT_GT(left, 0) << "no worker ever left planes to the conversion";
                }
            }
        }
    }
}

// Records that the workers have decoded before the conversion comes to
// them are taken as the workers left them, whole: no worker hands a record
// back when nobody waits for it, and the conversion decodes none of them.
TEST(FramesAhead, AWorkerKeepsARecordNobodyWaitsFor) {
    TempDir dir;
    const std::string path = dir.file("r.jvq");
    ASSERT_TRUE(write_bytes(path, recording_bytes(1)));
    const std::vector<Frame> want = frames_one_by_one(path, PICTURE_ROWS);
    for (const FramesAheadPlan& plan : {FramesAheadPlan{2, 1}, FramesAheadPlan{3, 2}, FramesAheadPlan{4, 3}}) {
        SCOPED_TRACE(std::to_string(plan.workers) + " workers");
        ReadAhead r(path, plan, PICTURE_ROWS);
        ASSERT_EQ(r.workers, plan.workers);
        // Records 0-2 are noise, queued; each read ahead is let finish
        // before the conversion takes it.
        std::vector<Frame> got;
        for (int i = 0; i < 3; i++) {
            ASSERT_TRUE(read_frames_ahead(&r.ahead, &r.source));
            r.events.wait_until([i](const std::vector<FramesAheadEvent>& seen) {
                for (const FramesAheadEvent& e : seen)
                    if (e.record == i && e.kind == SLOT_CHANGED && e.from == SLOT_DECODING) return true;
                return false;
            });
            ASSERT_EQ(r.take_one(&got), FRAME_TAKEN);
        }
        const std::map<int64_t, Route> routes = routes_of(r.events.all());
        for (int64_t record = 0; record < 3; record++) {
            SCOPED_TRACE("record " + std::to_string(record));
            const Route& route = routes.at(record);
            EXPECT_TRUE(route.begun_by_worker);
            EXPECT_TRUE(route.decoded_by_worker);
            EXPECT_FALSE(route.left);
            EXPECT_FALSE(route.waited);
            EXPECT_EQ(route.taken_from, SLOT_DECODED);
        }
        TakeOutcome end;
        for (Frame& f : r.take_the_rest(&end)) got.push_back(std::move(f));
        EXPECT_EQ(end, FRAMES_ENDED);
        expect_same_frames(got, want);
    }
}

// 7 records of noise at the largest picture, 1024 x 512, each payload made
// as long as a payload may be, or nearly, bytes the decoders never reach
// after its sound: lengths of 40, 37, 40, 39, 40, 38 and 40 granules of the
// ring, so that two or three fill it and the next length waits for room.
Bytes largest_payloads_bytes() {
    jvq::RecordingParams p;
    p.version = 1;
    p.width = 1024;
    p.height = 512;
    p.frame_rate = 50;
    jvq::RecordingWriter pictures(p), padded(p);
    std::vector<uint8_t> picture;
    const int32_t shorter_by[] = {0, 3, 0, 1, 0, 2, 0};  // granules
    for (int i = 0; i < 7; i++) {
        jvq::make_scene_picture(jvq::Scene::NOISE, p.width, p.height, i, picture);
        pictures.add_frame(picture.data(), nullptr);
        std::vector<uint8_t> payload = pictures.last_payload();
        payload.resize(static_cast<size_t>(MAX_PAYLOAD_V1 - shorter_by[i] * PAYLOAD_GRANULE), 0x5A);
        padded.add_raw_record(payload);
    }
    return padded.bytes(-1);
}

// Read again from the start (as the colour search does before the
// conversion) after none, one or two records were taken, with the ring full
// and the next record's length waiting for room, with and without workers:
// every record again, as one thread gives them.
TEST(FramesAhead, ReadingAgainFromTheStartGivesEveryRecordAgain) {
    TempDir dir;
    const std::string path = dir.file("r.jvq");
    ASSERT_TRUE(write_bytes(path, largest_payloads_bytes()));
    const std::vector<Frame> want = frames_one_by_one(path, PICTURE_PIXELS);
    ASSERT_EQ(want.size(), 7u);
    for (const Frame& f : want) ASSERT_EQ(f.outcome, PICTURE_CHANGED);
    for (const FramesAheadPlan& plan : {FramesAheadPlan{4, 0}, FramesAheadPlan{3, 0}, FramesAheadPlan{4, 3},
                                        FramesAheadPlan{3, 2}}) {
        for (int taken_first : {0, 1, 2}) {
            SCOPED_TRACE(std::to_string(plan.slots) + " slots, " + std::to_string(plan.workers) + " workers, " +
                         std::to_string(taken_first) + " taken first");
            ReadAhead r(path, plan, PICTURE_PIXELS);
            ASSERT_EQ(r.workers, plan.workers);
            std::vector<Frame> first;
            ASSERT_TRUE(read_frames_ahead(&r.ahead, &r.source));
            for (int i = 0; i < taken_first; i++) ASSERT_EQ(r.take_one(&first), FRAME_TAKEN);
            ASSERT_TRUE(read_frames_ahead(&r.ahead, &r.source));
            // The fixture does what it is for: the ring holds fewer records
            // than the slots, and the next one's length waits.
            ASSERT_LT(r.ahead.records_read - r.ahead.records_taken, plan.slots);
            ASSERT_NE(r.ahead.waiting_length, 0);
            rewind_frames_ahead(&r.ahead);
            r.source.bytes_consumed = RECORDING_HEADER_SIZE;
            start_picture(r.image, r.header, r.form);
            ASSERT_EQ(start_frames_ahead_workers(&r.ahead), plan.workers);
            TakeOutcome end;
            expect_same_frames(r.take_the_rest(&end), want);
            EXPECT_EQ(end, FRAMES_ENDED);
        }
    }
}

// This test process in a cgroup of its own that lets it have `more` tasks
// beyond those it has, and back where it was afterwards; none where it
// cannot be made (not root, or no pids controller).
class ThreadLimit {
public:
    explicit ThreadLimit(int more) {
        if (geteuid() != 0) return;
        for (const char* root : {"/sys/fs/cgroup/pids", "/sys/fs/cgroup"}) {
            const std::string dir = std::string(root) + "/movra-threads-" + std::to_string(getpid());
            if (mkdir(dir.c_str(), 0755) != 0) continue;
            if (write_line(dir + "/pids.max", std::to_string(tasks() + more)) &&
                write_line(dir + "/cgroup.procs", std::to_string(getpid()))) {
                root_ = root;
                dir_ = dir;
                return;
            }
            rmdir(dir.c_str());
        }
    }
    ~ThreadLimit() {
        if (dir_.empty()) return;
        write_line(root_ + "/cgroup.procs", std::to_string(getpid()));
        rmdir(dir_.c_str());
    }
    ThreadLimit(const ThreadLimit&) = delete;
    ThreadLimit& operator=(const ThreadLimit&) = delete;
    bool made() const { return !dir_.empty(); }

private:
    static bool write_line(const std::string& path, const std::string& line) {
        std::ofstream out(path);
        out << line << "\n";
        out.close();
        return static_cast<bool>(out);
    }
    static int tasks() {
        int n = 0;
        if (DIR* d = opendir("/proc/self/task")) {
            while (const dirent* e = readdir(d)) n += e->d_name[0] != '.';
            closedir(d);
        }
        return n;
    }
    std::string root_, dir_;
};

// Where the system gives none or only one of the three threads planned, the
// read-ahead starts what it is given and the conversion decodes the rest,
// with the same result.
TEST(FramesAhead, ThreadsTheSystemRefusesLeaveTheirWorkToTheConversion) {
    TempDir dir;
    const std::string path = dir.file("r.jvq");
    ASSERT_TRUE(write_bytes(path, recording_bytes(2)));
    const std::vector<Frame> want = frames_one_by_one(path, PICTURE_ROWS);
    for (int more : {0, 1}) {
        SCOPED_TRACE(std::to_string(more) + " threads to be had");
        std::vector<Frame> got;
        TakeOutcome end;
        {
            ThreadLimit limit(more);
            if (!limit.made()) {
                std::cout << "[   SKIP   ] a limit on threads needs root and a pids cgroup: not tried\n";
                return;
            }
            ReadAhead r(path, FramesAheadPlan{4, 3}, PICTURE_ROWS);
            EXPECT_EQ(r.workers, more);
            got = r.take_the_rest(&end);
        }
        EXPECT_EQ(end, FRAMES_ENDED);
        expect_same_frames(got, want);
    }
}

// Calls out of turn are refused and change nothing: a take before the
// records are read or while a slot is taken, a read into the slot in turn
// while it is taken, a slot given back that is not the one taken, or given
// back twice. The records are then taken as one thread gives them.
TEST(FramesAhead, ChangesOutOfTurnAreRefused) {
    TempDir dir;
    const std::string path = dir.file("r.jvq");
    ASSERT_TRUE(write_bytes(path, recording_bytes(1)));
    const std::vector<Frame> want = frames_one_by_one(path, PICTURE_ROWS);
    for (const FramesAheadPlan& plan : {FramesAheadPlan{1, 0}, FramesAheadPlan{3, 0}, FramesAheadPlan{3, 2}}) {
        SCOPED_TRACE(std::to_string(plan.slots) + " slots, " + std::to_string(plan.workers) + " workers");
        ReadAhead r(path, plan, PICTURE_ROWS);
        ASSERT_EQ(r.workers, plan.workers);
        FrameSlot* slot = &r.ahead.slots[0];
        EXPECT_EQ(r.take(&slot), TAKE_REFUSED) << "nothing read yet";
        EXPECT_EQ(slot, nullptr);
        EXPECT_FALSE(give_back_frame_slot(&r.ahead, &r.ahead.slots[0])) << "nothing taken";

        ASSERT_TRUE(read_frames_ahead(&r.ahead, &r.source));
        FrameSlot* first = nullptr;
        ASSERT_EQ(r.take(&first), FRAME_TAKEN);
        std::vector<Frame> got = {frame_of(r.header, r.form, first->outcome, first->sound_whole, r.image.data(),
                                           first->audio, first->consumed_after)};
        const Bytes picture = r.image;
        EXPECT_EQ(r.take(&slot), TAKE_REFUSED) << "the first still taken";
        const int64_t consumed = r.source.bytes_consumed;
        EXPECT_FALSE(read_frames_ahead(&r.ahead, &r.source)) << "the slot in turn still taken";
        EXPECT_EQ(r.source.bytes_consumed, consumed);
        for (int32_t i = 0; i < plan.slots; i++) {
            if (&r.ahead.slots[i] == first) continue;
            EXPECT_FALSE(give_back_frame_slot(&r.ahead, &r.ahead.slots[i])) << "slot " << i;
        }
        EXPECT_FALSE(give_back_frame_slot(&r.ahead, nullptr));
        EXPECT_TRUE(r.image == picture);
        ASSERT_TRUE(give_back_frame_slot(&r.ahead, first));
        EXPECT_FALSE(give_back_frame_slot(&r.ahead, first)) << "given back twice";

        TakeOutcome end;
        for (Frame& f : r.take_the_rest(&end)) got.push_back(std::move(f));
        EXPECT_EQ(end, FRAMES_ENDED);
        expect_same_frames(got, want);
    }
}

}  // namespace
