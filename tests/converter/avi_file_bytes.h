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

// A picture of 4-byte pixels as the uncompressed writer takes it: each
// pixel's first three bytes, every row padded with zeros to a multiple of 4.
inline std::vector<uint8_t> avi_rows(const std::vector<uint8_t>& pixels, int width, int height) {
    const size_t row_bytes = (3 * static_cast<size_t>(width) + 3) & ~size_t{3};
    std::vector<uint8_t> rows(row_bytes * height, 0);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            for (int c = 0; c < 3; c++)
                rows[y * row_bytes + 3 * x + c] = pixels[4 * (static_cast<size_t>(y) * width + x) + c];
    return rows;
}
