// The message box of a windowed launcher built for the tests: instead of a
// box, which would wait for a user, the title and the text it was given are
// appended, as UTF-16LE, each ended by a zero unit, to a file beside the
// executable named after it with ".box" appended.
#include <windows.h>

#include <cwchar>

#include "message_box.h"

static void append(HANDLE file, const wchar_t* text) {
    DWORD written = 0;
    WriteFile(file, text, static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)), &written, nullptr);
}

void present_message_box(const wchar_t* caption, const wchar_t* text) {
    static wchar_t record[32768 + 8];
    const DWORD length = GetModuleFileNameW(nullptr, record, 32768);
    if (length == 0 || length >= 32768) return;
    wcscpy(record + length, L".box");
    const HANDLE file = CreateFileW(record, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    append(file, caption);
    append(file, text);
    CloseHandle(file);
}
