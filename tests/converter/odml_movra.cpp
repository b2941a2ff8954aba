// movra with lowered layout limits, so that small recordings come out in the
// OpenDML layout over several RIFFs:
//   odml_movra CLASSIC_RIFF_SIZE RIFF_BYTES movra-arguments...
#include <cstdio>
#include <cstdlib>

#include "movra.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        fputs("usage: odml_movra CLASSIC_RIFF_SIZE RIFF_BYTES source [target [fourcc]]\n", stderr);
        return 2;
    }
    const RawLayoutLimits limits = {strtoull(argv[1], nullptr, 10), strtoull(argv[2], nullptr, 10)};
    argv[2] = argv[0];
    CommandLine command_line;
    if (!parse_command_line(argc - 2, argv + 2, &command_line)) return 2;
    return run_converter(command_line, RunSettings{limits, false}, stdout, stderr);
}
