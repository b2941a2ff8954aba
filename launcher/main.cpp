#include <cstdio>
#include <cstring>

#include "choose.h"
#include "command_line.h"
#include "executable_path.h"
#include "file_buffer.h"
#include "platform.h"

// One line on standard error for a start that failed; nothing else is ever
// printed once an emulator has been chosen.
static int start_failed(const char* program, const char* reason) {
    fprintf(stderr, "gondo: cannot start %s: %s\n", program, reason);
    return START_FAILED_STATUS;
}

// The command line for `executable_path` in the file buffer, identification
// being over, then the start. The launcher's own argument vector, with the
// emulator in place of the launcher, is the emulator's.
static StartOutcome start_at(const char* executable_path, int argc, char** argv, const char** reason) {
    char* command_line = reinterpret_cast<char*>(file_buffer);
    if (build_command_line(executable_path, argc - 1, argv + 1, command_line, READ_LIMIT) < 0) {
        *reason = "the command line is longer than 32767 bytes";
        return START_REFUSED;
    }
    argv[0] = const_cast<char*>(executable_path);
    return start_emulator(executable_path, command_line, argv, reason);
}

int main(int argc, char** argv) {
    // Only as the one argument: beside others, "--version" is handed on to
    // the emulator like any option. The build defines the version text.
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        fputs("gondo " PROJECT_VERSION_TEXT "\n", stdout);
        return fflush(stdout) == 0 && !ferror(stdout) ? 0 : 1;
    }
    EmulatorId chosen = choose_emulator(argc - 1, argv + 1);
    if (chosen == EMULATOR_NONE) {
        fputs("usage: gondo file.. [option..]\n", stdout);
        return 1;
    }
    static char executable_path[READ_LIMIT];
    if (!build_executable_path(argv[0], chosen, executable_path, sizeof executable_path))
        return start_failed(EMULATOR_NAMES[chosen], "its path is longer than 32767 bytes");
    const char* reason = "";
    const StartOutcome outcome = start_at(executable_path, argc, argv, &reason);
    if (outcome == START_DONE) return 0;
    if (outcome == START_NOT_FOUND) {
        // Reached through a link, or by a name found elsewhere, the launcher
        // also looks beside its own executable. Where the emulator is missing
        // there too, the first place is the one named.
        static char first_reason[512];
        snprintf(first_reason, sizeof first_reason, "%s", reason);
        static char own_path[READ_LIMIT];
        static char beside_self[READ_LIMIT];
        if (own_executable_path(own_path, sizeof own_path) &&
            build_executable_path(own_path, chosen, beside_self, sizeof beside_self) &&
            strcmp(beside_self, executable_path) != 0) {
            const StartOutcome second = start_at(beside_self, argc, argv, &reason);
            if (second == START_DONE) return 0;
            if (second != START_NOT_FOUND) return start_failed(beside_self, reason);
        }
        return start_failed(executable_path, first_reason);
    }
    return start_failed(executable_path, reason);
}
