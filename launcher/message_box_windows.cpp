#include <windows.h>

#include "message_box.h"

void present_message_box(const wchar_t* caption, const wchar_t* text) {
    // No window of the launcher's own: the box is a window of its own in
    // front, an error's.
    MessageBoxW(nullptr, text, caption, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}
