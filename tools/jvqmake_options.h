// The command line of jvqmake, which writes sample recordings of the moving
// test picture with a tone.
#pragma once

#include <cstdint>
#include <string>

#include "jvq_writer.h"

struct JvqmakeOptions {
    jvq::RecordingParams params;  // sound 16-bit stereo, 320x200 at 50 frames a second
    int frames = 100;
    jvq::Scene scene = jvq::Scene::MOVING;
    int empty_every = 0;          // every Nth record has empty planes; 0: none
    int colours = 0;              // at most this many colours in the recording; 0: any
    bool unusual = false;
    uint32_t variant = 0;
    bool frame_count_set = false;
    int32_t frame_count = 0;      // the header's count, when set
    std::string output;
    std::string dump_video;       // every frame's picture, top-down bgr24
    std::string dump_audio;       // all sound, as PCM
    bool help = false;
};

// Parses the arguments after the program name. On failure returns false with
// a one-line reason in `error`.
bool parse_jvqmake_args(int argc, const char* const* argv, JvqmakeOptions* options,
                        std::string* error);

extern const char JVQMAKE_USAGE[];
