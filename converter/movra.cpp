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

// Which standard descriptors were closed when the program started.
constexpr unsigned STDOUT_CLOSED = 1u << 1;

// Frees the heap buffers and closes the recording; returns 0, the status of a
// successful run.
static int release_buffers(ConverterState* s) {
    free(s->image);
    s->image = nullptr;
    for (FrameSlot& slot : s->slots) free_frame_slot(&slot);
    free_payload_ring(&s->payloads);
    close_recording(&s->source);
    return 0;
}

static int fail(ConverterState* s, FILE* err, const char* message) {
    release_buffers(s);
    print_text(err, "%s", message);
    return 1;
}

static int fail_run(ConverterState* s, FILE* err, const char* message) {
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
    int64_t written = static_cast<int64_t>(s->output.bytes_written);
    if (written == 0) {
        int64_t measured = file_size_by_name(target);
        if (measured > 0) written = measured;
    }
    SizeFigure f = size_figure(written);
    print_text(err, "%d frames (%d unused), %d.%02d Mbytes.\n", s->frames_done, s->frames_unused, f.whole,
            f.hundredths);
}

// The next frame of the conversion, from its slot: decoded ahead and now
// combined with the picture, or decoded here. False when the run stops at
// it: a broken picture or sound, or a target that refused the frame.
static bool take_frame(ConverterState* s, const StreamCode& code, FramesAhead* ahead, FrameSlot* slot) {
    const RecordingHeader& h = s->header;
    const Picture picture = {s->image, picture_form(&s->output), h.width, h.height, slot->planes};
    PictureOutcome outcome;
    bool sound_whole;
    if (slot->ahead) {
        finish_frame_slot(ahead, slot);
        outcome = slot->outcome;
        if (outcome == PICTURE_CHANGED) xor_planes_into_picture(h, picture, slot->planes);
        sound_whole = slot->sound_whole;
    } else {
        const uint8_t* payload_end = slot->payload + slot->length;
        const uint8_t* sound_start;
        outcome = decode_picture(h, code, slot->payload, payload_end, picture, &sound_start);
        sound_whole = outcome != PICTURE_BROKEN && h.audio_samples != 0 &&
                      decode_sound(h, code, sound_start, payload_end, slot->audio);
    }
    if (outcome == PICTURE_BROKEN) return false;
    if (outcome == PICTURE_EMPTY) s->frames_unused++;
    if (h.audio_samples != 0 && !sound_whole) return false;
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
    const StreamCode code = stream_code_for(h.version);
    const Picture picture = {s->image, PICTURE_PIXELS, h.width, h.height, s->slots[0].planes};
    start_opaque_picture(s->image, h.width * h.height);
    ColourSearchOutcome outcome = COLOURS_FOUND;
    for (int32_t frames = 0; frames < h.frame_count; frames++) {
        if (interrupt_requested()) {
            outcome = COLOURS_STOPPED;
            break;
        }
        const int32_t length = read_record_length(&s->source, h);
        if (length == 0) break;
        uint8_t* payload = payload_room(&s->payloads, length);
        const bool whole = read_record_payload(&s->source, payload, length) && hold_payload(&s->payloads, payload, length);
        const uint8_t* sound_start;
        const PictureOutcome decoded =
            whole ? decode_picture(h, code, payload, payload + length, picture, &sound_start) : PICTURE_BROKEN;
        const bool written = decoded != PICTURE_BROKEN &&
                             (h.audio_samples == 0 ||
                              decode_sound(h, code, sound_start, payload + length, s->slots[0].audio));
        if (whole) give_back_oldest_payload(&s->payloads, nullptr);
        if (!written) break;
        // A picture that did not change holds the colours found before,
        // but for the black one a recording may begin with.
        const bool shown = decoded == PICTURE_CHANGED || frames == 0;
        if (shown && !add_picture_colours(colours, s->image, h.width * h.height)) {
            outcome = COLOURS_TOO_MANY;
            break;
        }
    }
    seek_stream(s->source.stream, RECORDING_HEADER_SIZE, SEEK_SET);
    s->source.bytes_consumed = RECORDING_HEADER_SIZE;
    return outcome;
}

