// The converter's lines on its standard streams: the description, the
// estimate, progress, the summary, the usage text and every error.
#pragma once

#include <cstdio>

// printf-style, into `stream` through write_text (platform.h): where the
// stream is a console, names in any script show as they are.
void print_text(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
