// Stand-ins for the four emulators that the launcher starts: each records
// the argument vector it was started with, NUL-separated, in a file that the
// test reads back; and the waits for what the launcher leaves behind.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The emulators' executables, without the platform's suffix.
extern const char* const STAND_IN_NAMES[4];

// A stand-in script at `path` that writes "$0" and its arguments into
// `record`, then runs `then`; only shell built-ins, so that it is one process
// whatever PATH holds. False when it cannot be written.
bool write_script_stand_in(const std::string& path, const std::string& record, const std::string& then = "");

// Waits for every process that the launcher left behind, the test being
// their subreaper (PR_SET_CHILD_SUBREAPER), counting them into `*count`;
// false if one still runs after half a minute.
bool reap_all(int* count);

// The fields of the record at `path` once it holds at least `fields` of
// them, or after ten seconds whatever it holds: the launcher does not wait
// for the emulator it starts.
std::vector<std::string> wait_for_record(const std::string& path, size_t fields);
