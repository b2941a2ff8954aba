#include "avi_output.h"

#include "codec_output.h"

void close_target(AviOutput* output) {
    if (output->mode == AVI_MODE_RAW)
        close_raw_target(output);
    else
        close_codec_target(output);
}
