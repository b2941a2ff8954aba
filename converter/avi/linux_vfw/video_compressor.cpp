/*
 * Turns DIB frames into encoded packets through libswscale and libavcodec. The order of calls is
 * open, set input, compress each frame, flush, close; compress_frame refuses to work until
 * set_compressor_input has made the converter. Each frame is converted into one reused picture and
 * sent to the encoder, and whatever packets are ready go to the caller's sink at once.
 */
#include "video_compressor.h"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/log.h>
}

#include "library_messages.h"

static bool allocate_picture(VideoCompressor* c) {
    AVFrame* picture = c->picture;
    picture->format = c->encoder->pix_fmt;
    picture->width = c->encoder->width;
    picture->height = c->encoder->height;
    picture->color_range = c->encoder->color_range;
    // The buffer's size follows from the format and dimensions, so these must be set first.
    return av_frame_get_buffer(picture, 0) == 0;
}

bool open_video_compressor(VideoCompressor* c, const CodecEntry* codec, int width, int height,
                           AVRational time_base, int key_frame_every) {
    *c = VideoCompressor{};
    c->codec = codec;
    const AVCodec* encoder = avcodec_find_encoder_by_name(codec->encoder);
    if (!encoder) return false;
    AVCodecContext* e = avcodec_alloc_context3(encoder);
    if (!e) return false;
    c->encoder = e;
    e->width = width;
    e->height = height;
    e->pix_fmt = codec->pixel_format;
    // The JPEG variants of the YUV formats use the full range of values.
    if (codec->pixel_format == AV_PIX_FMT_YUVJ420P) e->color_range = AVCOL_RANGE_JPEG;
    e->time_base = time_base;
    e->framerate = av_inv_q(time_base);
    if (key_frame_every > 0) {
        e->gop_size = key_frame_every;
        if (codec->key_frames_from_keyint_min) e->keyint_min = key_frame_every;
    }
    e->thread_count = 0;  // as many as the machine has

    AVDictionary* options = nullptr;
    av_dict_parse_string(&options, codec->options, "=", ":", 0);
    int result = avcodec_open2(e, encoder, &options);
    // avcodec_open2 leaves in the dictionary the options it did not recognise. Without this check
    // a misspelt option in the codec table would be silently ignored.
    if (result == 0 && av_dict_count(options) != 0) {
        av_log(e, AV_LOG_ERROR, "option %s not taken\n", av_dict_get(options, "", nullptr, AV_DICT_IGNORE_SUFFIX)->key);
        result = AVERROR(EINVAL);
    }
    av_dict_free(&options);
    c->packet = av_packet_alloc();
    c->picture = av_frame_alloc();
    // All failures from here on share one cleanup: the free functions accept null, so it works
    // however much was allocated.
    if (result < 0 || !c->packet || !c->picture || !allocate_picture(c)) {
        show_library_messages();
        close_video_compressor(c);
        return false;
    }
    return true;
}

bool set_compressor_input(VideoCompressor* c, const BITMAPINFOHEADER& format) {
    const int width = c->encoder->width, height = c->encoder->height;
    const int bits = format.biBitCount;
    if (format.biCompression != BI_RGB || (bits != 24 && bits != 32) || format.biWidth != width ||
        (format.biHeight != height && format.biHeight != -height))
        return false;
    c->input_format = bits == 32 ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_BGR24;
    // DIB rows are padded to whole 32-bit words.
    c->input_stride = ((width * bits + 31) / 32) * 4;
    c->input_bottom_up = format.biHeight > 0;
    // Frees the converter of an earlier call, so the input format can be set again.
    sws_freeContext(c->converter);
    // Bicubic, as ffmpeg's own format conversion; it matters only where
    // chroma is subsampled.
    c->converter = sws_getContext(width, height, c->input_format, width, height,
                                  c->encoder->pix_fmt, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!c->converter) show_library_messages();
    return c->converter != nullptr;
}

static bool drain_packets(VideoCompressor* c, PacketSink sink, void* sink_context) {
    for (;;) {
        int result = avcodec_receive_packet(c->encoder, c->packet);
        // EAGAIN means that the encoder wants another frame first, EOF that a flush has given its
        // last packet; neither is an error.
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
        if (result < 0) {
            show_library_messages();
            return false;
        }
        bool taken = sink(sink_context, c->packet);
        // The packet is reused, so a sink that needs the data after it returns must copy it or
        // take its own reference.
        av_packet_unref(c->packet);
        if (!taken) return false;
    }
}

bool compress_frame(VideoCompressor* c, const uint8_t* frame, int64_t size, int64_t position,
                    PacketSink sink, void* sink_context) {
    const int height = c->encoder->height;
    // The stride includes padding: a 24-bit frame of 5 × 4 pixels needs 64 bytes, though its
    // pixels take 60.
    if (!c->converter || size < static_cast<int64_t>(c->input_stride) * height) return false;
    // A frame-threaded encoder may still hold the last picture.
    if (!av_frame_is_writable(c->picture)) {
        // Dropping our reference leaves the encoder's intact, but also resets the frame's fields,
        // which is why allocate_picture sets them again.
        av_frame_unref(c->picture);
        if (!allocate_picture(c)) return false;
    }
    const uint8_t* rows = frame;
    int stride = c->input_stride;
    // When the input's row order differs from the one the codec entry wants, reading starts at the
    // last row and steps backwards. With 480 rows of 1920 bytes, that is offset 919680 and stride
    // -1920.
    if (c->input_bottom_up != c->codec->bottom_up) {
        rows = frame + static_cast<ptrdiff_t>(height - 1) * stride;
        stride = -stride;
    }
    sws_scale(c->converter, &rows, &stride, 0, height, c->picture->data, c->picture->linesize);
    c->picture->pts = position;
    if (avcodec_send_frame(c->encoder, c->picture) < 0) {
        show_library_messages();
        return false;
    }
    c->frames_sent++;
    return drain_packets(c, sink, sink_context);
}

bool flush_video_compressor(VideoCompressor* c, PacketSink sink, void* sink_context) {
    if (c->frames_sent == 0) return true;
    // A null frame starts the draining; the encoder takes no more frames after it.
    if (avcodec_send_frame(c->encoder, nullptr) < 0) return false;
    return drain_packets(c, sink, sink_context);
}

void close_video_compressor(VideoCompressor* c) {
    avcodec_free_context(&c->encoder);
    av_packet_free(&c->packet);
    av_frame_free(&c->picture);
    sws_freeContext(c->converter);
    // Unlike the other free functions, sws_freeContext does not clear the pointer; a second close
    // would free it twice.
    c->converter = nullptr;
}
