// Starts a program with a command line of the test's choosing, as Windows
// itself would for a user, waits for it and passes on its exit status:
//   start_with_command_line.exe [--without-output[-and-error]] APPLICATION "COMMAND LINE"
// Wine's own loader always hands a program its full path as argument zero;
// this is how the tests give the launcher a bare name or a forward-slash path.
// With --without-output the program starts with no standard output, and
// with --without-output-and-error with no standard error either, as a
// program started without them on Windows. START_PATH, where set, replaces
// the program's PATH.
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    const bool without_error = argc > 1 && strcmp(argv[1], "--without-output-and-error") == 0;
    const bool without_output = without_error || (argc > 1 && strcmp(argv[1], "--without-output") == 0);
    if (without_output) {
        argc--;
        argv++;
    }
    if (argc != 3) {
        fputs("usage: start_with_command_line [--without-output[-and-error]] APPLICATION \"COMMAND LINE\"\n",
              stderr);
        return 100;
    }
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    if (without_output) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = nullptr;
        startup.hStdError = without_error ? nullptr : GetStdHandle(STD_ERROR_HANDLE);
    }
    // START_PATH, where set, is the program's whole PATH: Wine's own always
    // names the system's folders.
    static char path[32768];
    const DWORD length = GetEnvironmentVariableA("START_PATH", path, sizeof path);
    if (length > 0 && length < sizeof path && !SetEnvironmentVariableA("PATH", path)) return 103;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(argv[1], argv[2], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process))
        return 101;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 102;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}
