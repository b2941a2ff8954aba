// Frame reconstruction: the payload's streams decoded into the persistent
// bottom-up picture, line doubling, empty and broken frames, and the sound.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decode/frame.h"
#include "jvq_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Feeds hand-made and encoded payloads to the picture and sound decoders and compares the outcome
// and, where it matters, the bytes left in the buffers. A payload is three plane streams followed
// by the sound lanes, so the picture is decoded first and yields the place where the sound starts.
// The picture persists between calls and each frame is XORed onto it, so expected pixels depend on
// what the buffer held before. A stream that gives too many or too few elements, or ends too soon,
// has to be reported as broken.
RecordingHeader header(int version, int w, int h, int samples, int format) {
    return RecordingHeader{version, w, h, samples, 50, format, 1};
}

// Zero-filled, so the first frame XORed onto the picture leaves its own elements there.
struct Buffers {
    Bytes image = Bytes(PICTURE_BUFFER_SIZE, 0);
    Bytes audio = Bytes(AUDIO_BUFFER_SIZE, 0);
};

PictureOutcome decode(const RecordingHeader& h, const Bytes& payload, Buffers& b, size_t* sound_offset) {
    const uint8_t* start = nullptr;
    PictureOutcome o = decode_picture(h, stream_code_for(h.version), payload.data(), payload.data() + payload.size(),
                                      Picture{b.image.data(), PICTURE_PIXELS, h.width, h.height, nullptr}, &start);
    // The start pointer is used only when the planes were decoded. After a broken payload
    // *sound_offset keeps its old value.
    if (o != PICTURE_BROKEN) *sound_offset = static_cast<size_t>(start - payload.data());
    return o;
}

// Three planes of `pixels` elements: plane c holds base[c] + element index.
Bytes planes_payload(int version, int32_t pixels, const uint8_t base[3]) {
    Bytes payload;
    for (int c = 0; c < 3; c++) {
        Bytes elements(static_cast<size_t>(pixels));
        // The cast wraps at 256: with base 1, element 255 becomes 0. Expected values elsewhere use
        // the same cast.
        for (int32_t i = 0; i < pixels; i++) elements[i] = static_cast<uint8_t>(base[c] + i);
        jvq::encode_stream(version, elements.data(), elements.size(), 1, payload);
    }
    return payload;
}

TEST(DecodePicture, WorkedPayloads) {
    Buffers b;
    size_t sound = 0;
    RecordingHeader h = header(1, 4, 2, 0, 0);
    // The first plane is whole and the other two are empty streams. Empty planes stand for an
    // unchanged picture only when all three are empty.
    EXPECT_EQ(decode(h, {0x3C, 0x06, 0x00, 0x80, 0x00, 0x80, 0x00}, b, &sound), PICTURE_BROKEN);
    // The three streams take 3 bytes each, so the sound starts at 9 and the byte after them is
    // left alone.
    EXPECT_EQ(decode(h, {0x3C, 0x06, 0x00, 0x3C, 0x06, 0x00, 0x3C, 0x06, 0x00, 0xAB}, b, &sound), PICTURE_CHANGED);
    EXPECT_EQ(sound, 9u);
    EXPECT_EQ(decode(h, {0x80, 0x00, 0x80, 0x00, 0x80, 0x00}, b, &sound), PICTURE_EMPTY);
    EXPECT_EQ(sound, 6u);
    EXPECT_EQ(decode(header(2, 4, 2, 0, 0), {0, 0, 0, 0, 0, 0}, b, &sound), PICTURE_EMPTY);
    EXPECT_EQ(sound, 6u);
    // The changed frame held only zero differences, so the 4 * 2 pixels of 4 bytes are still 0.
    // The outcome tells that planes were decoded, not that a pixel differs.
    for (size_t i = 0; i < 32; i++) EXPECT_EQ(b.image[i], 0);
}

TEST(DecodePicture, FlipsRowsAndAccumulatesDifferences) {
    for (int version : {1, 2}) {
        SCOPED_TRACE(version);
        Buffers b;
        const int w = 3, h = 4;
        RecordingHeader hd = header(version, w, h, 0, 0);
        const uint8_t base1[3] = {0x10, 0x40, 0x80}, base2[3] = {0x0F, 0xF0, 0x33};
        size_t sound = 0;
        ASSERT_EQ(decode(hd, planes_payload(version, w * h, base1), b, &sound), PICTURE_CHANGED);
        ASSERT_EQ(decode(hd, planes_payload(version, w * h, base2), b, &sound), PICTURE_CHANGED);
        // An empty frame changes nothing.
        ASSERT_EQ(decode(hd, version == 1 ? Bytes{0x80, 0, 0x80, 0, 0x80, 0} : Bytes(6, 0), b, &sound), PICTURE_EMPTY);
        for (int r = 0; r < h; r++) {
            for (int x = 0; x < w; x++) {
                // Payload rows run from the top, storage rows from the bottom. Element 0 lands on
                // pixel (4 - 1 - 0) * 3 = 9, where the first channel becomes 0x10 ^ 0x0F = 0x1F.
                const uint8_t* px = &b.image[4 * ((h - 1 - r) * w + x)];
                int i = r * w + x;
                for (int c = 0; c < 3; c++)
                    EXPECT_EQ(px[c], static_cast<uint8_t>((base1[c] + i) ^ (base2[c] + i))) << r << "," << x;
                EXPECT_EQ(px[3], 0);
            }
        }
    }
}

