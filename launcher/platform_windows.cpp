#include "platform.h"

#include <io.h>
#include <windows.h>

#include <cstring>

#include "launcher_state.h"

const char DIRECTORY_SEPARATOR = '\\';
const char EXECUTABLE_SUFFIX[] = ".exe";

// A file argument in UTF-16, for the system's wide calls: only they take
// names longer than MAX_PATH (where the manifest's longPathAware and the
// system allow it). No argument is longer than the system's command line.
static wchar_t wide_name[PATH_CAPACITY];

FILE* open_regular_file(const char* name) {
    // The arguments are in the active code page (UTF-8 by the manifest), as
    // the narrow calls take them.
    if (MultiByteToWideChar(CP_ACP, 0, name, -1, wide_name, static_cast<int>(PATH_CAPACITY)) == 0) return nullptr;
    FILE* file = _wfopen(wide_name, L"rb");
    // A device such as NUL or CON opens like a file but is none.
    if (file && GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)))) != FILE_TYPE_DISK) {
        fclose(file);
        file = nullptr;
    }
    return file;
}

// The system's text for its last error, without the line end, with the
// program's path where the text has the insert %1 ("%1 is not a valid Win32
// application."): the text is taken without its inserts filled, since the
// number and kind of a message's inserts are not known here.
static const char* last_error_text(const char* program) {
    static char system_text[512];
    static char text[PATH_CAPACITY + sizeof system_text];
    const DWORD error = GetLastError();
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  error, 0, system_text, sizeof system_text, nullptr);
    while (length > 0 && (system_text[length - 1] == '\n' || system_text[length - 1] == '\r' ||
                          system_text[length - 1] == ' '))
        system_text[--length] = '\0';
    if (length == 0) {
        snprintf(text, sizeof text, "error %lu", static_cast<unsigned long>(error));
        return text;
    }
    const size_t program_length = strlen(program);
    size_t out = 0;
    for (const char* at = system_text; *at && out + 1 < sizeof text;) {
        if (at[0] == '%' && at[1] == '1' && out + program_length + 1 < sizeof text) {
            memcpy(text + out, program, program_length);
            out += program_length;
            at += 2;
        } else {
            text[out++] = *at++;
        }
    }
    text[out] = '\0';
    return text;
}

bool own_executable_path(char* out, size_t capacity) {
    if (capacity < 2) return false;
    const DWORD size = capacity > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(capacity);
    const DWORD length = GetModuleFileNameA(nullptr, out, size);
    // A name that fills the buffer may have been cut short.
    return length > 0 && length < size - 1;
}

// The system hands the emulator its command line in UTF-16, converted from
// the active code page (UTF-8 by the manifest), and takes at most 32,767
// units of it, the terminating zero included. A line that fits the buffer as
// UTF-8 has no more units than bytes, so only a line of 32,767 bytes that are
// one unit each (ASCII, for example) is refused here.
constexpr int WIDE_LINE_LIMIT = 32767;

