// A stand-in emulator for the launcher's tests under Windows: it records the
// command line it received and the arguments the runtime split from it into
// a file beside itself, named after itself with ".txt" appended, then ends.
// The record is written under a temporary name and renamed, so a reader
// never sees half of it. Before it, the number of processes in its console
// goes into a file named after itself with ".console.txt" appended (0 where
// it has none).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    char self[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
    if (n == 0 || n >= sizeof self - 8) return 2;
    char record[MAX_PATH + 8], partial[MAX_PATH + 8];
    snprintf(record, sizeof record, "%s.txt", self);
    snprintf(partial, sizeof partial, "%s.part", self);

    char console_record[MAX_PATH + 16];
    snprintf(console_record, sizeof console_record, "%s.console.txt", self);
    DWORD processes[16];
    FILE* out = fopen(partial, "wb");
    if (!out) return 3;
    fprintf(out, "%lu", static_cast<unsigned long>(GetConsoleProcessList(processes, 16)));
    if (fclose(out) != 0 || !MoveFileExA(partial, console_record, MOVEFILE_REPLACE_EXISTING)) return 6;

    out = fopen(partial, "wb");
    if (!out) return 3;
    // The command line, then every argument, each ended by a zero byte.
    const char* command_line = GetCommandLineA();
    fwrite(command_line, 1, strlen(command_line) + 1, out);
    for (int i = 0; i < argc; i++) fwrite(argv[i], 1, strlen(argv[i]) + 1, out);
    if (fclose(out) != 0) return 4;
    return MoveFileExA(partial, record, MOVEFILE_REPLACE_EXISTING) ? 0 : 5;
}
