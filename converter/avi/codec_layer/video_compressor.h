// One compressing stream's encoder: uncompressed DIB frames in, the
// encoder's packets out.
//
// A written frame is copied into a queue and the write returns; worker
// threads convert queued frames to the encoder's pixel format side by side
// and hand them to the encoder strictly in order, while the caller makes
// the next frame. Where the system gives no thread for a worker, the caller
// converts and encodes each frame as it writes it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "codec_table.h"
#include "vfw_linux.h"

namespace codec_layer {

// Receives each packet the encoder gives, its times in the encoder's time
// base; false ends the compression. Called from a worker, and from the
// caller's thread while flushing.
typedef bool (*PacketSink)(void* context, AVPacket* packet);

constexpr int COMPRESSOR_WORKERS = 2;
constexpr int COMPRESSOR_QUEUE = COMPRESSOR_WORKERS + 2;

// A frame in the queue: the caller's bytes, and the same frame converted.
struct QueuedFrame {
    AVBufferRef* input;
    AVFrame* picture;
    AVFrame* description;  // describes `input` to the converter; owns nothing
    int64_t position;
};

struct VideoCompressor {
    const CodecEntry* codec;
    AVCodecContext* encoder;
    AVPacket* packet;
    // The input as declared: its pixel format, rows and their order.
    AVPixelFormat input_format;
    int input_stride;
    bool input_bottom_up;
    SwsContext* converters[COMPRESSOR_WORKERS];  // one for each worker
    int32_t frames_sent;

    PacketSink sink;
    void* sink_context;
    // Frame n of the stream waits in slot n % COMPRESSOR_QUEUE; the counts
    // say how far the caller, the conversions and the encoder have come.
    QueuedFrame queue[COMPRESSOR_QUEUE];
    int64_t frames_queued, frames_claimed, frames_encoded;
    bool stopping, failed;
    std::mutex lock;
    std::condition_variable changed;
    bool started;  // the workers were made, as many as the system gave
    int worker_count;
    std::thread workers[COMPRESSOR_WORKERS];
};

// Opens the entry's encoder for pictures of width × height, `time_base`
// seconds a frame, and at most `key_frame_every` frames between key frames
// (0: the encoder's own choice). False when the encoder refuses.
// `compressor` is freshly value-initialised.
bool open_video_compressor(VideoCompressor* compressor, const CodecEntry* codec, int width,
                           int height, AVRational time_base, int key_frame_every);

// Takes the input format: BI_RGB with 24 or 32 bits a pixel, of the size the
// encoder was opened for; a positive height means bottom-up rows. Only
// before the first frame.
bool set_compressor_input(VideoCompressor* compressor, const BITMAPINFOHEADER& format);

// Queues one input frame as frame `position`; its packets go to `sink`.
// False once a frame could not be compressed or its packets not taken.
bool compress_frame(VideoCompressor* compressor, const uint8_t* frame, int64_t size,
                    int64_t position, PacketSink sink, void* sink_context);

// Compresses the frames still queued and drains the encoder; after a
// failure, what the encoder holds of the frames before it. False when not
// every frame queued was compressed.
bool flush_video_compressor(VideoCompressor* compressor, PacketSink sink, void* sink_context);

void close_video_compressor(VideoCompressor* compressor);

}  // namespace codec_layer
