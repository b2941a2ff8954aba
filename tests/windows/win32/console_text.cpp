// Writes a text as the launcher writes its messages, through its
// write_message:
//   console_text.exe TEXT COUNT
// writes TEXT COUNT times over, then a line end, to standard error. Status 0
// when it was written whole.
#include <cstdlib>
#include <string>

#include "platform.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    std::string text;
    for (int i = atoi(argv[2]); i > 0; i--) text += argv[1];
    text += "\n";
    return write_message(stderr, text.c_str()) ? 0 : 1;
}
