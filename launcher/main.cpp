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
    // Identification is over, so the file buffer takes the command line.
    char* command_line = reinterpret_cast<char*>(file_buffer);
    if (build_command_line(executable_path, argc - 1, argv + 1, command_line, READ_LIMIT) < 0)
        return start_failed(executable_path, "the command line is longer than 32767 bytes");
    // The launcher's own argument vector, with the emulator in place of the
    // launcher, is the emulator's.
    argv[0] = executable_path;
    const char* reason = start_emulator(executable_path, command_line, argv);
    return reason ? start_failed(executable_path, reason) : 0;
}
