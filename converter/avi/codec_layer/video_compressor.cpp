#include "video_compressor.h"

#include <pthread.h>
#include <signal.h>

#include <cstring>

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "library_messages.h"

namespace codec_layer {

// Threads started after this, the compressor's workers and the encoder's and
// the picture converter's own (started as they are set up), begin with every signal blocked that can be:
// the program's own thread takes those sent to the process, and one taken
// elsewhere while that thread's handler runs would be lost. A fault of a
// thread's own still reaches it. The mask before is kept in `before`.
static void block_signals_for_new_threads(sigset_t* before) {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, before);
}

static bool allocate_picture(const VideoCompressor* c, AVFrame* picture) {
    picture->format = c->encoder->pix_fmt;
    picture->width = c->encoder->width;
    picture->height = c->encoder->height;
    picture->color_range = c->encoder->color_range;
    return av_frame_get_buffer(picture, 0) == 0;
}

// The encoder opened for the picture with `threads` threads (0: as many as
// the system gives); null when it refuses.
static AVCodecContext* open_encoder(const CodecEntry* codec, const AVCodec* encoder, int width, int height,
                                    AVRational time_base, int key_frame_every, int threads) {
    AVCodecContext* e = avcodec_alloc_context3(encoder);
    if (!e) return nullptr;
    e->width = width;
    e->height = height;
    e->pix_fmt = codec->pixel_format;
    if (codec->full_range) e->color_range = AVCOL_RANGE_JPEG;
    e->time_base = time_base;
    e->framerate = av_inv_q(time_base);
    if (key_frame_every > 0) {
        e->gop_size = key_frame_every;
        if (codec->key_frames_from_keyint_min) e->keyint_min = key_frame_every;
    }
    e->thread_count = threads;

    AVDictionary* options = nullptr;
    av_dict_parse_string(&options, codec_options(*codec, width, height), "=", ":", 0);
    sigset_t mask_before;
    block_signals_for_new_threads(&mask_before);
    int result = avcodec_open2(e, encoder, &options);
    pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
    if (result == 0 && av_dict_count(options) != 0) {
        av_log(e, AV_LOG_ERROR, "option %s not taken\n",
               av_dict_get(options, "", nullptr, AV_DICT_IGNORE_SUFFIX)->key);
        result = AVERROR(EINVAL);
    }
    av_dict_free(&options);
    if (result < 0) avcodec_free_context(&e);
    return e;
}

// After `threads` (0: as many as the machine has), the next count to try
// where the system gives no more: half as many, at least one. An encoder of
// a fixed count goes to one thread at once, so that every limit that
// refuses its count gives the same file.
static int fewer_threads(const CodecEntry* codec, int threads) {
    if (codec->threads != 0) return 1;
    const int half = (threads == 0 ? av_cpu_count() : threads) / 2;
    return half > 1 ? half : 1;
}

