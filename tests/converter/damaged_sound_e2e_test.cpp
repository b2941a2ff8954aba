// The built converter on records whose picture planes are whole but whose
// sound is damaged, on one processor and on several: such a record fails
// the run like any other record that does not decode, whether its frame was
// decoded ahead on another thread or in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "converter_runs.h"
#include "jvq_writer.h"
#include "test_recordings.h"

namespace {

using Bytes = std::vector<uint8_t>;

enum class Damage {
    NONE,
    SHORT_LANE,   // the last lane one sample frame short
    CUT_MARKER,   // the payload ends before the last lane's end marker
    FAILED_LANE,  // the first lane a one-byte stream that holds no sample
};

struct DamagedSoundCase {
    const char* name;
    int version, samples, format;
    Damage damage;
};

// The sound streams of a payload: one per byte of a sample frame, after the
// planes, each coded as the recording writer codes it.
Bytes sound_streams(const jvq::RecordingParams& p, const Bytes& pcm, Damage damage) {
    const size_t lanes = jvq::sample_frame_bytes(p);
    Bytes streams;
    for (size_t j = 0; j < lanes; j++) {
        if (damage == Damage::FAILED_LANE && j == 0) {
            // Too many elements for one sample: a stretch of two literals in
            // version 2, eight zero elements in version 1.
            streams.push_back(p.version == 2 ? 0xC0 : 0x00);
            continue;
        }
        const bool short_lane = damage == Damage::SHORT_LANE && j + 1 == lanes;
        jvq::encode_stream(p.version, pcm.data() + j, static_cast<size_t>(p.audio_samples) - short_lane, lanes,
                           streams);
    }
    if (damage == Damage::CUT_MARKER) streams.pop_back();
    return streams;
}

using DamagedSound = ConverterRuns;

// Frames of noise, which change every pixel and so are decoded ahead where
// there are other processors, one record among them with its sound
// damaged. Before the last record the run fails, and the file holds the
// frames before it; as the last record it ends the run with them. The
// outcome is the same on any number of processors.
TEST_F(DamagedSound, FailsItsRecordOnOneProcessorAndOnMany) {
    const std::vector<std::string> lists = processor_lists();
    ASSERT_FALSE(lists.empty());
    if (lists.size() == 1) std::cout << "[   SKIP   ] one processor only: the frames decoded ahead are not tried\n";
    const DamagedSoundCase cases[] = {
        {"version 1, a short lane", 1, 441, 3, Damage::SHORT_LANE},
        {"version 2, a short lane", 2, 441, 3, Damage::SHORT_LANE},
        {"version 1, an end marker cut off", 1, 441, 1, Damage::CUT_MARKER},
        {"version 2, an end marker cut off", 2, 441, 1, Damage::CUT_MARKER},
        {"version 1, one sample a frame, a failed lane", 1, 1, 3, Damage::FAILED_LANE},
        {"version 2, one sample a frame, a failed lane", 2, 1, 3, Damage::FAILED_LANE},
    };
    const int records = 12;
    for (const DamagedSoundCase& c : cases) {
        for (int damaged : {5, records - 1}) {
            SCOPED_TRACE(std::string(c.name) + ", record " + std::to_string(damaged) + " damaged");
            const jvq::RecordingParams p = params(c.version, 64, 48, 25, c.samples, c.format);
            jvq::RecordingWriter writer(p);
            Bytes picture, tone;
            for (int i = 0; i < records; i++) {
                jvq::make_scene_picture(jvq::Scene::NOISE, p.width, p.height, i, picture);
                jvq::make_test_tone(p, i, tone);
                if (i != damaged) {
                    writer.add_frame(picture.data(), tone.data());
                    continue;
                }
                // The record's planes as the writer makes them, its sound damaged.
                Bytes payload = writer.make_payload(picture.data(), tone.data());
                const Bytes whole_sound = sound_streams(p, tone, Damage::NONE);
                ASSERT_GT(payload.size(), whole_sound.size());
                ASSERT_TRUE(std::equal(whole_sound.begin(), whole_sound.end(), payload.end() - whole_sound.size()))
                    << "the payload ends with its sound";
                payload.resize(payload.size() - whole_sound.size());
                const Bytes damaged_sound = sound_streams(p, tone, c.damage);
                payload.insert(payload.end(), damaged_sound.begin(), damaged_sound.end());
                writer.add_raw_record(payload);
            }
            ASSERT_TRUE(writer.write_file(dir.file("r.jvq")));
            const bool last = damaged == records - 1;
            ProcessResult first;
            Bytes first_file;
            for (size_t k = 0; k < lists.size(); k++) {
                SCOPED_TRACE("processors " + lists[k]);
                ProcessResult r = run_shell(HANG_GUARD + "taskset -c " + lists[k] + " " + q(MOVRA) + " " +
                                                q(dir.file("r.jvq")) + " " + q(dir.file("out.avi")),
                                            dir.path());
                const Bytes file = read_bytes(dir.file("out.avi"));
                if (k > 0) {
                    EXPECT_EQ(r.status, first.status);
                    EXPECT_EQ(r.err, first.err);
                    EXPECT_TRUE(file == first_file);
                    continue;
                }
                first = r;
                first_file = file;
                if (last) {
                    EXPECT_EQ(r.status, 0);
                    EXPECT_EQ(summary_frame_count(r.err), damaged) << r.err;
                } else {
                    EXPECT_EQ(r.status, 1);
                    EXPECT_TRUE(ends_with(r.err, WENT_WRONG)) << r.err;
                    EXPECT_EQ(r.err.find("frames ("), std::string::npos) << "no summary: " << r.err;
                }
                EXPECT_EQ(probe_frames(dir.file("out.avi"), dir.path()), std::to_string(damaged) + "\n");
            }
        }
    }
}

}  // namespace
