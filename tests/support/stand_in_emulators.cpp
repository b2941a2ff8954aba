/*
 * Writes shell scripts that record how they were called, and polls in steps of 10 ms for records
 * and for the ends of child processes.
 */
#include "stand_in_emulators.h"

#include <errno.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

#include "temp_dir.h"

const char* const STAND_IN_NAMES[4] = {"kelpa", "tunso", "fibra", "dorel"};

static void pause_a_step() {
    timespec step = {0, 10 * 1000 * 1000};
    nanosleep(&step, nullptr);
}

bool write_script_stand_in(const std::string& path, const std::string& record, const std::string& then) {
    // The shell's printf repeats its format for each argument, so every field ends in a NUL. The
    // record's path stands in single quotes and must hold none.
    const std::string script = "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > '" + record + "'\n" + then;
    return write_bytes(path, std::vector<uint8_t>(script.begin(), script.end())) && chmod(path.c_str(), 0755) == 0;
}

bool reap_all(int* count) {
    for (int step = 0; step < 3000; step++) {
        const pid_t pid = waitpid(-1, nullptr, WNOHANG);
        if (pid > 0) {
            (*count)++;
            // Each reaped child restarts the limit of about 30 seconds.
            step = 0;
        } else if (pid < 0 && errno == ECHILD) {
            return true;
        } else {
            pause_a_step();
        }
    }
    return false;
}

std::vector<std::string> wait_for_record(const std::string& path, size_t fields) {
    for (int step = 0; step < 1000; step++) {
        std::vector<std::string> record = split_nul(read_text(path));
        if (record.size() >= fields) return record;
        pause_a_step();
    }
    // After about ten seconds the caller gets what there is, perhaps fewer fields.
    return split_nul(read_text(path));
}