bool open_video_compressor(VideoCompressor* c, const CodecEntry* codec, int width, int height,
                           AVRational time_base, int key_frame_every) {
    c->codec = codec;
    // The code as the user gave it, for what is said of it.
    const char code[5] = {static_cast<char>(codec->fourcc), static_cast<char>(codec->fourcc >> 8),
                          static_cast<char>(codec->fourcc >> 16), static_cast<char>(codec->fourcc >> 24), '\0'};
    if (static_cast<int64_t>(width) * height < codec->min_pixels) {
        av_log(nullptr, AV_LOG_ERROR, "movra: %s does not keep pictures of fewer than %d pixels\n", code,
               codec->min_pixels);
        show_library_messages();
        return false;
    }
    if (codec->even_sides) {
        const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(codec->pixel_format);
        if ((format->log2_chroma_w > 0 && width % 2 != 0) || (format->log2_chroma_h > 0 && height % 2 != 0)) {
            av_log(nullptr, AV_LOG_ERROR, "movra: %s needs an even width%s: the picture is %dx%d\n", code,
                   format->log2_chroma_h > 0 ? " and height" : "", width, height);
            show_library_messages();
            return false;
        }
    }
    const AVCodec* encoder = avcodec_find_encoder_by_name(codec->encoder);
    if (!encoder) return false;
    // An encoder's threads are made as it opens: where the system refuses
    // them (a limit on processes or memory), it opens with fewer. An encoder
    // whose output depends on its threads has the same count on every
    // machine, so that one recording gives one file; only a refused thread
    // changes it. The messages of an attempt that fails give way to those of
    // the next.
    for (int threads = codec->threads;; threads = fewer_threads(codec, threads)) {
        const size_t before = library_messages_kept();
        c->encoder = open_encoder(codec, encoder, width, height, time_base, key_frame_every, threads);
        if (c->encoder || threads == 1) break;
        forget_library_messages_since(before);
    }
    c->packet = av_packet_alloc();
    bool allocated = c->packet != nullptr;
    for (QueuedFrame& q : c->queue) {
        q.picture = av_frame_alloc();
        q.description = av_frame_alloc();
        allocated = allocated && q.picture && q.description;
    }
    if (!c->encoder || !allocated) {
        show_library_messages();
        close_video_compressor(c);
        return false;
    }
    return true;
}

static SwsContext* make_converter(const VideoCompressor* c, int threads) {
    SwsContext* converter = sws_alloc_context();
    if (!converter) return nullptr;
    const int width = c->encoder->width, height = c->encoder->height;
    av_opt_set_int(converter, "srcw", width, 0);
    av_opt_set_int(converter, "srch", height, 0);
    av_opt_set_int(converter, "src_format", c->input_format, 0);
    av_opt_set_int(converter, "dstw", width, 0);
    av_opt_set_int(converter, "dsth", height, 0);
    av_opt_set_int(converter, "dst_format", c->encoder->pix_fmt, 0);
    av_opt_set_int(converter, "dst_range", c->encoder->color_range == AVCOL_RANGE_JPEG, 0);
    // Bicubic, as ffmpeg's own format conversion; it matters only where
    // chroma is subsampled.
    av_opt_set(converter, "sws_flags", "bicubic", 0);
    av_opt_set_int(converter, "threads", threads, 0);
    sigset_t mask_before;
    block_signals_for_new_threads(&mask_before);
    const int result = sws_init_context(converter, nullptr, nullptr);
    pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
    if (result < 0) {
        sws_freeContext(converter);
        return nullptr;
    }
    return converter;
}

// A converter into the encoder's pixel format. Conversions to YUV are heavy
// enough to gain from converting slices of a frame in parallel, on as many
// threads as the system gives; RGB to RGB is not. The count is given, not
// left to the library: one whose own count comes to one thread loses two
// frames of its bookkeeping each time.
static SwsContext* make_converter(const VideoCompressor* c) {
    const bool to_rgb = av_pix_fmt_desc_get(c->encoder->pix_fmt)->flags & AV_PIX_FMT_FLAG_RGB;
    const int threads = to_rgb ? 1 : av_cpu_count();
    SwsContext* converter = threads > 1 ? make_converter(c, threads) : nullptr;
    return converter ? converter : make_converter(c, 1);
}

bool set_compressor_input(VideoCompressor* c, const BITMAPINFOHEADER& format) {
    const int width = c->encoder->width, height = c->encoder->height;
    const int bits = format.biBitCount;
    if (c->frames_queued != 0 || format.biCompression != BI_RGB || (bits != 24 && bits != 32) ||
        format.biWidth != width || (format.biHeight != height && format.biHeight != -height))
        return false;
    c->input_format = bits == 32 ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_BGR24;
    // DIB rows are padded to whole 32-bit words.
    c->input_stride = ((width * bits + 31) / 32) * 4;
    c->input_bottom_up = format.biHeight > 0;
    for (SwsContext*& converter : c->converters) {
        sws_freeContext(converter);
        converter = make_converter(c);
        if (!converter) {
            show_library_messages();
            return false;
        }
    }
    const size_t frame_bytes = static_cast<size_t>(c->input_stride) * height;
    for (QueuedFrame& q : c->queue) {
        av_buffer_unref(&q.input);
        q.input = av_buffer_alloc(frame_bytes);
        if (!q.input) return false;
    }
    return true;
}

