#include "movra.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "avi/codec_output.h"
#include "converter_state.h"
#include "decode/frame.h"
#include "file_access.h"
#include "messages.h"
#include "platform.h"

static ConverterState state;

// Enough for any machine's compressors.
constexpr int32_t MAX_LISTED_CODES = 1024;

// Frees the heap buffers and closes the recording; returns 0, the status of a
// successful run.
static int release_buffers(ConverterState* s) {
    free(s->image);
    s->image = nullptr;
    free_frames_ahead(&s->ahead);
    close_recording(&s->source);
    return 0;
}

// Ends a failed run: the buffers freed, a target that is open closed (and
// finished for the frames it holds), and `message` printed; returns 1, the
// status of a failed run.
static int fail(ConverterState* s, FILE* err, const char* message) {
    release_buffers(s);
    close_target(&s->output);
    print_text(err, "%s", message);
    return 1;
}

// The suffixes of the containers that a target's name may promise instead
// of an AVI.
static const char* const OTHER_CONTAINERS[] = {".mp4", ".mkv", ".mov", ".webm"};

// The other container's suffix that `name` ends in, in any letter case, or
// null.
static const char* other_container_suffix(const char* name) {
    const size_t length = strlen(name);
    for (const char* suffix : OTHER_CONTAINERS) {
        const size_t n = strlen(suffix);
        if (length <= n) continue;
        size_t i = 0;
        while (i < n && tolower(static_cast<unsigned char>(name[length - n + i])) == suffix[i]) i++;
        if (i == n) return name + length - n;
    }
    return nullptr;
}

static void print_summary(ConverterState* s, const char* target, FILE* err) {
    int64_t written = static_cast<int64_t>(finished_length(&s->output));
    if (written == 0) {
        int64_t measured = file_size_by_name(target);
        if (measured > 0) written = measured;
    }
    SizeFigure f = size_figure(written);
    print_text(err, "%d frames (%d unused), %d.%02d Mbytes.\n", s->frames_done, s->frames_unused, f.whole,
            f.hundredths);
}

// The frame the picture took from its slot: counted and written. False
// when the run stops at it: a broken picture or sound, or a target that
// refused the frame.
static bool count_and_write_frame(ConverterState* s, const FrameSlot* slot) {
    const RecordingHeader& h = s->header;
    if (slot->outcome == PICTURE_BROKEN) return false;
    if (slot->outcome == PICTURE_EMPTY) s->frames_unused++;
    if (h.audio_samples != 0 && !slot->sound_whole) return false;
    s->frames_done++;
    return write_frame(&s->output, s->image, slot->audio);
}

// The distinct colours of every picture the conversion writes, for a
// compressor that takes only 8-bit pictures with a colour table: each
// record is decoded as the conversion decodes it, into the picture, in the
// run's own buffers before the conversion uses them, until a record stops
// the conversion; the picture is then left to be started again, and the
// recording is read again from its first record. An interrupt stops the
// search.
static ColourSearchOutcome find_recording_colours(void* run, PictureColours* colours) {
    ConverterState* s = static_cast<ConverterState*>(run);
    const RecordingHeader& h = s->header;
    start_opaque_picture(s->image, h.width * h.height);
    ColourSearchOutcome outcome = COLOURS_FOUND;
    for (int32_t frames = 0; frames < h.frame_count; frames++) {
        if (interrupt_requested()) {
            outcome = COLOURS_STOPPED;
            break;
        }
        FrameSlot* slot;
        if (!read_frames_ahead(&s->ahead, &s->source) ||
            take_frame_slot(&s->ahead, s->image, PICTURE_PIXELS, &slot) != FRAME_TAKEN)
            break;
        const bool written = slot->outcome != PICTURE_BROKEN && (h.audio_samples == 0 || slot->sound_whole);
        // A picture that did not change holds the colours found before,
        // but for the black one a recording may begin with.
        const bool shown = slot->outcome == PICTURE_CHANGED || frames == 0;
        if (!give_back_frame_slot(&s->ahead, slot) || !written) break;
        if (shown && !add_picture_colours(colours, s->image, h.width * h.height)) {
            outcome = COLOURS_TOO_MANY;
            break;
        }
    }
    rewind_frames_ahead(&s->ahead);
    rewind_recording(&s->source);
    return outcome;
}

