// The converter: command line, description and estimate, and the conversion
// run with its frame loop, progress, end check and summary.
#include "movra.h"

#include <cstdlib>
#include <cstring>

#include "avi/codec_output.h"
#include "command_line.h"
#include "converter_state.h"
#include "decode/frame.h"
#include "platform.h"

static ConverterState state;

int release_buffers(ConverterState* s) {
    free(s->image);
    s->image = nullptr;
    free(s->planes);
    s->planes = nullptr;
    free(s->payload);
    s->payload = nullptr;
    close_recording(&s->source);
    return 0;
}

static int fail(ConverterState* s, const char* message) {
    release_buffers(s);
    fputs(message, stderr);
    return 1;
}

static int fail_run(ConverterState* s, const char* message) {
    release_buffers(s);
    close_target(&s->output);
    fputs(message, stderr);
    return 1;
}

static int convert(ConverterState* s, const char* target) {
    const RecordingHeader& h = s->header;
    s->payload = static_cast<uint8_t*>(malloc(static_cast<size_t>(max_payload(h.version))));
    if (!s->payload) return fail_run(s, "error: cannot setup decoder!\n");
    const bool codec_mode = s->fourcc[0] != 0;
    const bool opened = codec_mode
                            ? open_codec_target(&s->output, target, s->fourcc, h, s->source.stream)
                            : open_raw_target(&s->output, target, h, s->source.stream);
    if (!opened) return fail_run(s, "error: cannot create target!\n");

    const PlaneDecoder decoder = plane_decoder_for(h.version);
    while (s->frames_done < h.frame_count) {
        int32_t length = read_frame_record(&s->source, h, s->payload);
        if (length == 0) break;
        const uint8_t* payload_end = s->payload + length;
        const uint8_t* sound_start;
        PictureOutcome outcome =
            decode_picture(h, decoder, s->payload, payload_end, s->planes, s->image, &sound_start);
        if (outcome == PICTURE_BROKEN) break;
        if (outcome == PICTURE_EMPTY) s->frames_unused++;
        if (h.audio_samples != 0 && !decode_sound(h, decoder, sound_start, payload_end, s->audio))
            break;
        s->frames_done++;
        const bool written = codec_mode ? write_codec_frame(&s->output, s->image, s->audio)
                                        : write_raw_frame(&s->output, s->image, s->audio);
        if (!written) break;
        if (s->frames_done % 16 == 0) fprintf(stderr, "%d/%d\r", s->frames_done, h.frame_count);
    }
    close_target(&s->output);

    if (s->source.bytes_consumed != s->source.source_size || s->output.write_failed)
        return fail(s, "error: something went wrong!\n");

    int64_t written = static_cast<int64_t>(s->output.bytes_written);
    if (written == 0) {
        int64_t measured = file_size_by_name(target);
        if (measured > 0) written = measured;
    }
    SizeFigure f = size_figure(written);
    fprintf(stderr, "%d frames (%d unused), %d.%02d Mbytes.\n", s->frames_done, s->frames_unused,
            f.whole, f.hundredths);
    return release_buffers(s);
}

int movra_main(int argc, char** argv) {
    CommandLine cl;
    if (!parse_command_line(argc, argv, &cl)) {
        print_usage(stdout);
        return 1;
    }
    ConverterState* s = &state;
    // A run starts from the zeroed state of a fresh process, also when it is
    // not the process's first (the fuzz target runs it again and again).
    *s = ConverterState{};
    memcpy(s->fourcc, cl.fourcc, sizeof s->fourcc);

    s->image = static_cast<uint8_t*>(calloc(PICTURE_BUFFER_SIZE, 1));
    s->planes = static_cast<uint8_t*>(calloc(PICTURE_BUFFER_SIZE, 1));
    if (!s->image || !s->planes) return fail(s, "error: cannot open source!\n");
    if (!open_recording(&s->source, &s->header, cl.source))
        return fail(s, "error: cannot open source!\n");

    print_description(stderr, s->header);
    if (!cl.target) {
        print_estimate(stdout, s->header);
        return release_buffers(s);
    }
    return convert(s, cl.target);
}
