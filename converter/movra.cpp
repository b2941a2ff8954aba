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

// Which standard descriptors were closed when the program started.
constexpr unsigned STDOUT_CLOSED = 1u << 1;

int release_buffers(ConverterState* s) {
    free(s->image);
    s->image = nullptr;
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

static void print_summary(ConverterState* s, const char* target) {
    int64_t written = static_cast<int64_t>(s->output.bytes_written);
    if (written == 0) {
        int64_t measured = file_size_by_name(target);
        if (measured > 0) written = measured;
    }
    SizeFigure f = size_figure(written);
    fprintf(stderr, "%d frames (%d unused), %d.%02d Mbytes.\n", s->frames_done, s->frames_unused,
            f.whole, f.hundredths);
}

static int convert(ConverterState* s, const char* target, unsigned closed_streams) {
    const RecordingHeader& h = s->header;
    s->payload = static_cast<uint8_t*>(malloc(static_cast<size_t>(max_payload(h.version))));
    if (!s->payload) return fail_run(s, "error: cannot setup decoder!\n");
    const bool codec_mode = s->fourcc[0] != 0;
    if (codec_mode) {
        CodecOpening opening = open_codec_target(&s->output, target, s->fourcc, h, s->source.stream);
        if (opening == CODEC_TARGET_REFUSED) return fail_run(s, "error: cannot create target!\n");
        if (opening == CODEC_REFUSED) return fail_run(s, "error: something went wrong!\n");
    } else {
        // An AVI goes to standard output only where a program can read it:
        // not to a terminal, and not to the null device standing in for a
        // standard output that was closed.
        const bool to_stdout = strcmp(target, "-") == 0;
        if (to_stdout && ((closed_streams & STDOUT_CLOSED) || stdout_is_terminal()))
            return fail_run(s, "error: cannot create target!\n");
        if (!open_raw_target(&s->output, target, h, s->source.stream))
            return fail_run(s, "error: cannot create target!\n");
    }
    // From here on Ctrl-C ends the run at a frame boundary with the file
    // finished.
    install_interrupt_handlers();

    // The uncompressed AVI is written straight from the picture in its own
    // rows; the codec output takes 4-byte pixels.
    const Picture picture = {s->image, codec_mode ? PICTURE_PIXELS : PICTURE_ROWS, h.width, h.height};
    const StreamCode code = stream_code_for(h.version);
    while (s->frames_done < h.frame_count && !interrupt_requested()) {
        int32_t length = read_frame_record(&s->source, h, s->payload);
        if (length == 0) break;
        const uint8_t* payload_end = s->payload + length;
        const uint8_t* sound_start;
        PictureOutcome outcome =
            decode_picture(h, code, s->payload, payload_end, picture, &sound_start);
        if (outcome == PICTURE_BROKEN) break;
        if (outcome == PICTURE_EMPTY) s->frames_unused++;
        if (h.audio_samples != 0 && !decode_sound(h, code, sound_start, payload_end, s->audio))
            break;
        s->frames_done++;
        const bool written = codec_mode ? write_codec_frame(&s->output, s->image, s->audio)
                                        : write_raw_frame(&s->output, s->image, s->audio);
        if (!written) break;
        if (s->frames_done % 16 == 0) fprintf(stderr, "%d/%d\r", s->frames_done, h.frame_count);
    }
    close_target(&s->output);

    if (interrupt_requested()) {
        print_summary(s, target);
        release_buffers(s);
        end_as_interrupted();
    }
    if (s->source.bytes_consumed != s->source.source_size || s->output.write_failed)
        return fail(s, "error: something went wrong!\n");
    print_summary(s, target);
    return release_buffers(s);
}

int movra_main(int argc, char** argv) {
    // Before anything is opened: a file must never become standard output
    // or error by taking a closed descriptor's number.
    const unsigned closed_streams = reopen_closed_standard_streams();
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
    if (!s->image) return fail(s, "error: cannot open source!\n");
    if (!open_recording(&s->source, &s->header, cl.source))
        return fail(s, "error: cannot open source!\n");

    print_description(stderr, s->header);
    if (!cl.target) {
        print_estimate(stdout, s->header);
        // An estimate that reached no reader is not reported as given.
        if ((closed_streams & STDOUT_CLOSED) || fflush(stdout) != 0 || ferror(stdout))
            return fail(s, "error: something went wrong!\n");
        return release_buffers(s);
    }
    return convert(s, cl.target, closed_streams);
}
