// Everything a pipe's reading end gives until its writers are gone, read on
// a thread of its own, so that a program writing into the pipe never waits
// on the test; the end is closed once it has been read.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <thread>
#include <vector>

class PipeDrain {
public:
    explicit PipeDrain(int reading_end)
        : fd_(reading_end), reader_([this] {
              uint8_t block[1 << 16];
              ssize_t n;
              while ((n = read(fd_, block, sizeof block)) > 0) bytes_.insert(bytes_.end(), block, block + n);
          }) {}
    ~PipeDrain() {
        if (reader_.joinable()) reader_.join();
        close(fd_);
    }
    PipeDrain(const PipeDrain&) = delete;
    PipeDrain& operator=(const PipeDrain&) = delete;
    // Waits for the end of the stream.
    const std::vector<uint8_t>& bytes() {
        if (reader_.joinable()) reader_.join();
        return bytes_;
    }

private:
    int fd_;
    std::vector<uint8_t> bytes_;
    std::thread reader_;
};
