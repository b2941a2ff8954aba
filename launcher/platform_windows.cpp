#include "platform.h"

#include <io.h>
#include <windows.h>

#include <cstring>

FILE* open_regular_file(const char* name) {
    FILE* file = fopen(name, "rb");
    // A device such as NUL or CON opens like a file but is none.
    if (file && GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)))) != FILE_TYPE_DISK) {
        fclose(file);
        file = nullptr;
    }
    return file;
}

// The system's text for its last error, without the line end.
static const char* last_error_text() {
    static char text[512];
    const DWORD error = GetLastError();
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  error, 0, text, sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == ' '))
        text[--length] = '\0';
    if (length == 0) snprintf(text, sizeof text, "error %lu", static_cast<unsigned long>(error));
    return text;
}

const char* start_emulator(const char* executable_path, char* command_line,
                           char* const* argument_vector) {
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
        return last_error_text();
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return nullptr;
}
