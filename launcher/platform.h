// What the launcher does differently on Linux and on Windows: the form of
// paths, opening the files it examines, finding its own executable,
// starting the emulator, writing its messages, and showing a failure to a
// user who sees neither standard stream.
#pragma once

#include <cstddef>
#include <cstdio>

// The character between a path's directories ('/', '\\'), and what follows
// an executable's name ("", ".exe").
extern const char DIRECTORY_SEPARATOR;
extern const char EXECUTABLE_SUFFIX[];

// Opens `name` for reading when it is a regular file; a directory, FIFO,
// socket or device is never opened for reading, so nothing blocks on it.
FILE* open_regular_file(const char* name);

// The launcher's own executable as the system resolves it, links followed
// (/proc/self/exe on Linux, the module's file name on Windows), into `out`.
// False when the system does not tell or the path does not fit.
bool own_executable_path(char* out, size_t capacity);

enum StartOutcome {
    START_DONE,       // the process exists
    START_NOT_FOUND,  // nothing of that name there, or on the search path
    START_REFUSED,    // something is there, or the system said no
};

// Starts `executable_path`, a bare name being looked up by the platform's
// search for programs. Windows hands the emulator `command_line` (which the
// platform may write to); POSIX hands it `argument_vector`: the executable
// path, then every argument unchanged, ended by a null pointer. No command
// interpreter takes part. Unless the process exists, `*reason` is the
// system's reason why it could not be started.
StartOutcome start_emulator(const char* executable_path, char* command_line,
                            char* const* argument_vector, const char** reason);

// Writes `text`, UTF-8, to the standard stream `stream`. On a Windows
// console it goes through the console's wide-character calls, each line end
// as CR LF, so that names in any script show right whatever the console's
// code page; into a file or a pipe, and on POSIX, its bytes go as they are
// (CR LF on Windows, by the stream's text mode). False when it could not be
// written whole.
bool write_message(FILE* stream, const char* text);

// Shows a failure where a user started from the desktop sees it, beside
// its line on a standard stream: `summary` in a few words, `line` the
// message as printed, without its line end (UTF-8 both). On Linux a
// desktop notification, when standard error is no terminal and a desktop
// session is there (a session bus, and DISPLAY or WAYLAND_DISPLAY); it
// waits at most about a second for the notification service. On Windows
// the windowed launcher shows a message box, and the console launcher
// nothing more, its console showing the line.
void show_failure(const char* summary, const char* line);
