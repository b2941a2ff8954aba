// Recordings of the writer's moving test picture and tone, with the pictures
// and sound a converter must give back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jvq_writer.h"

jvq::RecordingParams params(int version, int width, int height, int rate, int samples, int format);

struct Recording {
    std::vector<uint8_t> pictures;  // every frame's expected picture, top-down bgr24
    std::vector<uint8_t> sound;     // all sound, interleaved PCM
};

// Odd forms of a recording, for the failure paths.
struct RecordingShape {
    int empty_every = 0;        // every Nth record has empty planes
    int32_t frame_count = -1;   // the header's count; -1: the records
    bool broken_last = false;   // the last record's payload does not decode
    bool stray_byte = false;    // one byte after the last record
    int colours = 0;            // at most this many colours in all pictures (jvq::reduce_colours); 0: any
};

// Writes `frames` records to `path`; false results show as test failures.
Recording make_recording(const std::string& path, const jvq::RecordingParams& p, int frames,
                         const RecordingShape& shape = {});

// Writes `frames` records of empty planes and no sound: any length costs a
// few bytes a frame, and converts into frames of the black picture.
void make_empty_recording(const std::string& path, const jvq::RecordingParams& p, int frames);

// The frame count of the converter's summary line ("N frames (U unused),
// S Mbytes.") in its standard error; 0 when there is none.
int summary_frame_count(const std::string& err);
