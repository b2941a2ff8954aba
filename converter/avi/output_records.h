// What the two modes of the AVI output share: the record each mode keeps
// its state in, the settings and outcome of opening a target, the check of
// a target's name, and the form of the picture each mode takes.
// avi_output.h holds a record of each mode and dispatches on the mode;
// raw_writer.h and codec_output.h each work on their own record.
#pragma once

#include <cstdint>
#include <cstdio>

#include "../decode/frame.h"
#include "../platform.h"
#include "../recording.h"
#include "picture_forms.h"
#include "raw_layout.h"
#include "target_writer.h"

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

// The form of the picture each mode takes (decode/frame.h): the
// uncompressed AVI is written straight from the picture in its own rows;
// the codec output hands the library 4-byte pixels.
constexpr PictureForm RAW_PICTURE_FORM = PICTURE_ROWS;
constexpr PictureForm CODEC_PICTURE_FORM = PICTURE_PIXELS;

// The uncompressed output (raw_writer.h): the recording's header, the
// target (whose `failed` tells whether the file came out whole), the layout
// the header announced, the frames handed to the target, and in OpenDML the
// RIFF being written and the frame count at which its indexes are due.
struct RawOutput {
    RecordingHeader header;
    TargetWriter target;
    RawLayout layout;
    uint32_t frames_written;
    uint32_t riff;
    uint32_t riff_end;
    uint64_t bytes_written;  // the finished file's length
};

// The platform AVI library's file and stream handles (codec_output.cpp).
struct IAVIFile;
struct IAVIStream;

// A BITMAPINFOHEADER and a colour table of up to 256 entries.
constexpr int32_t CODEC_FORMAT_CAPACITY = 40 + 4 * MAX_PICTURE_COLOURS;

// The codec output (codec_output.h): the recording's header, the target's
// name, the library's file, the uncompressed video stream, the compressing
// stream frames are written into, the PCM stream, and the next video frame
// to write.
struct CodecOutput {
    RecordingHeader header;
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
    bool write_failed;  // the library refused a frame, or the finished file is not whole
};

// Whether `name` may become the target: not the recording being read
// (`source`), under any name or link, and not another recording, which a
// second recording name in place of a target would otherwise overwrite.
// Sets `kind` to what the name stands for now.
bool target_may_be_replaced(const char* name, FILE* source, TargetKind* kind);
