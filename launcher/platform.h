// What the launcher does differently on Linux and on Windows: opening the
// files it examines, and starting the emulator.
#pragma once

#include <cstdio>

// The launcher's status when the emulator could not be started or its
// command line would not fit.
constexpr int START_FAILED_STATUS = 1;

// Opens `name` for reading when it is a regular file; a directory, FIFO,
// socket or device is never opened for reading, so nothing blocks on it.
FILE* open_regular_file(const char* name);

// Starts `executable_path`, a bare name being looked up by the platform's
// search for programs. Windows hands the emulator `command_line` (which the
// platform may write to); POSIX hands it `argument_vector`: the executable
// path, then every argument unchanged, ended by a null pointer. No command
// interpreter takes part. Returns null once the process exists, else the
// system's reason why it could not be started.
const char* start_emulator(const char* executable_path, char* command_line,
                           char* const* argument_vector);
