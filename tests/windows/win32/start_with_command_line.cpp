// Starts a program with a command line of the test's choosing, as Windows
// itself would for a user, waits for it and passes on its exit status:
//   start_with_command_line.exe APPLICATION "COMMAND LINE"
// Wine's own loader always hands a program its full path as argument zero;
// this is how the tests give the launcher a bare name or a forward-slash path.
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        fputs("usage: start_with_command_line APPLICATION \"COMMAND LINE\"\n", stderr);
        return 100;
    }
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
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
