// Writes a text as the launcher writes its messages, through its
// write_message:
//   console_text.exe TEXT COUNT [HELD]
// writes TEXT COUNT times over, then a line end, to standard error; with
// HELD, that goes first into the stream, which keeps it in a buffer of its
// own. Status 0 when it was written whole.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) return 2;
    static char held[4096];
    if (argc == 4 && (setvbuf(stderr, held, _IOFBF, sizeof held) != 0 || fputs(argv[3], stderr) < 0)) return 2;
    std::string text;
    for (int i = atoi(argv[2]); i > 0; i--) text += argv[1];
    text += "\n";
    return write_message(stderr, text.c_str()) ? 0 : 1;
}
