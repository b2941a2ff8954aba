// Reading ahead: how many records and threads a conversion takes for its
// picture size and processors, and slots decoded by the workers, by the
// conversion's own thread and by both giving what one thread gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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

// The payload buffer: as many of the largest payloads as there are slots,
// within its memory; payloads at the lowest place where they fit beside the
// ones held, in whole granules, given back oldest first.
TEST(FramesAhead, PayloadsShareOneBuffer) {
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
        PayloadBuffer b;
        ASSERT_TRUE(allocate_payload_buffer(&b, v1, c.plan)) << c.name;
        EXPECT_EQ(b.size, c.size) << c.name;
        // Two of the largest payloads always fit where the slots are more than one.
        EXPECT_GE(b.size, std::min<int64_t>(c.plan.slots, 2) * largest) << c.name;
        free_payload_buffer(&b);
    }

    PayloadBuffer b;
    ASSERT_TRUE(allocate_payload_buffer(&b, v1, FramesAheadPlan{4, 3}));
    ASSERT_EQ(b.size, int64_t{13} << 19);
    const int32_t mib = 1 << 20;
    // Each step claims a payload (a length) or gives the oldest back (0),
    // and where a claim lands: its offset in MiB, or -1 for no room.
    const struct {
        int32_t length;
        double at;
    } steps[] = {
        {2 * mib, 0},       {2 * mib, 2},        // 0-2, 2-4
        {3 * mib, -1},                           // 2.5 MiB left: no room
        {mib, 4},           {0, 0},              // 4-5; 0-2 given back
        {3 * mib, -1},      {2 * mib, 0},        // 0-2 again, below the others
        {0, 0},             {0, 0},              // only 0-2 held
        {3 * mib, 2},       {0, 0},              // 2-5, then only it
        {3 * mib, -1},      {2 * mib, 0},        // neither below it nor after it; 0-2
        {3 * mib / 2, 5},   {mib, -1},           // 5-6.5, and no gap of 1 MiB
        {0, 0},             {mib, 2},            // 0-2, 5-6.5 and 2-3
        {mib, 3},           {1, -1},             // 3-4; four held, as many as slots
        {0, 0},             {1, 0},              // one byte at 0 takes a granule
        {0, 0},             {mib, 1.0 / 16},     // 2-3, 3-4, 0-1/16 held: after the granule
    };
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; i++) {
        SCOPED_TRACE("step " + std::to_string(i));
        if (steps[i].length == 0) {
            give_back_oldest_payload(&b);
            continue;
        }
        const uint8_t* at = claim_payload(&b, steps[i].length);
        if (steps[i].at < 0) {
            EXPECT_EQ(at, nullptr);
        } else {
            EXPECT_EQ(at, b.bytes + static_cast<int64_t>(steps[i].at * mib));
        }
    }
    free_payload_buffer(&b);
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
            PayloadBuffer payload_buffer;
            ASSERT_TRUE(allocate_payload_buffer(&payload_buffer, h, plan));
            FramesAhead* ahead = start_frames_ahead(plan, h, code);
            ASSERT_NE(ahead, nullptr);
            size_t read = 0, first = 0, in_flight = 0;
            for (size_t taken = 0; taken < payloads.size(); taken++) {
                while (in_flight < slots.size() && read < payloads.size()) {
                    FrameSlot& slot = slots[(first + in_flight) % slots.size()];
                    slot.payload = claim_payload(&payload_buffer, static_cast<int32_t>(payloads[read].size()));
                    ASSERT_NE(slot.payload, nullptr);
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
                give_back_oldest_payload(&payload_buffer);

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
            free_payload_buffer(&payload_buffer);
        }
    }
}

}  // namespace
