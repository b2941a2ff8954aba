// The converter's one program-wide state record.
#pragma once

#include <cstdint>

#include "avi/avi_output.h"
#include "recording.h"

struct ConverterState {
    RecordingSource source;
    RecordingHeader header;
    uint8_t* image;    // the persistent picture, bottom-up (decode/frame.h)
    uint8_t* planes;   // the current frame's planes, for a payload decoded into them
    uint8_t* payload;  // the current frame record's payload
    uint8_t audio[AUDIO_BUFFER_SIZE];  // the current frame's interleaved sound
    int32_t frames_done;
    int32_t frames_unused;
    char fourcc[5];  // empty when none was given
    AviOutput output;
};

