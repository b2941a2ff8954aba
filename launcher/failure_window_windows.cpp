// The windowed launcher, gondow.exe, which Explorer starts without a
// console: a failure shows in a message box.
#include <windows.h>

#include <cstring>

#include "launcher_state.h"
#include "message_box.h"
#include "platform.h"

// The summary, an empty line and the message; as UTF-16 no more units
// than its bytes.
constexpr size_t BOX_TEXT_CAPACITY = MESSAGE_CAPACITY + 256;

static char box_text[BOX_TEXT_CAPACITY];
static wchar_t wide_box_text[BOX_TEXT_CAPACITY];

void show_failure(const char* summary, const char* line) {
    const size_t summary_length = strlen(summary), line_length = strlen(line);
    if (summary_length + 2 + line_length >= BOX_TEXT_CAPACITY) return;
    memcpy(box_text, summary, summary_length);
    memcpy(box_text + summary_length, "\n\n", 2);
    memcpy(box_text + summary_length + 2, line, line_length + 1);
    // The messages are in the active code page (UTF-8 by the manifest), as
    // the names in them came; bytes of no character become U+FFFD.
    if (MultiByteToWideChar(CP_ACP, 0, box_text, -1, wide_box_text, static_cast<int>(BOX_TEXT_CAPACITY)) == 0)
        return;
    present_message_box(L"gondo", wide_box_text);
}
