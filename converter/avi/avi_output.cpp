/*
 * Sends each call to the raw or the codec writer by the mode that open_target stores, so the other
 * functions give a meaningful answer only after it.
 */
#include "avi_output.h"

#include "codec_output.h"
#include "raw_writer.h"

TargetOpening open_target(AviOutput* output, const char* name, const TargetSettings& settings,
                          const RecordingHeader& header, FILE* source) {
    // A fourcc whose first character is zero means uncompressed. The mode is set before either
    // opening is tried, so a close after a failed opening still reaches the record that opening
    // used.
    output->mode = settings.fourcc[0] ? AVI_MODE_CODEC : AVI_MODE_RAW;
    if (output->mode == AVI_MODE_CODEC) return open_codec_target(&output->codec, name, settings, header, source);
    return open_raw_target(&output->raw, name, settings, header, source);
}

PictureForm picture_form(const AviOutput* output) {
    return output->mode == AVI_MODE_RAW ? RAW_PICTURE_FORM : CODEC_PICTURE_FORM;
}

bool write_frame(AviOutput* output, const uint8_t* picture, const uint8_t* audio) {
    if (output->mode == AVI_MODE_RAW) return write_raw_frame(&output->raw, picture, audio);
    return write_codec_frame(&output->codec, picture, audio);
}

void close_target(AviOutput* output) {
    // AVI_MODE_RAW is 0, so a zero-initialised output that was never opened takes the raw branch.
    if (output->mode == AVI_MODE_RAW)
        close_raw_target(&output->raw);
    else
        close_codec_target(&output->codec);
}

bool target_failed(const AviOutput* output) {
    return output->mode == AVI_MODE_RAW ? output->raw.target.failed : output->codec.write_failed;
}

uint64_t finished_length(const AviOutput* output) {
    // A result of 0 in codec mode means no length is reported, not an empty file.
    return output->mode == AVI_MODE_RAW ? output->raw.bytes_written : 0;
}