static int convert(ConverterState* s, const char* target, const RunSettings& settings, FILE* err) {
    const RecordingHeader& h = s->header;
    // Ctrl-C is noted from here on, before anything is created: noted before
    // the target is opened, it ends the run with nothing touched; later, at
    // the next frame, with the file finished.
    install_interrupt_handlers();
    const FramesAheadPlan plan = plan_frames_ahead(h, available_processors());
    s->slot_count = plan.slots;
    for (int32_t i = 0; i < s->slot_count; i++)
        if (!allocate_frame_slot(&s->slots[i], h)) return fail_run(s, err, "error: cannot setup decoder!\n");
    if (!allocate_payload_ring(&s->payloads, h, plan)) return fail_run(s, err, "error: cannot setup decoder!\n");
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
    if (opening == TARGET_REFUSED) return fail_run(s, err, "error: cannot create target!\n");
    if (opening == TARGET_CODEC_NO_FORM)
        print_text(err, "movra: the %s compressor cannot compress these pictures\n", s->fourcc);
    if (opening == TARGET_CODEC_NOT_SET_UP) print_text(err, "movra: the %s compressor could not be set up\n", s->fourcc);
    if (opening != TARGET_OPENED) return fail_run(s, err, "error: something went wrong!\n");
    if (picture_form(&s->output) == PICTURE_PIXELS) start_opaque_picture(s->image, h.width * h.height);
    // The name is the user's; what it promises is said once.
    if (const char* suffix = other_container_suffix(target))
        print_text(err, "movra: warning: %s is written as an AVI, not as %s\n", target, suffix);

    // Records are read into the slots in turn, up to one for each while
    // their payloads find room, and taken in the same turn; the recording
    // counts as read up to the end of the last record taken.
    const StreamCode code = stream_code_for(h.version);
    FramesAhead* ahead = start_frames_ahead(plan, h, code);
    int32_t first = 0, in_flight = 0, records_read = 0;
    int32_t waiting = 0;  // the length of a record whose payload waits for room
    bool reading = true;
    int64_t consumed = s->source.bytes_consumed;
    for (;;) {
        while (reading && in_flight < s->slot_count && records_read < h.frame_count) {
            if (waiting == 0) waiting = read_record_length(&s->source, h);
            if (waiting == 0) {
                reading = false;
                break;
            }
            FrameSlot* slot = &s->slots[(first + in_flight) % s->slot_count];
            slot->payload = payload_room(&s->payloads, waiting);
            if (!slot->payload) break;  // until the oldest is taken
            slot->length = waiting;
            waiting = 0;
            if (!read_record_payload(&s->source, slot->payload, slot->length) ||
                !hold_payload(&s->payloads, slot->payload, slot->length)) {
                // Nothing more is read.
                reading = false;
                break;
            }
            slot->consumed_after = s->source.bytes_consumed;
            slot->ahead = ahead && goes_by_planes_ahead(h, slot->length);
            if (slot->ahead) hand_frame_slot(ahead, slot);
            in_flight++;
            records_read++;
        }
        if (in_flight == 0 || interrupt_requested()) break;
        FrameSlot* slot = &s->slots[first];
        first = (first + 1) % s->slot_count;
        in_flight--;
        consumed = slot->consumed_after;
        const bool taken = take_frame(s, code, ahead, slot);
        const bool given_back =
            give_back_oldest_payload(&s->payloads, in_flight > 0 ? s->slots[first].payload : nullptr);
        if (!taken || !given_back) break;
        if (s->frames_done % 16 == 0) print_text(err, "%d/%d\r", s->frames_done, h.frame_count);
    }
    stop_frames_ahead(ahead);
    close_target(&s->output);

    if (interrupt_requested()) {
        print_summary(s, target, err);
        release_buffers(s);
        end_as_interrupted();
    }
    if (consumed != s->source.source_size || s->output.write_failed)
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
