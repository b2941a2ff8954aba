// Whole recordings from RecordingWriter, read back with the converter's own
// reader, frame reconstruction and sound decoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "decode_recording.h"
#include "jvq_writer.h"
#include "temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The length is passed in because the bytes are not a C string: the magic has no terminator.
Bytes text(const char* s, size_t n) { return Bytes(s, s + n); }
Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(EncodeHeader, FieldsBigEndianInFileOrder) {
    // The version is not among `fields`, since it shows only as a digit inside the magic.
    struct Case {
        jvq::RecordingParams p;
        int32_t frame_count;
        Bytes fields;  // after the magic
    };
    // The twelve bytes are width, height and samples of two bytes each, rate and format of one,
    // and a frame count of four. Samples come before the rate in the file but after it in
    // RecordingParams: 882 is 03 72, then 50 is 32. A count of -1 is written as four FF bytes.
    const Case cases[] = {
        {{1, 320, 200, 50, 882, 3}, 100,
         {0x01, 0x40, 0x00, 0xC8, 0x03, 0x72, 0x32, 0x03, 0x00, 0x00, 0x00, 0x64}},
        {{2, 65535, 1, 255, 0, 0x0C}, -1,
         {0xFF, 0xFF, 0x00, 0x01, 0x00, 0x00, 0xFF, 0x0C, 0xFF, 0xFF, 0xFF, 0xFF}},
        {{1, 768, 544, 25, 1764, 0x05}, 0x12345678,
         {0x03, 0x00, 0x02, 0x20, 0x06, 0xE4, 0x19, 0x05, 0x12, 0x34, 0x56, 0x78}},
        // Digits other than 1 and 2 make headers a reader must refuse.
        {{3, 1, 1, 1, 0, 0}, 0, {0, 1, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const char digit = static_cast<char>('0' + c.p.version);
        const char magic[8] = {'J', 'V', 'Q', digit, '!', '\r', '\n', '\x1a'};
        EXPECT_EQ(jvq::encode_header(c.p, c.frame_count), concat(text(magic, 8), c.fields));
    }
}

// One combination of the choices that change how a record is laid out; each becomes a test of its
// own.
struct Layout {
    int version;
    int audio_format;  // bits 0-1 sound, bits 2-3 line mode
    int audio_samples;
    bool unusual;
};

std::string describe(const Layout& l) {
    return "version " + std::to_string(l.version) + ", audio_format " + std::to_string(l.audio_format) +
           ", samples " + std::to_string(l.audio_samples) + (l.unusual ? ", unusual" : "");
}

class WrittenRecording : public ::testing::TestWithParam<Layout> {};

// Line mode 1 shows every even source line twice; with an odd height the
// bottom line is never written.
Bytes shown_picture(const Bytes& source, int width, int height, bool doubled) {
    if (!doubled) return source;
    const size_t row = static_cast<size_t>(width) * 3;
    // Starts black, which is what a bottom line that is never written keeps.
    Bytes shown(source.size(), 0);
    for (int r = 0; 2 * r + 1 < height; r++) {
        std::copy(source.begin() + 2 * r * row, source.begin() + (2 * r + 1) * row,
                  shown.begin() + 2 * r * row);
        std::copy(source.begin() + 2 * r * row, source.begin() + (2 * r + 1) * row,
                  shown.begin() + (2 * r + 1) * row);
    }
    return shown;
}

TEST_P(WrittenRecording, DecodesToThePicturesAndSoundThatWentIn) {
    const Layout l = GetParam();
    SCOPED_TRACE(describe(l));
    const int width = 13, height = 7;  // odd both ways: line mode 1 leaves a bottom line
    const jvq::RecordingParams p{l.version, width, height, 50, l.audio_samples, l.audio_format};
    // Bits 2-3 hold the line mode, and only mode 1 doubles lines. Modes 0 and 3 must give the
    // source back as it is.
    const bool doubled = (l.audio_format & 0x0C) == 0x04;
    jvq::RecordingWriter writer(p, jvq::EncodeOptions{l.unusual, 3});

    // Pictures, an empty record, a picture equal to the one before, a new one.
    enum Kind { PICTURE, EMPTY };
    const struct {
        Kind kind;
        int scene_frame;
    } frames[] = {{PICTURE, 0}, {PICTURE, 1}, {EMPTY, 0}, {PICTURE, 2}, {PICTURE, 2}, {PICTURE, 9}};
    std::vector<Bytes> pictures, sounds;
    Bytes picture, tone;
    for (size_t i = 0; i < sizeof frames / sizeof frames[0]; i++) {
        // The tone follows the record's index and not the scene's frame, so it runs on through
        // empty and repeated pictures.
        jvq::make_test_tone(p, static_cast<int>(i), tone);
        const uint8_t* sound = l.audio_samples ? tone.data() : nullptr;
        if (frames[i].kind == EMPTY) {
            writer.add_empty_frame(sound);
        } else {
            jvq::make_test_picture(width, height, frames[i].scene_frame, picture);
            writer.add_frame(picture.data(), sound);
            // Checks the writer's own idea of the picture against a separate calculation;
            // otherwise the comparison with the decoder could pass with both wrong in the same
            // way.
            EXPECT_EQ(writer.expected_picture(), shown_picture(picture, width, height, doubled))
                << "frame " << i;
        }
        // Taken for empty records too, where the reader has to show what the writer expects to be
        // left on screen.
        pictures.push_back(writer.expected_picture());
        sounds.push_back(l.audio_samples ? tone : Bytes());
    }
    ASSERT_EQ(writer.frames(), pictures.size());

    TempDir dir;
    const std::string path = dir.file("r.jvq");
    ASSERT_TRUE(writer.write_file(path));
    DecodedRecording d;
    ASSERT_TRUE(decode_recording(path, &d));
    EXPECT_EQ(d.header.version, l.version);
    EXPECT_EQ(d.header.width, width);
    EXPECT_EQ(d.header.height, height);
    EXPECT_EQ(d.header.audio_samples, l.audio_samples);
    EXPECT_EQ(d.header.audio_format, l.audio_format);
    EXPECT_EQ(d.header.frame_rate, 50);
    EXPECT_EQ(d.header.frame_count, static_cast<int32_t>(pictures.size()));
    // Must hold before the loop below indexes the decoded lists by record.
    ASSERT_EQ(d.pictures.size(), pictures.size());
    EXPECT_TRUE(d.sound_whole);
    EXPECT_TRUE(d.all_consumed);
    for (size_t i = 0; i < pictures.size(); i++) {
        // The outcome tells how the record was coded, not whether the pixels differ: record 4
        // repeats the picture of record 3 and still counts as changed.
        EXPECT_EQ(d.outcomes[i], frames[i].kind == EMPTY ? PICTURE_EMPTY : PICTURE_CHANGED) << i;
        EXPECT_EQ(d.pictures[i], pictures[i]) << "picture " << i;
        EXPECT_EQ(d.sounds[i], sounds[i]) << "sound " << i;
    }
}

// Two versions, three line modes, five sound choices and both settings of `unusual` make 60
// layouts. Sound -1 stands for none; it has the same format bits as sound 0 and differs by having
// 0 samples instead of 37. The shift binds before the |, so sound 3 with line mode 3 gives 3 | 12
// = 15.
std::vector<Layout> layouts() {
    std::vector<Layout> all;
    for (int version : {1, 2})
        for (int line_mode : {0, 1, 3})
            for (int sound = -1; sound < 4; sound++)
                for (bool unusual : {false, true})
                    all.push_back({version, (sound < 0 ? 0 : sound) | line_mode << 2,
                                   sound < 0 ? 0 : 37, unusual});
    return all;
}

// Test names must be unique and may hold only letters, digits and underscores, so the text from
// describe() would not do here. A name looks like v2_format15_samples37_unusual; the sample count
// in it keeps silent layouts apart from those with sound kind 0.
INSTANTIATE_TEST_SUITE_P(AllLayouts, WrittenRecording, ::testing::ValuesIn(layouts()),
                         [](const ::testing::TestParamInfo<Layout>& param_info) {
                             const Layout& l = param_info.param;
                             return "v" + std::to_string(l.version) + "_format" +
                                    std::to_string(l.audio_format) + "_samples" +
                                    std::to_string(l.audio_samples) + (l.unusual ? "_unusual" : "");
                         });

// A picture of 480 bytes with 20 samples of 16-bit stereo, small enough to build many recordings
// quickly.
jvq::RecordingParams small_params(int version) { return {version, 16, 10, 25, 20, 3}; }

TEST(RecordingWriter, MakePayloadIsTheNextRecordAndChangesNothing) {
    for (int version : {1, 2}) {
        const jvq::RecordingParams p = small_params(version);
        jvq::RecordingWriter writer(p, jvq::EncodeOptions{true, 1});
        Bytes picture, tone;
        jvq::make_test_tone(p, 0, tone);
        jvq::make_test_picture(16, 10, 0, picture);
        // One record goes in first, so that the payload made next follows a real picture and not
        // the blank start.
        writer.add_frame(picture.data(), tone.data());

        const Bytes before = writer.expected_picture();
        jvq::make_test_picture(16, 10, 1, picture);
        const Bytes payload = writer.make_payload(picture.data(), tone.data());
        // A payload that is only made must leave the expected picture and the record count alone,
        // or the add_frame below would encode against the wrong state and give other bytes.
        EXPECT_EQ(writer.expected_picture(), before);
        EXPECT_EQ(writer.frames(), 1u);

        writer.add_frame(picture.data(), tone.data());
        EXPECT_EQ(writer.last_payload(), payload);
        const Bytes file = writer.bytes();
        ASSERT_GE(file.size(), payload.size());
        // The newest record ends the file, so its payload can be found by counting back from the
        // end.
        EXPECT_EQ(Bytes(file.end() - payload.size(), file.end()), payload);
        const size_t n = payload.size();
        // The four bytes before a payload hold its length, highest byte first: 300 would be 00 00
        // 01 2C.
        EXPECT_EQ(Bytes(file.end() - n - 4, file.end() - n),
                  (Bytes{uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)}));
    }
}

TEST(RecordingWriter, RawRecordsAndFrameCountOverride) {
    const jvq::RecordingParams p = small_params(1);
    jvq::RecordingWriter writer(p);
    // Bytes handed over as they are: the writer counts them as a record but does not decode them,
    // so its expected picture stays black.
    const Bytes odd = {0x80, 0x00, 0x12};
    writer.add_raw_record(odd);
    EXPECT_EQ(writer.frames(), 1u);
    EXPECT_EQ(writer.expected_picture(), Bytes(16 * 10 * 3, 0));

    // The length 3 in four bytes, then the payload unchanged.
    const Bytes records = {0x00, 0x00, 0x00, 0x03, 0x80, 0x00, 0x12};
    // Without an argument the header states the number of records held. With 7 or 0 only the
    // header changes, and the one record still follows it.
    EXPECT_EQ(writer.bytes(), concat(jvq::encode_header(p, 1), records));
    EXPECT_EQ(writer.bytes(7), concat(jvq::encode_header(p, 7), records));
    EXPECT_EQ(writer.bytes(0), concat(jvq::encode_header(p, 0), records));
}

// Streaming writes the same file as holding every record, whether it starts
// before the first record or after some.
TEST(RecordingWriter, StreamingWritesTheSameBytes) {
    for (int version : {1, 2})
        for (size_t start : {0, 2}) {
            const jvq::RecordingParams p = small_params(version);
            jvq::RecordingWriter held(p), streamed(p);
            TempDir dir;
            const std::string path = dir.file("s.jvq");
            Bytes picture, tone;
            for (size_t i = 0; i < 5; i++) {
                if (i == start) {
                    // The count is stated before all the records exist, so it has to match the
                    // five added by the end for the two headers to agree. When `start` is 2, the
                    // two records already held must reach the file as well.
                    ASSERT_TRUE(streamed.stream_to(path, 5));
                }
                jvq::make_test_tone(p, static_cast<int>(i), tone);
                jvq::make_test_picture(16, 10, static_cast<int>(i), picture);
                // Both writers get the same calls, with record 3 empty, so any difference in the
                // files comes from streaming.
                for (jvq::RecordingWriter* w : {&held, &streamed}) {
                    if (i == 3)
                        w->add_empty_frame(tone.data());
                    else
                        w->add_frame(picture.data(), tone.data());
                }
            }
            EXPECT_EQ(streamed.expected_picture(), held.expected_picture());
            EXPECT_EQ(streamed.bytes(), jvq::encode_header(p, 5)) << "records are not kept";
            // The file is read back only after finish() has reported success, as until then it
            // need not be complete.
            ASSERT_TRUE(streamed.finish());
            EXPECT_EQ(read_bytes(path), held.bytes()) << "version " << version << ", from " << start;
        }
}

TEST(TestScene, MovesInPartAndIsReproducible) {
    Bytes a, b, again;
    for (int frame : {0, 1, 37}) {
        jvq::make_test_picture(320, 200, frame, a);
        jvq::make_test_picture(320, 200, frame + 1, b);
        // Drawn again after another frame, so a scene that carried state from call to call would
        // show here.
        jvq::make_test_picture(320, 200, frame, again);
        ASSERT_EQ(a.size(), 320u * 200 * 3);
        EXPECT_EQ(a, again);
        size_t same = 0;
        // Counts the pixels whose three bytes all agree. Of 64,000 pixels, more than 48,000 but
        // not all must stay the same from one frame to the next.
        for (size_t i = 0; i < a.size(); i += 3) same += a[i] == b[i] && a[i + 1] == b[i + 1] && a[i + 2] == b[i + 2];
        EXPECT_GT(same, a.size() / 3 * 3 / 4) << "most of the picture stays";
        EXPECT_LT(same, a.size() / 3) << "some of it moves";
    }
    // Tiny pictures, smaller than anything that moves in them is likely to be, must still come out
    // at their exact size: 3, 12 and 27 bytes.
    for (int size : {1, 2, 3}) {
        jvq::make_test_picture(size, size, 5, a);
        EXPECT_EQ(a.size(), static_cast<size_t>(size * size * 3));
    }
}

// The tone goes on from frame to frame without a jump, in every format.
TEST(TestTone, ContinuesAcrossFrames) {
    for (int format = 0; format < 4; format++) {
        const jvq::RecordingParams p{1, 8, 8, 50, 882, format};
        // Bytes for one sample of all channels: 1, 2, 2 and 4 for formats 0 to 3.
        const size_t k = jvq::sample_frame_bytes(p);
        Bytes one, two, whole;
        jvq::make_test_tone(p, 3, one);
        jvq::make_test_tone(p, 4, two);
        ASSERT_EQ(one.size(), 882 * k);
        // Bit 0 of the format selects 16-bit samples and bit 1 stereo.
        const bool wide = format & 1;
        // Brings both widths to a signed value around 0: 16-bit samples are little-endian and
        // signed, so 00 80 is -32768, while 8-bit ones are unsigned with silence at 128. Channels
        // are interleaved within a sample frame.
        auto sample = [&](const Bytes& pcm, size_t frame, size_t channel) {
            const size_t at = frame * k + channel * (wide ? 2 : 1);
            return wide ? static_cast<int16_t>(pcm[at] | pcm[at + 1] << 8) : pcm[at] - 128;
        };
        // The extremes are kept beside the step because silence would pass the step limit with
        // ease; the tone must also swing far to both sides.
        int low = 0, high = 0, biggest_step = 0;
        for (size_t channel = 0; channel < ((format & 2) ? 2u : 1u); channel++)
            for (size_t i = 0; i + 1 < 2 * 882; i++) {
                // The two frames are read as one run of 1764 samples. At i = 881 the pair is the
                // last sample of `one` and the first of `two`, which is the join under test.
                const int s0 = i < 882 ? sample(one, i, channel) : sample(two, i - 882, channel);
                const int s1 = i + 1 < 882 ? sample(one, i + 1, channel) : sample(two, i + 1 - 882, channel);
                low = std::min(low, s0);
                high = std::max(high, s0);
                biggest_step = std::max(biggest_step, std::abs(s1 - s0));
            }
        EXPECT_LT(low, -(wide ? 10000 : 60)) << format;
        EXPECT_GT(high, wide ? 10000 : 60) << format;
        // At 660 Hz and 44,100 Hz a sample moves about 4 * 2 * 660 / 44100 of the
        // amplitude at most (the parabolas are a little steeper than a sine).
        EXPECT_LT(biggest_step, wide ? 1600 : 14) << format;
    }
}

}  // namespace
