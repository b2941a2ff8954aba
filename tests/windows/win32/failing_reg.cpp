// A stand-in for reg.exe that fails some of the listings (reg query) it is
// asked for, as a reg that could not start would: with status 1 and no
// output. Beside a script, it is the reg that the script's cmd finds first.
// It reads reg-failures.txt beside itself, lines of a number and a key:
// that listing of the key fails, counted from 1 (0: every one). It counts
// the listings of each key in reg-listings.txt beside itself. Every other
// command, and every listing that does not fail, goes to Windows' own reg
// unchanged, and its status comes back. Keys are named as the C runtime
// splits them from the command line.
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The command line after the program's own name, as it came.
const wchar_t* arguments_of(const wchar_t* line) {
    if (*line == L'"') {
        line++;
        while (*line && *line != L'"') line++;
        if (*line) line++;
    } else {
        while (*line && *line != L' ' && *line != L'\t') line++;
    }
    while (*line == L' ' || *line == L'\t') line++;
    return line;
}

// Whether this listing of `key`, the `count`-th, is one to fail.
bool fails(const std::wstring& dir, const std::string& key, int count) {
    std::ifstream failures(std::filesystem::path(dir + L"reg-failures.txt"));
    int which = 0;
    std::string named;
    for (std::string line; std::getline(failures, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream fields(line);
        if (!(fields >> which) || !std::getline(fields >> std::ws, named)) continue;
        if (_stricmp(named.c_str(), key.c_str()) == 0 && (which == 0 || which == count)) return true;
    }
    return false;
}

// How many listings of `key` there have been, this one counted.
int count_listing(const std::wstring& dir, const std::string& key) {
    const std::filesystem::path log(dir + L"reg-listings.txt");
    int count = 1;
    {
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);)
            if (_stricmp(line.c_str(), key.c_str()) == 0) count++;
    }
    std::ofstream(log, std::ios::app | std::ios::binary) << key << '\n';
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return 2;
    std::wstring dir(self, n);
    dir.erase(dir.find_last_of(L'\\') + 1);

    if (argc >= 3 && _stricmp(argv[1], "query") == 0 && fails(dir, argv[2], count_listing(dir, argv[2]))) return 1;

    wchar_t system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return 2;
    const std::wstring reg = std::wstring(system) + L"\\reg.exe";
    std::wstring command = L"\"" + reg + L"\" " + arguments_of(GetCommandLineW());
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(reg.c_str(), &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
        return 3;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 3;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}
