#include <cstdio>
#include <cstring>

#include "choose.h"
#include "command_line.h"
#include "executable_path.h"
#include "launcher_state.h"
#include "platform.h"

// The launcher's status when the emulator could not be started or its
// command line would not fit.
constexpr int START_FAILED_STATUS = 1;

// One line on standard error for a start that failed, shown on the desktop
// too; nothing else is ever printed once an emulator has been chosen.
static int start_failed(LauncherState* state, const char* program, const char* reason) {
    snprintf(state->message, MESSAGE_CAPACITY, "gondo: cannot start %s: %s\n", program, reason);
    write_message(stderr, state->message);
    const size_t length = strlen(state->message);
    if (length > 0 && state->message[length - 1] == '\n') state->message[length - 1] = '\0';
    show_failure("The emulator could not be started", state->message);
    return START_FAILED_STATUS;
}

// The command line for `executable_path` in the file buffer, identification
// being over, then the start. The launcher's own argument vector, with the
// emulator in place of the launcher, is the emulator's.
static StartOutcome start_at(LauncherState* state, const char* executable_path, int argc, char** argv,
                             const char** reason) {
    char* command_line = reinterpret_cast<char*>(state->file_buffer);
    if (build_command_line(executable_path, argc - 1, argv + 1, command_line, COMMAND_LINE_CAPACITY) < 0) {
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
    // Zeros at start, as a static record is.
    static LauncherState state;
    EmulatorId chosen = choose_emulator(&state, argc - 1, argv + 1);
    if (chosen == EMULATOR_NONE) {
        write_message(stdout, "usage: gondo file.. [option..]\n");
        show_failure("No emulator for these files", "usage: gondo file.. [option..]");
        return 1;
    }
    if (!build_executable_path(argv[0], chosen, state.executable_path, PATH_CAPACITY))
        return start_failed(&state, EMULATOR_NAMES[chosen], "its path is longer than 32767 bytes");
    const char* reason = "";
    const StartOutcome outcome = start_at(&state, state.executable_path, argc, argv, &reason);
    if (outcome == START_DONE) return 0;
    if (outcome == START_REFUSED) return start_failed(&state, state.executable_path, reason);
    // Reached through a link, or by a name found elsewhere, the launcher
    // also looks beside its own executable. Where the emulator is missing
    // there too, the first place is the one named.
    // The system's text may be overwritten by the second attempt's.
    char first_reason[512];
    snprintf(first_reason, sizeof first_reason, "%s", reason);
    if (own_executable_path(state.own_path, PATH_CAPACITY) &&
        build_executable_path(state.own_path, chosen, state.beside_self, PATH_CAPACITY) &&
        strcmp(state.beside_self, state.executable_path) != 0) {
        const StartOutcome second = start_at(&state, state.beside_self, argc, argv, &reason);
        if (second == START_DONE) return 0;
        if (second == START_REFUSED) return start_failed(&state, state.beside_self, reason);
    }
    return start_failed(&state, state.executable_path, first_reason);
}