// Why an encoder failed, in words. The encoders of libavcodec's MPEG family
// (here MJPG and FMP4) return a bare -1, which reads as "Operation not
// permitted", where they could not get the memory for a picture: the one
// failure a picture they took can meet. It is said as ENOMEM is. Other
// encoders mean what they return (ZMBV's -1 follows a deflate error).
static const char* failure_words(const AVCodecContext* encoder, int result, char* reason, size_t size) {
    const bool mpeg_family = encoder->codec_id == AV_CODEC_ID_MJPEG || encoder->codec_id == AV_CODEC_ID_MPEG4;
    return av_make_error_string(reason, size, mpeg_family && result == AVERROR(EPERM) ? AVERROR(ENOMEM) : result);
}

static bool drain_packets(VideoCompressor* c, PacketSink sink, void* sink_context) {
    for (;;) {
        int result = avcodec_receive_packet(c->encoder, c->packet);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
        if (result < 0) {
            char reason[AV_ERROR_MAX_STRING_SIZE];
            av_log(c->encoder, AV_LOG_ERROR, "a frame could not be compressed: %s\n",
                   failure_words(c->encoder, result, reason, sizeof reason));
            show_library_messages();
            return false;
        }
        bool taken = sink(sink_context, c->packet);
        av_packet_unref(c->packet);
        if (!taken) return false;
    }
}

// Converts one queued frame into its picture, beside the other workers.
static bool convert_frame(VideoCompressor* c, SwsContext* converter, QueuedFrame* q) {
    // A frame-threaded encoder may still hold the picture of an earlier
    // frame that used this slot.
    if (!q->picture->buf[0] || !av_frame_is_writable(q->picture)) {
        av_frame_unref(q->picture);
        if (!allocate_picture(c, q->picture)) {
            av_log(c->encoder, AV_LOG_ERROR, "no memory for the picture of frame %lld\n",
                   static_cast<long long>(q->position));
            show_library_messages();
            return false;
        }
    }
    const int height = c->encoder->height;
    uint8_t* rows = q->input->data;
    int stride = c->input_stride;
    if (c->input_bottom_up != c->codec->bottom_up) {
        rows += static_cast<ptrdiff_t>(height - 1) * stride;
        stride = -stride;
    }
    // The converter takes a reference to its input, and would copy an input
    // it cannot reference; the description lends it the slot's buffer.
    AVFrame* input = q->description;
    input->format = c->input_format;
    input->width = c->encoder->width;
    input->height = height;
    input->buf[0] = q->input;
    input->data[0] = rows;
    input->linesize[0] = stride;
    const bool converted = sws_scale_frame(converter, q->picture, input) >= 0;
    input->buf[0] = nullptr;
    q->picture->pts = q->position;
    // An encoder of fixed quality takes it from each frame, as ffmpeg hands
    // it over; without it the encoder falls to its finest.
    if (c->encoder->flags & AV_CODEC_FLAG_QSCALE) q->picture->quality = c->encoder->global_quality;
    if (!converted) {
        av_log(c->encoder, AV_LOG_ERROR, "the picture of frame %lld could not be converted\n",
               static_cast<long long>(q->position));
        show_library_messages();
    }
    return converted;
}

// Gives a converted frame to the encoder; only the worker whose turn it is.
static bool encode_frame(VideoCompressor* c, QueuedFrame* q) {
    const int result = avcodec_send_frame(c->encoder, q->picture);
    if (result < 0) {
        char reason[AV_ERROR_MAX_STRING_SIZE];
        av_log(c->encoder, AV_LOG_ERROR, "frame %lld could not be compressed: %s\n",
               static_cast<long long>(q->position), failure_words(c->encoder, result, reason, sizeof reason));
        show_library_messages();
        return false;
    }
    c->frames_sent++;
    return drain_packets(c, c->sink, c->sink_context);
}

