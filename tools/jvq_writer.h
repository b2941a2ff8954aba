// The project's own JVQ recording writer: both stream codes, the header, and
// whole recordings built frame by frame from pictures and sound.
//
// A recording is a 20-byte big-endian header and one record per video frame:
// a 32-bit length and a payload of self-delimiting streams (blue, green and
// red exclusive-or differences to the previous picture, then one stream per
// byte of a sound sample frame). Version 1 codes every stream with the
// run-length code, version 2 with the bit-coded code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace jvq {

// Forms a good encoder would not choose but a decoder must accept.
struct EncodeOptions {
    bool unusual = false;  // test mode: vary the legal forms
    uint32_t variant = 0;  // picks among the unusual forms deterministically
};

// Encodes `count` elements taken from elements[0], elements[stride], ... and
// appends the stream (ending with its end marker) to out. `count` must stay
// below 2^31, the most elements a decoder can count.
void encode_rle(const uint8_t* elements, size_t count, size_t stride, std::vector<uint8_t>& out,
                const EncodeOptions& opt = {});
void encode_bitcoded(const uint8_t* elements, size_t count, size_t stride,
                     std::vector<uint8_t>& out, const EncodeOptions& opt = {});
// Encodes with the code of the given version (1: rle, any other: bitcoded,
// as a decoder picks it).
void encode_stream(int version, const uint8_t* elements, size_t count, size_t stride,
                   std::vector<uint8_t>& out, const EncodeOptions& opt = {});

struct RecordingParams {
    int version = 1;  // 1 or 2
    int width = 0, height = 0;
    int frame_rate = 50;
    int audio_samples = 0;  // sample frames per video frame, 0 = no sound
    int audio_format = 0;   // bit0 16-bit, bit1 stereo, bits 2-3 line mode
};

constexpr size_t HEADER_SIZE = 20;

// Bytes of one sound sample frame (1, 2, 2 or 4) and of one frame's sound.
size_t sample_frame_bytes(const RecordingParams& p);
size_t audio_bytes_per_frame(const RecordingParams& p);
// Elements of each picture plane: W * H, halved in line mode 1.
size_t plane_elements(const RecordingParams& p);

// 20-byte header, big-endian, magic "JVQ1!\r\n\x1a" / "JVQ2!\r\n\x1a". The
// version digit is '0' + version and every field is cut to its width, so odd
// headers for tests can be made too.
std::vector<uint8_t> encode_header(const RecordingParams& p, int32_t frame_count);

class RecordingWriter {
public:
    explicit RecordingWriter(const RecordingParams& p, EncodeOptions opt = {});
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    // picture: top-down rows, 3 bytes a pixel in order blue, green, red,
    // width*height pixels. The writer XORs against the picture the decoder
    // holds, so decoding reproduces `picture` exactly (in line mode 1 its
    // even lines, each doubled). audio: interleaved PCM of audio_samples
    // sample frames (left first, 16-bit little-endian), or nullptr when
    // audio_samples == 0 (nullptr with sound codes zero bytes).
    void add_frame(const uint8_t* picture, const uint8_t* audio);
    // A record whose three planes are empty (picture unchanged), with sound.
    void add_empty_frame(const uint8_t* audio);
    // Appends a payload verbatim as a record (for broken/odd fixtures). The
    // expected picture is left as it was.
    void add_raw_record(const std::vector<uint8_t>& payload);
    // Payload of the next add_frame without adding it (for fixtures that
    // alter a payload).
    std::vector<uint8_t> make_payload(const uint8_t* picture, const uint8_t* audio);

    // The picture a decoder shows after the frames so far, top-down BGR,
    // width*height*3 (in line mode 1 the decoded rows doubled; with an odd
    // height the bottom line stays black).
    const std::vector<uint8_t>& expected_picture() const { return expected_; }
    // Records added so far, of every kind.
    size_t frames() const { return frames_; }
    // The payload of the record added last.
    const std::vector<uint8_t>& last_payload() const { return payload_; }

    // Whole file: header with frame_count (-1: the number of records added),
    // then the records. In streaming mode only the header.
    std::vector<uint8_t> bytes(int32_t frame_count = -1) const;
    bool write_file(const std::string& path, int32_t frame_count = -1) const;

    // Streaming mode, for recordings too large to hold: writes the header
    // with `frame_count` and the records added so far to `path`, and from
    // then on every record as it is added, keeping none in memory.
    bool stream_to(const std::string& path, int32_t frame_count);
    // Ends streaming mode and closes the file; true when every write
    // succeeded.
    bool finish();

private:
    void build_payload(const uint8_t* picture, const uint8_t* audio, std::vector<uint8_t>& payload,
                       std::vector<uint8_t>& picture_after);
    void append_sound(const uint8_t* audio, std::vector<uint8_t>& payload);
    EncodeOptions stream_options(size_t stream) const;
    void store_record(const std::vector<uint8_t>& payload);

    RecordingParams params_;
    EncodeOptions opt_;
    size_t frames_ = 0;
    std::vector<uint8_t> expected_;  // top-down BGR
    std::vector<uint8_t> next_picture_;
    std::vector<uint8_t> diff_;      // BGR differences, one group per plane element
    std::vector<uint8_t> payload_;
    std::vector<uint8_t> records_;   // length + payload of every record held
    FILE* stream_ = nullptr;
    bool stream_ok_ = true;
};

// A deterministic moving test picture (colour bars and gradients with a
// bouncing box and a scrolling band, so consecutive frames differ in part
// and stay equal in part), top-down BGR, and a tone (440 Hz left, 660 Hz
// right) continuous from frame to frame, in the recording's sound format.
void make_test_picture(int width, int height, int frame_index, std::vector<uint8_t>& bgr);

// Scenes for measuring: the moving test picture, and three that stand for
// what recordings hold. All top-down BGR, deterministic like the test picture.
enum class Scene {
    MOVING,  // make_test_picture
    STILL,   // a fixed screen with a few small sprites moving, as most games most of the time
    SCROLL,  // the whole picture moving by a few pixels every frame, as a scrolling game
    NOISE,   // every pixel changing every frame: the worst case for both codes
};
// The scene of that name ("moving", "still", "scroll", "noise"); false for
// any other name.
bool scene_named(const std::string& name, Scene* scene);
void make_scene_picture(Scene scene, int width, int height, int frame_index, std::vector<uint8_t>& bgr);
void make_test_tone(const RecordingParams& p, int frame_index, std::vector<uint8_t>& pcm);

// The most colours reduce_colours keeps.
constexpr int MAX_REDUCED_COLOURS = 256;
// Reduces a top-down BGR picture to at most `colours` (1 to
// MAX_REDUCED_COLOURS) distinct colours: each pixel becomes the nearest
// colour (ties to the first) of a fixed palette of that many, spread over
// the colour cube with black first and, from two colours on, white last. The
// palette depends on `colours` alone, so that every picture reduced alike
// shares it: a recording of such pictures holds at most `colours` colours.
void reduce_colours(std::vector<uint8_t>& bgr, int colours);
// That palette, each colour as 0xRRGGBB.
std::vector<uint32_t> reduced_palette(int colours);

}  // namespace jvq
