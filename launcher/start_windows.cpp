#include "start.h"

#include <windows.h>

#include <cstring>

int start_emulator(const char* executable_path, char* command_line, char* const* argument_vector) {
    (void)argument_vector;  // the command line is all the emulator receives
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    // CreateProcessA searches for the program only when it takes the name
    // from the command line, so a path without a directory is not passed as
    // the application name.
    const char* application = strchr(executable_path, '\\') ? executable_path : nullptr;
    if (!CreateProcessA(application, command_line, nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE,
                        nullptr, nullptr, &startup, &process))
        return START_FAILED_STATUS;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}
