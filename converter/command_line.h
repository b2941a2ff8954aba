// The converter's command line, usage text and description lines.
#pragma once

#include <cstdint>
#include <cstdio>

#include "recording.h"

// The release date, YYYYMMDD, as the usage text's first line shows it; the
// build defines it from the project version.
constexpr const char* MOVRA_VERSION = PROJECT_VERSION_TEXT;

struct CommandLine {
    const char* source;  // null when none was given
    const char* target;  // null: describe and estimate only
    char fourcc[5];      // empty when none was given
};

// False when the usage text is to be shown: help asked for, no source, a
// third argument not of four characters, or a fourth argument.
bool parse_command_line(int argc, char** argv, CommandLine* command_line);

// The usage text, ending with the installed compressors' codes, ten to a
// line.
void print_usage(FILE* out, const uint32_t* codes, int32_t count);

// True when the only argument is "--version"; anywhere else, or with other
// arguments, it is a path like any other.
bool version_requested(int argc, char** argv);
// "movra VERSION" on a line; false when it could not be written.
bool print_version(FILE* out);

struct SizeFigure {
    int32_t whole;       // megabytes
    int32_t hundredths;  // 3 to 96, in steps of 3
};
SizeFigure size_figure(int64_t bytes);

void print_description(FILE* out, const RecordingHeader& header);
void print_estimate(FILE* out, const RecordingHeader& header);

