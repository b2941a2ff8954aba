// The Windows build under Wine, where the read-ahead is read again from the
// start: a compressor that takes only 8-bit pictures has the converter look
// for the recording's colours first, through the read-ahead, and then
// convert from the first record again.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "jvq_writer.h"
#include "process.h"
#include "temp_dir.h"
#include "test_recordings.h"
#include "wine_programs.h"

namespace {

using Bytes = std::vector<uint8_t>;

// 7 records at the largest picture, 1024 x 512, of 256 colours in all
// placed at random, with sound, each payload made nearly as long as a
// payload may be (2,568,224 bytes) by bytes after its sound that the
// decoders never reach, the lengths unequal, but for record `broken`, a
// plane without its end marker: two or three payloads fill the
// converter's ring of them, and when the colour search meets the broken
// record, the next record's length waits for room. The pictures and sound
// of the records before the broken one.
Recording write_largest_payloads(const std::string& path, int broken) {
    const jvq::RecordingParams p = params(1, 1024, 512, 50, 882, 3);
    jvq::RecordingWriter pictures(p), padded(p);
    const std::vector<uint32_t> palette = jvq::reduced_palette(256);
    Recording r;
    Bytes picture, pcm;
    uint32_t noise = 12345;
    const int32_t shorter_by[] = {0, 3 << 16, 0, 1 << 16, 5, 2 << 16, 0};
    for (int i = 0; i < 7; i++) {
        if (i == broken) {
            padded.add_raw_record({0x80, 0x01});
            continue;
        }
        picture.clear();
        for (int pixel = 0; pixel < p.width * p.height; pixel++) {
            noise = noise * 1103515245u + 12345u;
            const uint32_t colour = palette[(noise >> 16) & 255];
            picture.push_back(static_cast<uint8_t>(colour));
            picture.push_back(static_cast<uint8_t>(colour >> 8));
            picture.push_back(static_cast<uint8_t>(colour >> 16));
        }
        jvq::make_test_tone(p, i, pcm);
        pictures.add_frame(picture.data(), pcm.data());
        Bytes payload = pictures.last_payload();
        EXPECT_LT(payload.size(), 2568224u - (3 << 16));
        payload.resize(2568224 - static_cast<size_t>(shorter_by[i]), 0xA5);
        padded.add_raw_record(payload);
        if (broken >= 0 && i > broken) continue;
        r.pictures.insert(r.pictures.end(), pictures.expected_picture().begin(), pictures.expected_picture().end());
        r.sound.insert(r.sound.end(), pcm.begin(), pcm.end());
    }
    EXPECT_TRUE(padded.write_file(path)) << path;
    return r;
}

// The test compressor's 8-bit code stores the pictures unchanged: ffmpeg
// gives back every picture before the broken record, or every one, and the
// sound with them, whatever the read-ahead held when the search ended.
TEST(WindowsReadAhead, EightBitPicturesOfTheLargestPayloadsComeBackWhole) {
    for (int broken : {-1, 2, 4}) {
        SCOPED_TRACE("broken record " + std::to_string(broken));
        TempDir dir;
        const Recording rec = write_largest_payloads(dir.file("r.jvq"), broken);
        const int frames = broken < 0 ? 7 : broken;
        const std::string in_dir = "cd " + shell_quote(dir.path()) + " && ";
        ProcessResult r = run_shell(
            in_dir + shell_quote(WINE) + " " + shell_quote(WIN_MOVRA) + words({"r.jvq", "c.avi", "mvr8"}), dir.path());
        // A broken record ends the run as failed, the file finished with
        // the frames before it.
        if (broken < 0) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(summary_frame_count(r.err), frames) << r.err;
        } else {
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_EQ(r.err, "VIDEO 1024x512px 50Hz - AUDIO 2x16b 44100Hz\r\nerror: something went wrong!\r\n");
        }
        ProcessResult probe = run_shell(in_dir + "ffprobe -v error -count_frames -select_streams v -show_entries "
                                                 "stream=pix_fmt,nb_read_frames -of csv=p=0 c.avi",
                                        dir.path());
        EXPECT_EQ(probe.out, "pal8," + std::to_string(frames) + "\n");
        ASSERT_EQ(run_shell(in_dir + "ffmpeg -nostdin -v error -y -i c.avi -map 0:v -f rawvideo -pix_fmt bgr24 v.bgr "
                                     "-map 0:a -f s16le -c:a pcm_s16le a.pcm",
                            dir.path())
                      .status,
                  0);
        EXPECT_TRUE(read_bytes(dir.file("v.bgr")) == rec.pictures);
        EXPECT_TRUE(read_bytes(dir.file("a.pcm")) == rec.sound);
    }
}

}  // namespace
