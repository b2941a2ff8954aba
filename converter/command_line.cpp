/*
 * Sorts the arguments by position into a source, a target and a codec code, and prints the
 * converter's texts: usage, version, a recording's description and its estimated size. Parsing
 * fills a local record and hands it over only on success, so a refused command line leaves the
 * caller's record untouched.
 */
#include "command_line.h"

#include <cstring>

#include "avi/codec_library.h"
#include "messages.h"
#include "platform.h"

bool parse_command_line(int argc, char** argv, CommandLine* command_line) {
    CommandLine cl = {nullptr, nullptr, {0}};
    if (argc == 2 && is_platform_help(argv[1])) return false;
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if (strcmp(arg, "-h") == 0 || strcmp(arg, "--help") == 0) return false;
        if (!cl.source) {
            cl.source = arg;
        } else if (!cl.target) {
            cl.target = arg;
        } else if (!cl.fourcc[0] && strlen(arg) == 4) {
            // Five bytes take the terminator along with the four characters; a filled code sends
            // any further argument to the refusal below.
            memcpy(cl.fourcc, arg, 5);
        } else {
            return false;
        }
    }
    if (!cl.source) return false;
    *command_line = cl;
    return true;
}

void print_usage(FILE* out, const uint32_t* codes, int32_t count) {
    print_text(out,
               "MOVRA %s\n"
               "\n"
               "usage: movra source.jvq [target.avi [fourcc]]\n"
               "       movra source.jvq - | ffmpeg [filters] -i - [options] target\n"
               "\n",
               MOVRA_VERSION);
    for (int32_t j = 0; j < count; j++) {
        // The lowest byte is the first character: 0x34363248 prints as H264.
        const char code[5] = {static_cast<char>(codes[j]), static_cast<char>(codes[j] >> 8),
                              static_cast<char>(codes[j] >> 16), static_cast<char>(codes[j] >> 24), '\0'};
        print_text(out, "%s%.4s", j == 0 ? "\n- fourcc codes: " : (j % 10 == 0 ? "\n\t\t" : " "), code);
    }
    if (count == 0) {
        const char* missing = missing_codec_library();
        print_text(out, "\n- %s", missing ? missing : "codec mode needs an installed video compressor");
    }
    print_text(out, "\n");
}

bool version_requested(int argc, char** argv) { return argc == 2 && strcmp(argv[1], "--version") == 0; }

bool print_version(FILE* out) {
    print_text(out, "movra %s\n", MOVRA_VERSION);
    // Buffered text may fail only when flushed, while ferror keeps an earlier failure.
    return fflush(out) == 0 && !ferror(out);
}

SizeFigure size_figure(int64_t bytes) {
    SizeFigure f;
    f.whole = static_cast<int32_t>(bytes >> 20);
    // Bits 15 to 19 count 32nds of a megabyte: 1,572,864 bytes give 16, so (16 + 1) * 3 = 51 and
    // the figure reads 1.51. Zero bytes read 0.03.
    f.hundredths = static_cast<int32_t>(((bytes >> 15) & 31) + 1) * 3;
    return f;
}

void print_description(FILE* out, const RecordingHeader& h) {
    if (h.audio_samples == 0) {
        print_text(out, "VIDEO %dx%dpx %dHz - NO AUDIO\n", h.width, h.height, h.frame_rate);
        return;
    }
    // audio_samples counts one frame's samples, so 882 at 25 frames a second shows 22050Hz.
    print_text(out, "VIDEO %dx%dpx %dHz - AUDIO %dx%02db %dHz\n", h.width, h.height, h.frame_rate,
               audio_channels(h), audio_bits(h), h.audio_samples * h.frame_rate);
}

void print_estimate(FILE* out, const RecordingHeader& h) {
    int32_t video_bytes = h.width * h.height * 3;
    int32_t audio_bytes = audio_frame_bytes(h) * h.audio_samples;
    // Widened before multiplying: 10,000 frames of 230,400 bytes already exceed 32 bits signed.
    // Headers and indexes are not counted.
    int64_t total = static_cast<int64_t>(video_bytes + audio_bytes) * h.frame_count;
    SizeFigure f = size_figure(total);
    print_text(out, "%d frames x (%d+%d video+audio bytes) ~ %d.%02d Mbytes.\n", h.frame_count, video_bytes,
               audio_bytes, f.whole, f.hundredths);
}
