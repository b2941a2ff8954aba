// The uncompressed writer's pieces written to a scratch file and read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "avi/avi_output.h"
#include "temp_dir.h"

// The header block `write_avi_header` gives for a layout.
inline std::vector<uint8_t> avi_header_bytes(const RecordingHeader& header, const RawLayout& layout) {
    TempDir dir;
    TargetWriter w;
    EXPECT_TRUE(writer_open(&w, dir.file("header").c_str()));
    EXPECT_TRUE(write_avi_header(&w, header, layout));
    EXPECT_TRUE(writer_close(&w));
    return read_bytes(dir.file("header"));
}
