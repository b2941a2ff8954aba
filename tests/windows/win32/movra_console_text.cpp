// Writes a text as the converter writes its lines, through its print_text:
//   movra_console_text.exe TEXT COUNT [HELD]
// as console_text.exe does for the launcher.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "messages.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) return 2;
    static char held[4096];
    if (argc == 4 && (setvbuf(stderr, held, _IOFBF, sizeof held) != 0 || fputs(argv[3], stderr) < 0)) return 2;
    std::string text;
    for (int i = atoi(argv[2]); i > 0; i--) text += argv[1];
    print_text(stderr, "%s\n", text.c_str());
    return 0;
}
