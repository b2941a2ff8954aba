// One compressing stream's encoder: uncompressed DIB frames in, the
// encoder's packets out.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "codec_table.h"
#include "vfw.h"

struct VideoCompressor {
    const CodecEntry* codec;
    AVCodecContext* encoder;
    AVPacket* packet;
    AVFrame* picture;  // the frame in the encoder's pixel format
    SwsContext* converter;
    // The input as declared: its pixel format, rows and their order.
    AVPixelFormat input_format;
    int input_stride;
    bool input_bottom_up;
    int32_t frames_sent;
};

// Receives each packet the encoder gives, its times in the encoder's time
// base; false ends the compression.
typedef bool (*PacketSink)(void* context, AVPacket* packet);

// Opens the entry's encoder for pictures of width × height, `time_base`
// seconds a frame, and at most `key_frame_every` frames between key frames
// (0: the encoder's own choice). False when the encoder refuses.
bool open_video_compressor(VideoCompressor* compressor, const CodecEntry* codec, int width,
                           int height, AVRational time_base, int key_frame_every);

// Takes the input format: BI_RGB with 24 or 32 bits a pixel, of the size the
// encoder was opened for; a positive height means bottom-up rows.
bool set_compressor_input(VideoCompressor* compressor, const BITMAPINFOHEADER& format);

// Converts one input frame and gives it to the encoder as frame `position`.
bool compress_frame(VideoCompressor* compressor, const uint8_t* frame, int64_t size,
                    int64_t position, PacketSink sink, void* sink_context);

// Drains the encoder of the frames it still holds.
bool flush_video_compressor(VideoCompressor* compressor, PacketSink sink, void* sink_context);

void close_video_compressor(VideoCompressor* compressor);