static void run_worker(VideoCompressor* c, SwsContext* converter) {
    std::unique_lock<std::mutex> guard(c->lock);
    for (;;) {
        c->changed.wait(guard, [c] { return c->frames_claimed < c->frames_queued || c->stopping; });
        if (c->frames_claimed == c->frames_queued) return;
        const int64_t n = c->frames_claimed++;
        QueuedFrame* q = &c->queue[n % COMPRESSOR_QUEUE];
        bool done = !c->failed;
        guard.unlock();
        done = done && convert_frame(c, converter, q);
        guard.lock();
        c->changed.wait(guard, [c, n] { return c->frames_encoded == n; });
        done = done && !c->failed;
        guard.unlock();
        done = done && encode_frame(c, q);
        guard.lock();
        if (!done) c->failed = true;
        c->frames_encoded++;
        c->changed.notify_all();
    }
}

bool compress_frame(VideoCompressor* c, const uint8_t* frame, int64_t size, int64_t position,
                    PacketSink sink, void* sink_context) {
    const int64_t frame_bytes = static_cast<int64_t>(c->input_stride) * c->encoder->height;
    if (!c->converters[0] || size < frame_bytes) return false;
    std::unique_lock<std::mutex> guard(c->lock);
    if (c->failed || c->stopping) return false;
    if (!c->started) {
        c->started = true;
        c->sink = sink;
        c->sink_context = sink_context;
        // As many workers as the system gives threads for; none, and the
        // caller converts and encodes each frame itself.
        sigset_t mask_before;
        block_signals_for_new_threads(&mask_before);
        try {
            for (; c->worker_count < COMPRESSOR_WORKERS; c->worker_count++)
                c->workers[c->worker_count] = std::thread(run_worker, c, c->converters[c->worker_count]);
        } catch (...) {
        }
        pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
    }
    if (c->worker_count == 0) {
        guard.unlock();
        QueuedFrame* q = &c->queue[0];
        memcpy(q->input->data, frame, static_cast<size_t>(frame_bytes));
        q->position = position;
        if (convert_frame(c, c->converters[0], q) && encode_frame(c, q)) return true;
        c->failed = true;
        return false;
    }
    c->changed.wait(guard, [c] { return c->frames_queued - c->frames_encoded < COMPRESSOR_QUEUE; });
    // No worker touches the slot before the frame is counted as queued.
    QueuedFrame* q = &c->queue[c->frames_queued % COMPRESSOR_QUEUE];
    guard.unlock();
    memcpy(q->input->data, frame, static_cast<size_t>(frame_bytes));
    q->position = position;
    guard.lock();
    c->frames_queued++;
    c->changed.notify_all();
    return true;
}

static bool stop_workers(VideoCompressor* c) {
    {
        std::lock_guard<std::mutex> guard(c->lock);
        c->stopping = true;
        c->changed.notify_all();
    }
    for (std::thread& worker : c->workers)
        if (worker.joinable()) worker.join();
    return !c->failed;
}

bool flush_video_compressor(VideoCompressor* c, PacketSink sink, void* sink_context) {
    const bool whole = stop_workers(c);
    if (c->frames_sent == 0) return whole;
    // What the encoder holds of the frames before a failure still goes out.
    if (avcodec_send_frame(c->encoder, nullptr) < 0) return false;
    return drain_packets(c, sink, sink_context) && whole;
}

void close_video_compressor(VideoCompressor* c) {
    stop_workers(c);
    for (QueuedFrame& q : c->queue) {
        av_buffer_unref(&q.input);
        av_frame_free(&q.picture);
        av_frame_free(&q.description);
    }
    for (SwsContext*& converter : c->converters) {
        sws_freeContext(converter);
        converter = nullptr;
    }
    avcodec_free_context(&c->encoder);
    av_packet_free(&c->packet);
}

}  // namespace codec_layer