TEST(DecodePicture, LineModeOneDoublesRows) {
    struct Case {
        int width, height, format;
        int32_t plane;
    };
    for (Case c : std::vector<Case>{{4, 3, 0x04, 6}, {4, 200, 0x04, 400}, {5, 7, 0x05, 17}}) {
        SCOPED_TRACE(c.height);
        Buffers b;
        RecordingHeader h = header(1, c.width, c.height, 0, c.format);
        // A plane has half the pixels, rounded down, even if that is no whole number of rows. 5 x
        // 7 gives 17 elements, of which three row pairs take 15; the other two have no row to go
        // to.
        ASSERT_EQ(plane_pixels(h), c.plane);
        // The old upper lines hold junk that must not show through.
        memset(b.image.data(), 0x77, static_cast<size_t>(c.width) * c.height * 4);
        // Marks each storage row with its number, so that a difference XORed onto the wrong old
        // row shows.
        for (int y = 0; y < c.height; y++) b.image[4 * y * c.width] = static_cast<uint8_t>(y);
        const uint8_t base[3] = {1, 2, 3};
        size_t sound = 0;
        ASSERT_EQ(decode(h, planes_payload(1, c.plane, base), b, &sound), PICTURE_CHANGED);
        // Each payload row fills two storage rows, from the top down. For height 7 the lower ones
        // are 5, 3 and 1, which leaves row 0 out.
        for (int r = 0; c.height - 2 - 2 * r >= 0; r++) {
            int lower = c.height - 2 - 2 * r;
            for (int x = 0; x < c.width; x++) {
                for (int ch = 0; ch < 3; ch++) {
                    uint8_t old_lower = (ch == 0 && x == 0) ? static_cast<uint8_t>(lower) : 0x77;
                    uint8_t want = old_lower ^ static_cast<uint8_t>(base[ch] + r * c.width + x);
                    EXPECT_EQ(b.image[4 * (lower * c.width + x) + ch], want);
                    // The upper line is a copy of the new lower one, not an XOR onto its own old
                    // bytes. With height 3, row 1 starts as 1 and becomes 1 ^ 1 = 0, and row 2 has
                    // to be 0 too, where its own 2 would give 3.
                    EXPECT_EQ(b.image[4 * ((lower + 1) * c.width + x) + ch], want);
                }
            }
        }
        if (c.height % 2) {
            // Byte 1 is checked because byte 0 of the row was overwritten with the row number.
            EXPECT_EQ(b.image[1], 0x77);  // bottom row untouched
        }
    }
}

TEST(DecodePicture, LineModesTwoAndThreeAreFullHeight) {
    // The line mode sits above the two bits of the sound format: 0x08 >> 2 is 2 and 0x0C >> 2 is
    // 3.
    for (int format : {0x08, 0x0C}) {
        RecordingHeader h = header(2, 6, 5, 0, format);
        EXPECT_EQ(plane_pixels(h), 30);
        Buffers b;
        const uint8_t base[3] = {9, 8, 7};
        size_t sound = 0;
        EXPECT_EQ(decode(h, planes_payload(2, 30, base), b, &sound), PICTURE_CHANGED);
        EXPECT_EQ(b.image[4 * (4 * 6)], 9);  // element 0 on the top storage row
    }
}

TEST(DecodePicture, BrokenPayloads) {
    RecordingHeader h = header(1, 4, 2, 0, 0);
    const uint8_t base[3] = {1, 2, 3};
    Bytes full = planes_payload(1, 8, base);
    Bytes short_plane = planes_payload(1, 7, base);
    Bytes long_plane = planes_payload(1, 9, base);
    Bytes cut(full.begin(), full.end() - 1);  // the last end marker is missing
    // A 4 x 2 picture needs 8 elements a plane, so 7 and 9 both have to fail.
    for (const Bytes& p : {short_plane, long_plane, cut}) {
        Buffers b;
        size_t sound = 0;
        EXPECT_EQ(decode(h, p, b, &sound), PICTURE_BROKEN);
    }
}

