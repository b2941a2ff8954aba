// Hands a program a console control event as the system does when its
// console window is closed, or the user logs off or shuts down, which Wine
// cannot do by itself:
//   send_console_event.exe EVENT APPLICATION "COMMAND LINE"
// It starts the program (sharing this one's standard handles), waits for a
// line on its own standard input, then runs the event's routine in the
// program on a thread of its own, as the system does (CtrlRoutine with the
// event number). When the routine returns, the system ends the program at
// once, and so does this; it exits with 0 when the program was still
// running then, 1 when it had ended, and 100 and up when it could not do
// its part.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 4) {
        fputs("usage: send_console_event EVENT APPLICATION \"COMMAND LINE\"\n", stderr);
        return 100;
    }
    const DWORD event = static_cast<DWORD>(atoi(argv[1]));
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(argv[2], argv[3], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
        return 101;
    char line[16];
    if (!fgets(line, sizeof line, stdin)) return 102;
    // A procedure address of no type of its own, taken as the thread routine it is.
    const FARPROC found = GetProcAddress(GetModuleHandleA("kernel32.dll"), "CtrlRoutine");
    LPTHREAD_START_ROUTINE routine;
    static_assert(sizeof routine == sizeof found, "procedure addresses differ in size");
    memcpy(&routine, &found, sizeof routine);
    if (!routine) return 103;
    HANDLE thread = CreateRemoteThread(process.hProcess, nullptr, 0, routine,
                                       reinterpret_cast<void*>(static_cast<uintptr_t>(event)), 0, nullptr);
    if (!thread) return 104;
    WaitForSingleObject(thread, INFINITE);
    const bool running = WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT;
    TerminateProcess(process.hProcess, 0xC000013A);
    WaitForSingleObject(process.hProcess, INFINITE);
    return running ? 0 : 1;
}
