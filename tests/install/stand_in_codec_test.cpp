// The converter beside a stand-in layer whose compressor takes the picture
// but whose compressing stream cannot be made: no frame can be written, and
// the run fails, also when its one record was read to the end of the
// recording.
#include <gtest/gtest.h>

#include <string>

#include "install_helpers.h"
#include "process.h"
#include "temp_dir.h"
#include "test_recordings.h"

namespace {

TEST(StandInCodec, AFrameThatCannotBeCompressedFailsTheRun) {
    TempDir dir;
    const std::string movra = dir.file("beside/movra");
    copy_file_to(BUILT_MOVRA, movra);
    copy_file_to(stand_in_layer("no_compressing_stream"), dir.file("beside/" + LAYER_NAME));
    const struct {
        const char* label;
        int samples;
        int records;
    } cases[] = {
        {"one record without sound", 0, 1},
        {"one record with sound", 441, 1},
        {"three records with sound", 441, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        make_recording(dir.file("r.jvq"), params(1, 16, 8, 50, c.samples, c.samples ? 3 : 0), c.records);
        ProcessResult r = run_program({movra, dir.file("r.jvq"), dir.file("r.avi"), "XTST"}, dir.path());
        EXPECT_EQ(r.status, 1) << r.err;
        const std::string failed = "error: something went wrong!\n";
        EXPECT_TRUE(r.err.size() >= failed.size() && r.err.compare(r.err.size() - failed.size(), failed.size(), failed) == 0)
            << r.err;
    }
}

}  // namespace
