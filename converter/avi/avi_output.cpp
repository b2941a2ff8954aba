#include "avi_output.h"

#include "codec_output.h"
#include "raw_writer.h"

TargetOpening open_target(AviOutput* output, const char* name, const TargetSettings& settings,
                          const RecordingHeader& header, FILE* source) {
    output->mode = settings.fourcc[0] ? AVI_MODE_CODEC : AVI_MODE_RAW;
    if (output->mode == AVI_MODE_CODEC) return open_codec_target(output, name, settings, header, source);
    return open_raw_target(output, name, settings, header, source);
}

// The uncompressed AVI is written straight from the picture in its own rows;
// the codec output hands the library 4-byte pixels.
PictureForm picture_form(const AviOutput* output) {
    return output->mode == AVI_MODE_RAW ? PICTURE_ROWS : PICTURE_PIXELS;
}

bool write_frame(AviOutput* output, const uint8_t* picture, const uint8_t* audio) {
    if (output->mode == AVI_MODE_RAW) return write_raw_frame(output, picture, audio);
    return write_codec_frame(output, picture, audio);
}

void close_target(AviOutput* output) {
    if (output->mode == AVI_MODE_RAW)
        close_raw_target(output);
    else
        close_codec_target(output);
}

bool target_may_be_replaced(const char* name, FILE* source, TargetKind* kind) {
    // Creating the target would empty the recording it is about to read.
    if (same_file_as_path(source, name)) return false;
    uint8_t first[RECORDING_MAGIC_SIZE];
    size_t first_read = 0;
    *kind = inspect_target(name, first, sizeof first, &first_read);
    return !begins_with_recording_magic(first, first_read);
}
