// Choice of the emulator from all of the launcher's arguments.
#pragma once

#include "emulator_id.h"
#include "launcher_state.h"

// `arguments` are the launcher's arguments after its own path, in order.
// Reads the first bytes of each one that opens as a file into the state's
// file buffer.
// Returns the emulator of the last recognised file, or EMULATOR_NONE for the
// usage outcome: no arguments, none that opens, or an opened file that is too
// short or not recognised before any file has been recognised.
EmulatorId choose_emulator(LauncherState* state, int count, const char* const* arguments);
