#include "movra.h"

#include <cstdlib>
#include <cstring>

#include "avi/codec_output.h"
#include "converter_state.h"
#include "decode/frame.h"
#include "file_access.h"
#include "platform.h"

static ConverterState state;

// Enough for any machine's compressors.
constexpr int32_t MAX_LISTED_CODES = 1024;

// Which standard descriptors were closed when the program started.
constexpr unsigned STDOUT_CLOSED = 1u << 1;

// Frees the heap buffers and closes the recording; returns 0, the status of a
// successful run.
static int release_buffers(ConverterState* s) {
    free(s->image);
    s->image = nullptr;
    free(s->planes);
    s->planes = nullptr;
    free(s->payload);
    s->payload = nullptr;
    close_recording(&s->source);
    return 0;
}

static int fail(ConverterState* s, FILE* err, const char* message) {
    release_buffers(s);
    fputs(message, err);
    return 1;
}

static int fail_run(ConverterState* s, FILE* err, const char* message) {
    release_buffers(s);
    close_target(&s->output);
    fputs(message, err);
    return 1;
}

static void print_summary(ConverterState* s, const char* target, FILE* err) {
    int64_t written = static_cast<int64_t>(s->output.bytes_written);
    if (written == 0) {
        int64_t measured = file_size_by_name(target);
        if (measured > 0) written = measured;
    }
    SizeFigure f = size_figure(written);
    fprintf(err, "%d frames (%d unused), %d.%02d Mbytes.\n", s->frames_done, s->frames_unused, f.whole,
            f.hundredths);
}

static int convert(ConverterState* s, const char* target, const RunSettings& settings, FILE* err) {
    const RecordingHeader& h = s->header;
    s->payload = static_cast<uint8_t*>(malloc(static_cast<size_t>(max_payload(h.version))));
    s->planes = static_cast<uint8_t*>(malloc(3 * static_cast<size_t>(plane_pixels(h)) + PLANE_ROOM));
    if (!s->payload || !s->planes) return fail_run(s, err, "error: cannot setup decoder!\n");
    const TargetSettings target_settings = {s->fourcc, settings.limits, settings.stdout_closed};
    const TargetOpening opening = open_target(&s->output, target, target_settings, h, s->source.stream);
    if (opening == TARGET_REFUSED) return fail_run(s, err, "error: cannot create target!\n");
    if (opening == TARGET_CODEC_REFUSED) return fail_run(s, err, "error: something went wrong!\n");
    // From here on Ctrl-C ends the run at a frame boundary with the file
    // finished.
    install_interrupt_handlers();

    const Picture picture = {s->image, picture_form(&s->output), h.width, h.height, s->planes};
    const StreamCode code = stream_code_for(h.version);
    while (s->frames_done < h.frame_count && !interrupt_requested()) {
        int32_t length = read_frame_record(&s->source, h, s->payload);
        if (length == 0) break;
        const uint8_t* payload_end = s->payload + length;
        const uint8_t* sound_start;
        PictureOutcome outcome = decode_picture(h, code, s->payload, payload_end, picture, &sound_start);
        if (outcome == PICTURE_BROKEN) break;
        if (outcome == PICTURE_EMPTY) s->frames_unused++;
        if (h.audio_samples != 0 && !decode_sound(h, code, sound_start, payload_end, s->audio)) break;
        s->frames_done++;
        if (!write_frame(&s->output, s->image, s->audio)) break;
        if (s->frames_done % 16 == 0) fprintf(err, "%d/%d\r", s->frames_done, h.frame_count);
    }
    close_target(&s->output);

    if (interrupt_requested()) {
        print_summary(s, target, err);
        release_buffers(s);
        end_as_interrupted();
    }
    if (s->source.bytes_consumed != s->source.source_size || s->output.write_failed)
        return fail(s, err, "error: something went wrong!\n");
    print_summary(s, target, err);
    return release_buffers(s);
}

int run_converter(const CommandLine& command_line, const RunSettings& settings, FILE* out, FILE* err) {
    ConverterState* s = &state;
    // A run starts from the zeroed state of a fresh process, also when it is
    // not the process's first (the fuzz target runs it again and again).
    *s = ConverterState{};
    memcpy(s->fourcc, command_line.fourcc, sizeof s->fourcc);

    s->image = static_cast<uint8_t*>(calloc(PICTURE_BUFFER_SIZE, 1));
    if (!s->image) return fail(s, err, "error: cannot open source!\n");
    if (!open_recording(&s->source, &s->header, command_line.source))
        return fail(s, err, "error: cannot open source!\n");

    print_description(err, s->header);
    if (!command_line.target) {
        print_estimate(out, s->header);
        // An estimate that reached no reader is not reported as given.
        if (settings.stdout_closed || fflush(out) != 0 || ferror(out))
            return fail(s, err, "error: something went wrong!\n");
        return release_buffers(s);
    }
    return convert(s, command_line.target, settings, err);
}

int movra_main(int argc, char** argv) {
    // Before anything is opened: a file must never become standard output
    // or error by taking a closed descriptor's number.
    const bool stdout_closed = (reopen_closed_standard_streams() & STDOUT_CLOSED) != 0;
    if (version_requested(argc, argv)) return !stdout_closed && print_version(stdout) ? 0 : 1;
    CommandLine command_line;
    if (!parse_command_line(argc, argv, &command_line)) {
        uint32_t codes[MAX_LISTED_CODES];
        print_usage(stdout, codes, installed_codes(codes, MAX_LISTED_CODES));
        return 1;
    }
    return run_converter(command_line, RunSettings{RAW_LAYOUT_LIMITS, stdout_closed}, stdout, stderr);
}
