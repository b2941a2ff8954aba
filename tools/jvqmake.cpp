// jvqmake: writes a sample JVQ recording of the moving test picture, or of
// another scene, with a tone, and optionally what a converter must make of it: every frame's
// picture and all of the sound. Records go to the file as they are made, so
// memory does not grow with the number of frames.
#include <cstdio>
#include <string>
#include <vector>

#include "jvq_writer.h"
#include "jvqmake_options.h"

namespace {

// An output file that may be absent: with an empty path `file` stays null, write() does nothing
// and close() reports success. Write errors gather in `ok` and come out only in close(), so the
// frame loop need not check each write.
struct Dump {
    FILE* file = nullptr;
    bool ok = true;

    bool open(const std::string& path) {
        if (path.empty()) return true;
        file = fopen(path.c_str(), "wb");
        return file != nullptr;
    }
    void write(const std::vector<uint8_t>& bytes) {
        // `&& ok` stands last so that one failure keeps `ok` false whatever later writes return.
        if (file && !bytes.empty()) ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() && ok;
    }
    bool close() {
        if (!file) return true;
        // fclose writes out what is still buffered, so its result counts as well as `ok`. Clearing
        // `file` keeps the destructor from closing it twice.
        bool closed = fclose(file) == 0;
        file = nullptr;
        return closed && ok;
    }
    ~Dump() {
        if (file) fclose(file);
    }
};

int fail(const std::string& message) {
    fprintf(stderr, "jvqmake: %s\n", message.c_str());
    return 1;
}

int make_recording(const JvqmakeOptions& o) {
    const jvq::RecordingParams& p = o.params;
    jvq::RecordingWriter writer(p, jvq::EncodeOptions{o.unusual, o.variant});
    // stream_to puts the header out before any record, so the count must be settled here. A count
    // set by option may differ from the records that follow.
    const int32_t frame_count = o.frame_count_set ? o.frame_count : o.frames;
    if (!writer.stream_to(o.output, frame_count)) return fail("cannot create '" + o.output + "'");
    Dump video, audio;
    if (!video.open(o.dump_video)) return fail("cannot create '" + o.dump_video + "'");
    if (!audio.open(o.dump_audio)) return fail("cannot create '" + o.dump_audio + "'");

    std::vector<uint8_t> picture, tone;
    uint64_t size = jvq::HEADER_SIZE;
    for (int i = 0; i < o.frames; i++) {
        jvq::make_test_tone(p, i, tone);
        const uint8_t* sound = p.audio_samples > 0 ? tone.data() : nullptr;
        // Records count from 1 here: with empty_every 3, frames i = 2, 5 and 8 get empty planes.
        // Testing for 0 first also avoids a division by zero.
        if (o.empty_every > 0 && (i + 1) % o.empty_every == 0) {
            writer.add_empty_frame(sound);
        } else {
            jvq::make_scene_picture(o.scene, p.width, p.height, i, picture);
            if (o.colours > 0) jvq::reduce_colours(picture, o.colours);
            writer.add_frame(picture.data(), sound);
        }
        size += 4 + writer.last_payload().size();
        // Taken after the record is added, so an empty record repeats the picture before it, and
        // line mode 1 shows its doubled rows.
        video.write(writer.expected_picture());
        audio.write(tone);
    }
    if (!writer.finish()) return fail("cannot write '" + o.output + "'");
    if (!video.close()) return fail("cannot write '" + o.dump_video + "'");
    if (!audio.close()) return fail("cannot write '" + o.dump_audio + "'");
    fprintf(stderr, "jvqmake: %s: version %d, %dx%d, %d frames, %llu bytes\n", o.output.c_str(),
            p.version, p.width, p.height, o.frames, static_cast<unsigned long long>(size));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    JvqmakeOptions options;
    std::string error;
    if (!parse_jvqmake_args(argc - 1, argv + 1, &options, &error)) {
        fprintf(stderr, "jvqmake: %s\nTry 'jvqmake --help'.\n", error.c_str());
        return 1;
    }
    // Help ends the parse early, possibly with no output name, so it must be handled before
    // make_recording.
    if (options.help) {
        fputs(JVQMAKE_USAGE, stdout);
        return 0;
    }
    return make_recording(options);
}
