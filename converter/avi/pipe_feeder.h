// A second thread that writes into a pipe what the conversion hands it, so
// that the reader drains one frame while the next one is decoded. Only a
// pipe gains by it: a file or a device takes the bytes at once.
#pragma once

#include <cstddef>
#include <cstdint>

struct PipeFeeder;

// Starts the thread for the pipe `fd`; null when it cannot be had, and the
// caller then writes by itself.
PipeFeeder* start_pipe_feeder(int fd);

// Copies `size` bytes in for the thread to write, waiting for room; false
// once a write has failed.
bool feed_pipe(PipeFeeder* feeder, const uint8_t* data, size_t size);

// Waits until everything handed in is written and ends the thread; false
// when a write failed. The feeder is gone afterwards.
bool stop_pipe_feeder(PipeFeeder* feeder);
