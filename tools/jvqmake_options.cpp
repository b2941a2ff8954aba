/*
 * Turns the command line into a JvqmakeOptions and holds the help text. Arguments are read from
 * left to right, a repeated option replacing its earlier value, and numbers, sizes and names are
 * checked as they are met. Sound format, line mode and sample count wait in local variables until
 * the loop ends, because they are packed together and the default sample count depends on the
 * final frame rate. The first error ends the parse with its reason and leaves the options partly
 * filled.
 */
#include "jvqmake_options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

const char JVQMAKE_USAGE[] =
    "usage: jvqmake [options] out.jvq\n"
    "Writes a sample JVQ recording of a moving test picture with a tone.\n"
    "\n"
    "  --version 1|2        stream code: 1 run-length, 2 bit-coded (1)\n"
    "  --size WxH           picture size (320x200)\n"
    "  --rate R             frames per second, 1-255 (50)\n"
    "  --sound none|8m|16m|8s|16s\n"
    "                       sound format: bits and mono/stereo (16s)\n"
    "  --samples N          sample frames per video frame (44100/R, rounded)\n"
    "  --frames N           records to write (100)\n"
    "  --scene NAME         what the picture shows: moving (the test picture),\n"
    "                       still, scroll or noise (moving)\n"
    "  --colours N          at most N colours, 1-256, in all of the pictures:\n"
    "                       each reduced to one palette of N (any)\n"
    "  --line-mode 0..3     video line mode; 1 stores every other line (0)\n"
    "  --empty-every N      make every Nth record one with empty planes\n"
    "  --unusual            use the legal forms a good encoder avoids\n"
    "  --variant N          which of those forms (0)\n"
    "  --frame-count N      frame count written into the header (the records)\n"
    "  --dump-video FILE    write each frame's picture, top-down bgr24\n"
    "  --dump-audio FILE    write all sound as interleaved PCM\n"
    "  --help               show this text\n";

namespace {

// Accepts a decimal number only if it fills the whole text and lies within low to high, both
// included. `*value` is left alone on failure, so callers may pass a variable that already holds a
// default.
bool parse_int(const char* text, long long low, long long high, long long* value) {
    if (!*text) return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    long long v = strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < low || v > high) return false;
    // strtoll skips leading white space and takes a plus sign; this turns away " 5" and "+5",
    // which have passed the checks so far.
    if (!(text[0] == '-' || (text[0] >= '0' && text[0] <= '9'))) return false;
    *value = v;
    return true;
}

// Splits at the first 'x': "320x200" gives 320 and 200, while "320x" fails on its empty half and
// "1x2x3" on "2x3". The outputs are set only when both halves are good.
bool parse_size(const char* text, int* width, int* height) {
    const char* x = strchr(text, 'x');
    if (!x) return false;
    std::string w(text, x);
    long long wv, hv;
    if (!parse_int(w.c_str(), 1, 65535, &wv) || !parse_int(x + 1, 1, 65535, &hv)) return false;
    *width = static_cast<int>(wv);
    *height = static_cast<int>(hv);
    return true;
}

struct SoundName {
    const char* name;
    int format;  // bits 0-1 of the audio format, -1 for no sound
};
// No sound needs -1, because 0 is already the format of 8-bit mono.
const SoundName SOUNDS[] = {{"none", -1}, {"8m", 0}, {"16m", 1}, {"8s", 2}, {"16s", 3}};

}  // namespace