static int convert(ConverterState* s, const char* target, const RunSettings& settings, FILE* err) {
    const RecordingHeader& h = s->header;
    // Ctrl-C is noted from here on, before anything is created: noted before
    // the target is opened, it ends the run with nothing touched; later, at
    // the next frame, with the file finished.
    install_interrupt_handlers();
    if (!set_up_frames_ahead(&s->ahead, h, plan_frames_ahead(h, available_processors())))
        return fail(s, err, "error: cannot setup decoder!\n");
    if (interrupt_requested()) {
        release_buffers(s);
        end_as_interrupted();
    }
    const TargetSettings target_settings = {s->fourcc, settings.limits, settings.stdout_closed,
                                            ColourSearch{find_recording_colours, s}};
    const TargetOpening opening = open_target(&s->output, target, target_settings, h, s->source.stream);
    if (opening == TARGET_STOPPED) {
        release_buffers(s);
        end_as_interrupted();
    }
    if (opening == TARGET_REFUSED) return fail(s, err, "error: cannot create target!\n");
    if (opening == TARGET_CODEC_NO_FORM)
        print_text(err, "movra: the %s compressor cannot compress these pictures\n", s->fourcc);
    if (opening == TARGET_CODEC_NOT_SET_UP) print_text(err, "movra: the %s compressor could not be set up\n", s->fourcc);
    if (opening != TARGET_OPENED) return fail(s, err, "error: something went wrong!\n");
    if (picture_form(&s->output) == PICTURE_PIXELS) start_opaque_picture(s->image, h.width * h.height);
    // The name is the user's; what it promises is said once.
    if (const char* suffix = other_container_suffix(target))
        print_text(err, "movra: warning: %s is written as an AVI, not as %s\n", target, suffix);

    // Records are read ahead into the slots and taken in turn; the recording
    // counts as read up to the end of the last record taken.
    start_frames_ahead_workers(&s->ahead);
    int64_t consumed = s->source.bytes_consumed;
    for (;;) {
        if (!read_frames_ahead(&s->ahead, &s->source) || interrupt_requested()) break;
        FrameSlot* slot;
        if (take_frame_slot(&s->ahead, s->image, picture_form(&s->output), &slot) != FRAME_TAKEN) break;
        consumed = slot->consumed_after;
        const bool taken = count_and_write_frame(s, slot);
        if (!give_back_frame_slot(&s->ahead, slot) || !taken) break;
        if (s->frames_done % 16 == 0) print_text(err, "%d/%d\r", s->frames_done, h.frame_count);
    }
    stop_frames_ahead(&s->ahead);
    close_target(&s->output);

    if (interrupt_requested()) {
        print_summary(s, target, err);
        release_buffers(s);
        end_as_interrupted();
    }
    if (consumed != s->source.source_size || target_failed(&s->output))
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
    if (!open_recording(&s->source, &s->header, command_line.source)) {
        if (s->source.not_regular) print_text(err, "movra: %s is not a regular file\n", command_line.source);
        return fail(s, err, "error: cannot open source!\n");
    }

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
    ignore_write_signals();
    if (version_requested(argc, argv)) return !stdout_closed && print_version(stdout) ? 0 : 1;
    CommandLine command_line;
    if (!parse_command_line(argc, argv, &command_line)) {
        uint32_t codes[MAX_LISTED_CODES];
        print_usage(stdout, codes, installed_codes(codes, MAX_LISTED_CODES));
        return 1;
    }
    return run_converter(command_line, RunSettings{RAW_LAYOUT_LIMITS, stdout_closed}, stdout, stderr);
}
