// Reading ahead: how many records and threads a conversion takes for its
// picture size and processors, and slots decoded by the workers, by the
// conversion's own thread and by both giving what one thread gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "frames_ahead.h"
#include "jvq_writer.h"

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

// Records of the noise scene with sound, and among them a broken one and
// one of empty planes, decoded through the pool with the conversion's
// pattern (read into the slots in turn, taken in the same turn) and
// directly.
TEST(FramesAhead, SlotsDecodeAsOneThreadDecodes) {
    for (int32_t version : {1, 2}) {
        jvq::RecordingParams p;
        p.version = version;
        p.width = 40;
        p.height = 24;
        p.frame_rate = 25;
        p.audio_samples = 441;
        p.audio_format = 3;
        jvq::RecordingWriter writer(p);
        std::vector<uint8_t> picture, tone;
        std::vector<Bytes> payloads;
        for (int i = 0; i < 16; i++) {
            jvq::make_scene_picture(jvq::Scene::NOISE, p.width, p.height, i, picture);
            jvq::make_test_tone(p, i, tone);
            if (i == 11) {
                writer.add_empty_frame(tone.data());
            } else {
                writer.add_frame(picture.data(), tone.data());
            }
        }
        // The records as the file holds them: a 4-byte length, then the
        // payload, after a header of 20 bytes.
        const Bytes file = writer.bytes(-1);
        for (size_t at = RECORDING_HEADER_SIZE; at + 4 <= file.size();) {
            const size_t n = size_t{file[at]} << 24 | size_t{file[at + 1]} << 16 | size_t{file[at + 2]} << 8 | file[at + 3];
            payloads.emplace_back(file.begin() + static_cast<ptrdiff_t>(at + 4),
                                  file.begin() + static_cast<ptrdiff_t>(at + 4 + n));
            at += 4 + n;
        }
        ASSERT_EQ(payloads.size(), 16u);
        payloads[5].resize(payloads[5].size() / 2);  // broken: cut in half

        const RecordingHeader h = header_of(version, p.width, p.height, p.audio_samples, p.audio_format);
        const StreamCode code = stream_code_for(version);
        const int32_t pixels = plane_pixels(h);
        for (FramesAheadPlan plan : {FramesAheadPlan{2, 1}, FramesAheadPlan{3, 1}, FramesAheadPlan{3, 2},
                                     FramesAheadPlan{4, 3}}) {
            SCOPED_TRACE("version " + std::to_string(version) + ", " + std::to_string(plan.slots) + " slots, " +
                         std::to_string(plan.workers) + " workers");
            std::vector<FrameSlot> slots(static_cast<size_t>(plan.slots));
            for (FrameSlot& slot : slots) ASSERT_TRUE(allocate_frame_slot(&slot, h));
            PayloadRing payload_ring;
            ASSERT_TRUE(allocate_payload_ring(&payload_ring, h, plan));
            FramesAhead* ahead = start_frames_ahead(plan, h, code);
            ASSERT_NE(ahead, nullptr);
            size_t read = 0, first = 0, in_flight = 0;
            for (size_t taken = 0; taken < payloads.size(); taken++) {
                while (in_flight < slots.size() && read < payloads.size()) {
                    FrameSlot& slot = slots[(first + in_flight) % slots.size()];
                    slot.payload = payload_room(&payload_ring, static_cast<int32_t>(payloads[read].size()));
                    ASSERT_TRUE(hold_payload(&payload_ring, slot.payload, static_cast<int32_t>(payloads[read].size())));
                    memcpy(slot.payload, payloads[read].data(), payloads[read].size());
                    slot.length = static_cast<int32_t>(payloads[read].size());
                    slot.ahead = true;
                    hand_frame_slot(ahead, &slot);
                    in_flight++;
                    read++;
                }
                FrameSlot& slot = slots[first];
                first = (first + 1) % slots.size();
                in_flight--;
                finish_frame_slot(ahead, &slot);
                ASSERT_TRUE(give_back_oldest_payload(&payload_ring, in_flight > 0 ? slots[first].payload : nullptr));

                Bytes planes(3 * static_cast<size_t>(pixels) + PLANE_ROOM), audio(AUDIO_BUFFER_SIZE);
                const uint8_t* end = payloads[taken].data() + payloads[taken].size();
                const uint8_t* sound_start = nullptr;
                const PictureOutcome want =
                    decode_planes(h, code, payloads[taken].data(), end, planes.data(), &sound_start);
                ASSERT_EQ(slot.outcome, want) << "record " << taken;
                ASSERT_EQ(want, taken == 5 ? PICTURE_BROKEN : taken == 11 ? PICTURE_EMPTY : PICTURE_CHANGED);
                if (want == PICTURE_BROKEN) continue;
                ASSERT_EQ(slot.sound_start - slot.payload, sound_start - payloads[taken].data());
                if (want == PICTURE_CHANGED) {
                    ASSERT_EQ(memcmp(slot.planes, planes.data(), 3 * static_cast<size_t>(pixels)), 0);
                }
                ASSERT_TRUE(decode_sound(h, code, sound_start, end, audio.data()));
                ASSERT_TRUE(slot.sound_whole);
                ASSERT_EQ(memcmp(slot.audio, audio.data(), audio_frame_bytes(h) * static_cast<size_t>(h.audio_samples)), 0);
            }
            stop_frames_ahead(ahead);
            for (FrameSlot& slot : slots) free_frame_slot(&slot);
            free_payload_ring(&payload_ring);
        }
    }
}

}  // namespace