// A file that is there and no folder.
static bool is_file(const char* path) {
    const DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// `folder` (`length` bytes, quotes taken away: cmd's PATH may quote a folder)
// and `name` as one path in `out`. False when it does not fit.
static bool join_path(const char* folder, size_t length, const char* name, char* out, size_t capacity) {
    size_t used = 0;
    for (size_t i = 0; i < length; i++)
        if (folder[i] != '"') {
            if (used + 1 >= capacity) return false;
            out[used++] = folder[i];
        }
    if (used == 0) return false;
    const bool separated = out[used - 1] == '\\' || out[used - 1] == '/';
    const size_t name_length = strlen(name);
    if (used + !separated + name_length + 1 > capacity) return false;
    if (!separated) out[used++] = '\\';
    memcpy(out + used, name, name_length + 1);
    return true;
}

static char search_path[PATH_CAPACITY];
static char found_path[PATH_CAPACITY];

// The emulator named without a folder: beside the launcher's executable,
// then in each folder that PATH names, in their order (a folder may be
// quoted, and then hold a ';'); empty entries name nothing. Never in the current folder unless PATH names it, nor in the
// system's folders, where the system's own search would look before PATH:
// a folder of downloaded games may carry a program of the emulator's name.
static const char* search_for(const char* name) {
    if (own_executable_path(search_path, sizeof search_path)) {
        const char* last = strrchr(search_path, '\\');
        const size_t folder = last ? static_cast<size_t>(last - search_path) : 0;
        if (folder > 0 && join_path(search_path, folder, name, found_path, sizeof found_path) && is_file(found_path))
            return found_path;
    }
    const DWORD length = GetEnvironmentVariableA("PATH", search_path, sizeof search_path);
    if (length == 0 || length >= sizeof search_path) return nullptr;
    for (const char* entry = search_path;;) {
        // A ';' between quotes is part of the folder's name.
        const char* end = entry;
        for (bool quoted = false; *end && (quoted || *end != ';'); end++)
            if (*end == '"') quoted = !quoted;
        const size_t entry_length = static_cast<size_t>(end - entry);
        if (*end != ';') end = nullptr;
        if (join_path(entry, entry_length, name, found_path, sizeof found_path) && is_file(found_path))
            return found_path;
        if (!end) return nullptr;
        entry = end + 1;
    }
}

StartOutcome start_emulator(const char* executable_path, char* command_line,
                            char* const* argument_vector, const char** reason) {
    (void)argument_vector;  // the command line is all the emulator receives
    const int wide_length = MultiByteToWideChar(CP_ACP, 0, command_line, -1, nullptr, 0);
    if (wide_length <= 0 || wide_length > WIDE_LINE_LIMIT) {
        *reason = "the command line is longer than 32766 characters in UTF-16";
        return START_REFUSED;
    }
    // Always started by a path, as the application name: given that,
    // CreateProcessA searches nowhere.
    const char* application = executable_path;
    if (!strchr(executable_path, '\\')) {
        application = search_for(executable_path);
        if (!application) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            *reason = last_error_text(executable_path);
            return START_NOT_FOUND;
        }
    }
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessA(application, command_line, nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE,
                        nullptr, nullptr, &startup, &process)) {
        const DWORD error = GetLastError();
        *reason = last_error_text(application);
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? START_NOT_FOUND
                                                                                : START_REFUSED;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return START_DONE;
}

// The console takes the text in pieces of this many bytes at most, each
// ending before a character that would not fit whole.
constexpr int CONSOLE_PIECE = 512;

static bool write_console(HANDLE console, const wchar_t* text, int units) {
    DWORD written = 0;
    return WriteConsoleW(console, text, static_cast<DWORD>(units), &written, nullptr) &&
           written == static_cast<DWORD>(units);
}

bool write_message(FILE* stream, const char* text) {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    // A file, a pipe and the null device take the bytes. GetConsoleMode
    // needs read access, which a console opened by cmd for `2> CON` lacks;
    // writing nothing through the console's own call needs only write access.
    DWORD mode, written;
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_CHAR ||
        !(GetConsoleMode(handle, &mode) || WriteConsoleW(handle, L"", 0, &written, nullptr)))
        return fputs(text, stream) >= 0;
    // Whatever the stream still holds goes first.
    if (fflush(stream) != 0) return false;
    wchar_t wide[CONSOLE_PIECE];
    bool whole = true;
    for (const char* at = text; *at;) {
        if (*at == '\n') {
            whole = write_console(handle, L"\r\n", 2) && whole;
            at++;
            continue;
        }
        int length = 0;
        while (at[length] && at[length] != '\n' && length < CONSOLE_PIECE) length++;
        // A piece cut short ends before the lead byte of the character at
        // the cut (UTF-8 continuation bytes are 10xxxxxx); only a run of
        // continuation bytes that long, no UTF-8, is cut anywhere.
        int cut = length;
        if (at[length] && at[length] != '\n')
            while (cut > 0 && (static_cast<unsigned char>(at[cut]) & 0xC0) == 0x80) cut--;
        if (cut > 0) length = cut;
        const int units = MultiByteToWideChar(CP_UTF8, 0, at, length, wide, CONSOLE_PIECE);
        whole = units > 0 && write_console(handle, wide, units) && whole;
        at += length;
    }
    return whole;
}