bool parse_jvqmake_args(int argc, const char* const* argv, JvqmakeOptions* o, std::string* error) {
    *o = JvqmakeOptions();
    // RecordingParams starts with a 0x0 picture, so the default size is set here; likewise `sound`
    // 3 below is the table's "16s".
    o->params.width = 320;
    o->params.height = 200;
    int sound = 3, line_mode = 0;
    // -1 means the option was not given; 0 is a legal count and must stay distinct from it.
    long long samples = -1;
    auto fail = [error](const std::string& reason) {
        *error = reason;
        return false;
    };

    for (int i = 0; i < argc; i++) {
        std::string arg = argv[i];
        // An empty argument also comes here and leaves the output name empty, so it alone does not
        // satisfy the check after the loop.
        if (arg.empty() || arg[0] != '-') {
            if (!o->output.empty())
                return fail("more than one output file: '" + o->output + "' and '" + arg + "'");
            o->output = arg;
            continue;
        }
        std::string name = arg, value;
        bool has_value = false;
        size_t eq = arg.find('=');
        // Only the first '=' separates, so a file name may contain more: "--dump-video=a=b" gives
        // the value "a=b".
        if (eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            has_value = true;
        }
        if (name == "--help" || name == "-h") {
            o->help = true;
            return true;
        }
        if (name == "--unusual") {
            if (has_value) return fail("--unusual takes no value");
            o->unusual = true;
            continue;
        }
        static const char* const WITH_VALUE[] = {
            "--version", "--size",        "--rate",        "--sound",      "--samples",
            "--frames",  "--line-mode",   "--empty-every", "--variant",    "--frame-count",
            "--dump-video", "--dump-audio", "--scene",       "--colours"};
        bool known = false;
        // The name is checked before a value is fetched, so an unknown option at the end of the
        // line is reported as unknown, not as lacking a value. A new option with a value needs
        // both an entry in this list and a branch below.
        for (const char* n : WITH_VALUE) known = known || name == n;
        if (!known) return fail("unknown option '" + arg + "'");
        if (!has_value) {
            if (i + 1 >= argc) return fail(name + " needs a value");
            // The next argument is taken even if it starts with '-', which lets "--frame-count -1"
            // work.
            value = argv[++i];
        }
        const std::string bad = "bad value '" + value + "' for " + name;
        long long v = 0;
        if (name == "--version") {
            if (!parse_int(value.c_str(), 1, 2, &v)) return fail(bad + " (1 or 2)");
            o->params.version = static_cast<int>(v);
        } else if (name == "--size") {
            // The product is formed in long long because 65535 x 65535 = 4294836225 does not fit
            // an int. The limit 1 << 24 is the 16777216 of the message, for instance 4096x4096.
            if (!parse_size(value.c_str(), &o->params.width, &o->params.height) ||
                static_cast<long long>(o->params.width) * o->params.height > (1 << 24))
                return fail(bad + " (WxH, each 1-65535, at most 16777216 pixels)");
        } else if (name == "--rate") {
            if (!parse_int(value.c_str(), 1, 255, &v)) return fail(bad + " (1-255)");
            o->params.frame_rate = static_cast<int>(v);
        } else if (name == "--sound") {
            bool found = false;
            for (const SoundName& s : SOUNDS)
                if (value == s.name) sound = s.format, found = true;
            if (!found) return fail(bad + " (none, 8m, 16m, 8s or 16s)");
        } else if (name == "--samples") {
            if (!parse_int(value.c_str(), 0, 65535, &samples)) return fail(bad + " (0-65535)");
        } else if (name == "--frames") {
            if (!parse_int(value.c_str(), 0, INT32_MAX, &v)) return fail(bad + " (0 or more)");
            o->frames = static_cast<int>(v);
        } else if (name == "--line-mode") {
            if (!parse_int(value.c_str(), 0, 3, &v)) return fail(bad + " (0-3)");
            line_mode = static_cast<int>(v);
        } else if (name == "--empty-every") {
            if (!parse_int(value.c_str(), 1, INT32_MAX, &v)) return fail(bad + " (1 or more)");
            o->empty_every = static_cast<int>(v);
        } else if (name == "--variant") {
            if (!parse_int(value.c_str(), 0, UINT32_MAX, &v)) return fail(bad);
            o->variant = static_cast<uint32_t>(v);
        } else if (name == "--frame-count") {
            if (!parse_int(value.c_str(), INT32_MIN, INT32_MAX, &v)) return fail(bad);
            // A separate flag is needed because every 32-bit value, 0 and -1 included, is a legal
            // count for the header.
            o->frame_count_set = true;
            o->frame_count = static_cast<int32_t>(v);
        } else if (name == "--colours") {
            if (!parse_int(value.c_str(), 1, jvq::MAX_REDUCED_COLOURS, &v)) return fail(bad + " (1-256)");
            o->colours = static_cast<int>(v);
        } else if (name == "--scene") {
            if (!jvq::scene_named(value, &o->scene)) return fail(bad + " (moving, still, scroll or noise)");
        } else if (name == "--dump-video" || name == "--dump-audio") {
            if (value.empty()) return fail(name + " needs a file name");
            (name == "--dump-video" ? o->dump_video : o->dump_audio) = value;
        }
    }

    if (o->output.empty()) return fail("no output file given");
    // Tested after the loop so that the order of the two options does not matter. An explicit 0
    // agrees with no sound and passes.
    if (sound < 0 && samples > 0) return fail("--samples needs sound, but --sound is none");
    const int rate = o->params.frame_rate;
    // Adding half the rate before dividing rounds to the nearest count: rate 50 gives 44125 / 50 =
    // 882, and rate 8 gives 44104 / 8 = 5513 for 5512.5. The largest default, 44100 at rate 1,
    // still fits the header's 16 bits.
    o->params.audio_samples = sound < 0 ? 0 : samples >= 0 ? static_cast<int>(samples)
                                                           : (44100 + rate / 2) / rate;
    // The shift binds before the or: 16-bit stereo (3) in line mode 1 gives 3 | 4 = 7. Without
    // sound the low bits are 0 but the line mode is kept.
    o->params.audio_format = (sound < 0 ? 0 : sound) | line_mode << 2;
    return true;
}
