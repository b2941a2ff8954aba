// What the Windows tests share: the programs of both builds that they run,
// the quiet Wine they run them in, and the forms of their arguments.
#pragma once

#include <string>
#include <vector>

#include "process.h"

inline const std::string NATIVE_MOVRA = MOVRA_PATH;
inline const std::string WINE = WINE_PATH;
inline const std::string WIN_BUILD = WINDOWS_BUILD;
inline const std::string WIN_MOVRA = WIN_BUILD + "/converter/movra.exe";
inline const std::string WIN_GONDO = WIN_BUILD + "/launcher/gondo.exe";
inline const std::string WIN_GONDOW = WIN_BUILD + "/launcher/gondow.exe";
inline const std::string STARTER = WIN_BUILD + "/tests/windows/win32/start_with_command_line.exe";

// Every Wine process of these tests shares the prefix that the fixture
// booted, prints nothing of its own, and opens no window.
inline const bool WINE_ENVIRONMENT = (use_quiet_wine(WINDOWS_TEST_PREFIX), true);

// The name Wine gives a Unix path, on its drive Z:.
inline std::string windows_path(const std::string& unix_path) {
    std::string w = "Z:" + unix_path;
    for (char& c : w)
        if (c == '/') c = '\\';
    return w;
}

// Arguments as a shell line shows them, for a test's trace.
inline std::string words(const std::vector<std::string>& args) {
    std::string s;
    for (const std::string& a : args) s += " " + shell_quote(a);
    return s;
}
