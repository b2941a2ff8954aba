// A stand-in emulator for the launcher's tests under Windows that writes
// back how its command line splits into arguments, by both of the rules a
// Windows program may use: its C runtime's (argv) and CommandLineToArgvW's.
// The record goes into a file beside itself, named after itself with ".txt"
// appended, as fields that each end with a zero byte, all in UTF-8:
//   the command line,
//   the count of the C runtime's arguments, then each of them,
//   the count of CommandLineToArgvW's arguments, then each of them.
// It is written under a temporary name and renamed, so a reader never sees
// half of it. Its path may be longer than MAX_PATH.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string utf8_of(const wchar_t* wide) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::string();
    std::string text(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, &text[0], size, nullptr, nullptr);
    text.resize(static_cast<size_t>(size) - 1);
    return text;
}

void put_field(std::string* record, const std::string& field) {
    record->append(field);
    record->push_back('\0');
}

}  // namespace

int main(int argc, char** argv) {
    std::wstring self(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, &self[0], static_cast<DWORD>(self.size()));
    if (n == 0 || n >= self.size()) return 2;
    self.resize(n);

    std::string record;
    put_field(&record, utf8_of(GetCommandLineW()));
    // The C runtime split the narrow command line, which is UTF-8 by the
    // manifest.
    put_field(&record, std::to_string(argc));
    for (int i = 0; i < argc; i++) put_field(&record, argv[i]);
    int wide_count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &wide_count);
    if (!wide) return 3;
    put_field(&record, std::to_string(wide_count));
    for (int i = 0; i < wide_count; i++) put_field(&record, utf8_of(wide[i]));
    LocalFree(wide);

    const std::wstring partial = self + L".part", done = self + L".txt";
    FILE* out = _wfopen(partial.c_str(), L"wb");
    if (!out) return 4;
    const bool written = fwrite(record.data(), 1, record.size(), out) == record.size();
    if (fclose(out) != 0 || !written) return 5;
    return MoveFileExW(partial.c_str(), done.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 6;
}
