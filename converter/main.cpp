#include <cstdio>

#include "command_line.h"
#include "movra.h"

int main(int argc, char** argv) {
    if (version_requested(argc, argv)) return print_version(stdout) ? 0 : 1;
    return movra_main(argc, argv);
}
