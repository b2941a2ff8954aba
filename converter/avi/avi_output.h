// The AVI output of a conversion: an uncompressed AVI written strictly front
// to back, so that it can go into a pipe, or a compressed one written by the
// platform's AVI file library (codec_output.h).
#pragma once

#include <cstdint>
#include <cstdio>

#include "../decode/frame.h"
#include "../platform.h"
#include "../recording.h"
#include "picture_forms.h"
#include "raw_layout.h"
#include "target_writer.h"

enum AviMode { AVI_MODE_RAW, AVI_MODE_CODEC };

// The platform AVI library's file and stream handles (codec_output.cpp).
struct IAVIFile;
struct IAVIStream;

// A BITMAPINFOHEADER and a colour table of up to 256 entries.
constexpr int32_t CODEC_FORMAT_CAPACITY = 40 + 4 * MAX_PICTURE_COLOURS;

struct AviOutput {
    AviMode mode;
    RecordingHeader header;
    uint64_t bytes_written;  // the finished file's length (uncompressed only)
    bool write_failed;       // the target refused bytes that were written to it

    // Uncompressed: the target, the layout the header announced, the frames
    // handed to the target, and in OpenDML the RIFF being written and the
    // frame count at which its indexes are due.
    TargetWriter target;
    RawLayout layout;
    uint32_t frames_written;
    uint32_t riff;
    uint32_t riff_end;

    // Codec mode: the target's name, the library's file, the uncompressed
    // video stream, the compressing stream frames are written into, the PCM
    // stream, and the next video frame to write.
    const char* target_name;
    IAVIFile* avi_file;
    IAVIStream* video_stream;
    IAVIStream* compressed_stream;
    IAVIStream* audio_stream;
    int32_t video_position;
    // The form the picture is handed over in (picture_forms.h); its format
    // as given to the compressor and the stream: the header and, for the
    // 8-bit form, the colour table; the bytes of one frame in it; the
    // recording's colours, for the 8-bit form; and the buffer each frame is
    // made in, null for the 32-bit form, which is handed over in place.
    CodecForm form;
    uint8_t form_format[CODEC_FORMAT_CAPACITY];
    int32_t form_format_size;
    int32_t form_frame_bytes;
    PictureColours colours;
    uint8_t* form_frame;
};

// How an output came out of opening.
enum TargetOpening {
    TARGET_OPENED,
    TARGET_REFUSED,        // not a target that may be written, or it cannot be created
    TARGET_CODEC_REFUSED,  // no installed compressor serves the code, or takes the only form offered
    TARGET_CODEC_NO_FORM,  // the code's compressor takes none of the forms offered of these pictures
    TARGET_CODEC_NOT_SET_UP,  // the compressor took the picture but could not be set up
    TARGET_STOPPED,        // interrupted while the recording's colours were being found: nothing touched
};

// How the run finds the distinct colours of all of its recording's pictures
// (at most MAX_PICTURE_COLOURS), for a compressor that takes only the 8-bit
// form: `find` is called with `run`, before the target is touched.
enum ColourSearchOutcome { COLOURS_FOUND, COLOURS_TOO_MANY, COLOURS_STOPPED };
struct ColourSearch {
    ColourSearchOutcome (*find)(void* run, PictureColours* colours);
    void* run;
};

// What the run settles about its target besides its name.
struct TargetSettings {
    const char* fourcc;        // empty: the uncompressed AVI
    RawLayoutLimits limits;    // where the uncompressed layouts part
    bool stdout_closed;        // standard output was closed at start-up
    ColourSearch colours;      // codec mode, for the 8-bit form
};

// Opens the target in the output's mode: uncompressed (raw_writer.h) or,
// with a code, compressed (codec_output.h). `source` is the recording.
TargetOpening open_target(AviOutput* output, const char* name, const TargetSettings& settings,
                          const RecordingHeader& header, FILE* source);

// The form of the picture the output takes.
PictureForm picture_form(const AviOutput* output);

// Writes one frame's picture and sound; false when the frame could not be
// written.
bool write_frame(AviOutput* output, const uint8_t* picture, const uint8_t* audio);

// The one close of the output, in either mode; does nothing when no target
// is open.
void close_target(AviOutput* output);

// Whether `name` may become the target: not the recording being read
// (`source`), under any name or link, and not another recording, which a
// second recording name in place of a target would otherwise overwrite.
// Sets `kind` to what the name stands for now.
bool target_may_be_replaced(const char* name, FILE* source, TargetKind* kind);
