// The console launcher, gondo.exe: its console shows the line, and a
// console program opens no window of its own.
#include "platform.h"

void show_failure(const char* summary, const char* line) {
    (void)summary;
    (void)line;
}
