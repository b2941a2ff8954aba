// The converter's run: the command line, then the description and estimate,
// or the conversion with its frame loop, progress, end check and summary.
#pragma once

#include <cstdio>

#include "avi/raw_layout.h"
#include "command_line.h"

// The whole program on its arguments and the standard streams; returns the
// exit status.
int movra_main(int argc, char** argv);

// What a run takes besides its command line.
struct RunSettings {
    RawLayoutLimits limits;  // where the uncompressed layouts part
    bool stdout_closed;      // standard output was closed at start-up
};

// Describes, estimates or converts the command line's recording: the
// estimate goes to `out`, description, progress, summary and errors to
// `err`; an uncompressed AVI on "-" to standard output. Returns the exit
// status, or ends the program as interrupted.
int run_converter(const CommandLine& command_line, const RunSettings& settings, FILE* out, FILE* err);
