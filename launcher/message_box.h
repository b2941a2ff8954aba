// The windowed launcher's box, apart from the text it shows, so that the
// tests can build the launcher with a box that records the text.
#pragma once

// Shows `text` under the title `caption`, both UTF-16, and waits until the
// user has closed the box.
void present_message_box(const wchar_t* caption, const wchar_t* text);
