#include "choose.h"

#include <cstdio>

#include "identify.h"
#include "platform.h"

EmulatorId choose_emulator(LauncherState* state, int count, const char* const* arguments) {
    EmulatorId chosen = EMULATOR_NONE;
    for (int i = 0; i < count; i++) {
        // An argument that does not open as a regular file is an option, a
        // stray name, a directory or a device: it is handed on to the
        // emulator but plays no part here.
        FILE* file = open_regular_file(arguments[i]);
        if (!file) continue;
        size_t length = fread(state->file_buffer, 1, READ_LIMIT, file);
        fclose(file);
        EmulatorId result = EMULATOR_NONE;
        if (length >= static_cast<size_t>(MIN_FILE_BYTES))
            result = identify_file(arguments[i], state->file_buffer, static_cast<int32_t>(length));
        if (result != EMULATOR_NONE) {
            chosen = result;
        } else if (chosen == EMULATOR_NONE) {
            return EMULATOR_NONE;
        }
    }
    return chosen;
}
