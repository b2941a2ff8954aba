// The converter's one program-wide state record.
#pragma once

#include <cstdint>

#include "avi/avi_output.h"
#include "frames_ahead.h"
#include "recording.h"

struct ConverterState {
    RecordingSource source;
    RecordingHeader header;
    uint8_t* image;    // the persistent picture, bottom-up (decode/frame.h)
    FramesAhead ahead;  // the records read ahead of the picture
    int32_t frames_done;
    int32_t frames_unused;
    char fourcc[5];  // empty when none was given
    AviOutput output;
};

