// Start of the emulator as a process of its own, without waiting for it.
#pragma once

// The launcher's status when the emulator could not be started or its
// command line would not fit.
constexpr int START_FAILED_STATUS = 1;

// Starts `executable_path`, a bare name being looked up by the platform's
// search for programs. Windows hands the emulator `command_line` (which the
// platform may write to); POSIX hands it `argument_vector`: the executable
// path, then every argument unchanged, ended by a null pointer. No command
// interpreter takes part. Returns 0 once the process exists, else
// START_FAILED_STATUS.
int start_emulator(const char* executable_path, char* command_line, char* const* argument_vector);
