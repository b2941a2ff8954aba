// The uncompressed writer's pieces and files, written to scratch files (or
// through a pipe read here) and read back.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "avi/raw_writer.h"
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

// Fills frame `frame`'s 4-byte pixels and sound block.
using FillFrame = std::function<void(int frame, std::vector<uint8_t>& pixels, std::vector<uint8_t>& audio)>;

// Files of the uncompressed writer in a scratch directory, beside a file
// that stands in for the recording being read.
class RawAviFiles {
public:
    struct Written {
        std::vector<uint8_t> bytes;
        uint64_t bytes_written = 0;  // what the output says it wrote
        RawLayout layout{};
    };

    RawAviFiles() {
        write_bytes(dir.file("source.jvq"), {1, 2, 3});
        source_ = fopen(dir.file("source.jvq").c_str(), "rb");
    }
    ~RawAviFiles() { fclose(source_); }
    RawAviFiles(const RawAviFiles&) = delete;
    RawAviFiles& operator=(const RawAviFiles&) = delete;

    FILE* source() const { return source_; }

    // Opens a target of that name as the run does, for the uncompressed AVI.
    TargetOpening open(RawOutput* out, const std::string& name, const RecordingHeader& h,
                       const RawLayoutLimits& limits = RAW_LAYOUT_LIMITS) {
        return open_raw_target(out, name.c_str(), TargetSettings{"", limits, false, ColourSearch{nullptr, nullptr}}, h, source_);
    }

    // Writes `frames` frames into a file, or through a pipe whose other end
    // is read here. A stream never runs past the complete file of its
    // layout: through the pipe, what comes after that and one byte more is
    // read but not kept, so that a writer that runs on is seen without
    // being held.
    Written write(const RecordingHeader& h, int frames, const FillFrame& fill,
                  const RawLayoutLimits& limits = RAW_LAYOUT_LIMITS, bool through_pipe = false) {
        RawOutput out{};
        std::string path = dir.file("out.avi");
        int pipe_ends[2] = {-1, -1};
        std::vector<uint8_t> piped;
        std::thread reader;
        if (through_pipe) {
            EXPECT_EQ(pipe(pipe_ends), 0);
            path = "/dev/fd/" + std::to_string(pipe_ends[1]);
            const uint64_t kept = raw_file_length(compute_raw_layout(h, limits)) + 1;
            reader = std::thread([&piped, kept, fd = pipe_ends[0]] {
                uint8_t block[65536];
                ssize_t got;
                while ((got = read(fd, block, sizeof block)) > 0) {
                    const size_t room = static_cast<size_t>(kept - std::min<uint64_t>(kept, piped.size()));
                    piped.insert(piped.end(), block, block + std::min(room, static_cast<size_t>(got)));
                }
            });
        }
        EXPECT_EQ(open(&out, path, h, limits), TARGET_OPENED);
        std::vector<uint8_t> pixels(4 * static_cast<size_t>(h.width) * h.height), audio(AUDIO_BUFFER_SIZE);
        for (int i = 0; i < frames; i++) {
            fill(i, pixels, audio);
            EXPECT_TRUE(write_raw_frame(&out, avi_rows(pixels, h.width, h.height).data(), audio.data()));
        }
        close_raw_target(&out);
        EXPECT_FALSE(writer_is_open(&out.target));
        EXPECT_FALSE(out.target.failed);
        Written written;
        written.bytes_written = out.bytes_written;
        written.layout = out.layout;
        if (through_pipe) {
            close(pipe_ends[1]);
            reader.join();
            close(pipe_ends[0]);
            written.bytes = piped;
        } else {
            written.bytes = read_bytes(path);
        }
        return written;
    }

    TempDir dir;

private:
    FILE* source_ = nullptr;
};