TEST(DecodeSound, InterleavesEveryFormat) {
    for (int format = 0; format < 4; format++) {
        for (int version : {1, 2}) {
            SCOPED_TRACE(format * 10 + version);
            const int samples = 301;
            RecordingHeader h = header(version, 2, 2, samples, format);
            const int k = AUDIO_BYTES_PER_FRAME[format];
            Bytes pcm(static_cast<size_t>(samples) * k);
            // Neighbouring bytes mostly differ by 7, so swapped lanes show, and i / k shifts the
            // pattern from one sample frame to the next.
            for (size_t i = 0; i < pcm.size(); i++) pcm[i] = static_cast<uint8_t>(i * 7 + i / k);
            Bytes payload = version == 1 ? Bytes{0x80, 0, 0x80, 0, 0x80, 0} : Bytes(6, 0);
            // Lane j holds byte j of every sample frame: the encoder starts at pcm + j and steps
            // by k.
            for (int j = 0; j < k; j++) jvq::encode_stream(version, pcm.data() + j, samples, k, payload);
            payload.insert(payload.end(), {0xDE, 0xAD});  // ignored
            Buffers b;
            size_t sound = 0;
            ASSERT_EQ(decode(h, payload, b, &sound), PICTURE_EMPTY);
            const uint8_t* end = payload.data() + payload.size();
            ASSERT_TRUE(decode_sound(h, stream_code_for(version), payload.data() + sound, end, b.audio.data()));
            EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), b.audio.begin()));

            // One sample short in the last lane, or the lane cut off, is broken.
            Bytes short_lane(payload.begin(), payload.begin() + static_cast<long>(sound));
            // The comparison counts as 1 for the last lane alone, which gets 300 samples instead
            // of 301. The plane bytes in front are the same, so the sound offset still fits.
            for (int j = 0; j < k; j++)
                jvq::encode_stream(version, pcm.data() + j, samples - (j == k - 1), k, short_lane);
            EXPECT_FALSE(decode_sound(h, stream_code_for(version), short_lane.data() + sound,
                                      short_lane.data() + short_lane.size(), b.audio.data()));
            // Two of the three bytes are the ignored ones, so this cuts just one byte off the last
            // lane.
            EXPECT_FALSE(decode_sound(h, stream_code_for(version), payload.data() + sound, end - 3, b.audio.data()));
        }
    }
}

// Streams of one element: each plane of a 1x1 picture, and each sound lane
// of one sample frame a frame. A bit-coded stream that fails reports a count
// of 1, the very count such a stream must give, so only the failure itself
// tells a broken one from a whole one. Each case breaks one stream of a
// payload that is otherwise whole, with a broken stream of one byte, so that
// the streams after it stand where they would.
TEST(DecodeFrame, BrokenStreamsOfOneElement) {
    const struct {
        int version;
        Bytes broken;
    } codes[] = {
        {1, {0x00}},  // eight zero elements where one fits
        {2, {0xC0}},  // a literal stretch of two where one fits
    };
    for (const auto& c : codes) {
        const StreamCode code = stream_code_for(c.version);
        const uint8_t element = 0x5A;
        Bytes whole;
        jvq::encode_stream(c.version, &element, 1, 1, whole);
        // Which stream is broken; -1: none.
        for (int broken = -1; broken < 3; broken++) {
            SCOPED_TRACE("version " + std::to_string(c.version) + ", plane " + std::to_string(broken) + " broken");
            Bytes payload;
            for (int plane = 0; plane < 3; plane++) {
                const Bytes& stream = plane == broken ? c.broken : whole;
                payload.insert(payload.end(), stream.begin(), stream.end());
            }
            const PictureOutcome want = broken < 0 ? PICTURE_CHANGED : PICTURE_BROKEN;
            const RecordingHeader h = header(c.version, 1, 1, 0, 0);
            const uint8_t* end = payload.data() + payload.size();
            const uint8_t* sound_start = nullptr;
            Buffers b;
            Bytes planes(3 + PLANE_ROOM);
            // The outcome has to be the same with and without a planes buffer. Both passes XOR
            // onto one picture, which does no harm as only outcomes are compared.
            for (uint8_t* planes_buffer : {static_cast<uint8_t*>(nullptr), planes.data()}) {
                const Picture picture{b.image.data(), PICTURE_PIXELS, 1, 1, planes_buffer};
                EXPECT_EQ(decode_picture(h, code, payload.data(), end, picture, &sound_start), want)
                    << (planes_buffer ? "with" : "without") << " a planes buffer";
            }
            // Decoding the planes without a picture has to judge the payload in the same way.
            EXPECT_EQ(decode_planes(h, code, payload.data(), end, planes.data(), &sound_start), want);
        }
        for (int format = 0; format < 4; format++) {
            const RecordingHeader h = header(c.version, 1, 1, 1, format);
            const int lanes = AUDIO_BYTES_PER_FRAME[format];
            // The number of lanes depends on the format, so each lane gets its turn at being the
            // broken one, after a first round with none.
            for (int broken = -1; broken < lanes; broken++) {
                SCOPED_TRACE("version " + std::to_string(c.version) + ", format " + std::to_string(format) +
                             ", lane " + std::to_string(broken) + " broken");
                Bytes sound;
                for (int lane = 0; lane < lanes; lane++) {
                    const Bytes& stream = lane == broken ? c.broken : whole;
                    sound.insert(sound.end(), stream.begin(), stream.end());
                }
                Buffers b;
                EXPECT_EQ(decode_sound(h, code, sound.data(), sound.data() + sound.size(), b.audio.data()),
                          broken < 0);
                if (broken < 0) {
                    // With one sample frame, lane n supplies byte n of the output, so the first
                    // bytes all equal the element.
                    for (int lane = 0; lane < lanes; lane++) EXPECT_EQ(b.audio[lane], element);
                }
            }
        }
    }
}

}  // namespace
